// Number texts under a process locale that writes a decimal comma, as a window
// toolkit sets it from the environment at start-up: every text must be the same
// as under "C", and every text must read back the same.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "numeric/number_format.h"
#include "tests/support/temp_folder.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Installed locales that write a decimal comma, tried before making one.
constexpr const char* kInstalled[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                      "ru_RU.UTF-8", "ru_RU.utf8", "nl_NL.UTF-8", "nl_NL.utf8"};
constexpr const char* kSource = "/usr/share/i18n/locales/de_DE";
constexpr const char* kMade = "de_DE.UTF-8";

// A decimal-comma locale that setlocale accepts; ok() false with the reason
// when none can be had. Without an installed one, one is compiled with
// localedef into a temporary folder, and LOCPATH points setlocale there only
// for the moment of each call: glibc reads the locale's files then, not later.
class CommaLocale {
 public:
  // Tries the installed names first and runs localedef only when none of them works. It leaves
  // through one of several exits, with either name_ or reason_ filled, and ok() tells the two
  // outcomes apart by name_ alone.
  CommaLocale() {
    for (const char* name : kInstalled) {
      if (WritesDecimalComma(name)) {
        name_ = name;
        return;
      }
    }
    if (!std::filesystem::exists(kSource)) {
      reason_ = std::string("no decimal-comma locale is installed and ") + kSource +
                " is missing to make one (Debian package 'locales')";
      return;
    }
    if (!folder_.ok()) {
      reason_ = "no temporary folder for a locale";
      return;
    }
    // The locale is written to folder_/de_DE.UTF-8, so its directory name is the very name later
    // given to setlocale while LOCPATH holds the parent folder. --no-archive keeps the result as
    // plain files there instead of adding it to the system's locale archive.
    testing_support::ChildProcess localedef(
        {"localedef", "--no-archive", "-i", kSource, "-f", "UTF-8", folder_.path() + "/" + kMade});
    const std::optional<int> status = localedef.Wait(60s);
    // The status is in the form waitpid gives, so WIFEXITED has to be checked before WEXITSTATUS
    // means anything. An empty status counts as a run that did not end within the 60 s.
    if (!localedef.started() || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      reason_ = "localedef could not make " + std::string(kMade) + " from " + kSource +
                (status ? " (exit status " + std::to_string(*status) + ")" : " in time");
      return;
    }
    // Must be set before the probe below: Set() points LOCPATH at folder_ only when made_ is true,
    // and without that setlocale would not look in the temporary folder.
    made_ = true;
    if (WritesDecimalComma(kMade)) {
      name_ = kMade;
    } else {
      reason_ = "setlocale refused the locale made by localedef";
    }
  }
  // Runs before the members are destroyed, so the process is back on "C" by the time folder_ goes
  // away.
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  // The object stands for a process-wide setting and owns the folder behind it, so there must not
  // be a second one that resets the locale on its own destruction.
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& reason() const { return reason_; }

  // Makes the locale the process's own, as the window toolkit does.
  bool Install() const { return Set(name_.c_str()); }

 private:
  // Switches the whole process, not just the calling thread. The old LOCPATH is copied into a
  // string first, because the pointer from getenv may no longer be valid after setenv. Afterwards
  // the variable gets its old value back, or is removed if it was not set before, so child
  // processes and later calls do not see the temporary folder.
  bool Set(const char* name) const {
    const char* old = std::getenv("LOCPATH");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    if (made_) setenv("LOCPATH", folder_.path().c_str(), 1);
    const bool set = std::setlocale(LC_ALL, name) != nullptr;
    if (made_ && saved) setenv("LOCPATH", saved->c_str(), 1);
    if (made_ && !saved) unsetenv("LOCPATH");
    return set;
  }

  // Answers by switching to the locale and asking the C library for its decimal point, then goes
  // back to "C", so probing one name after another leaves nothing behind. When Set() fails,
  // setlocale has changed nothing and there is nothing to undo.
  bool WritesDecimalComma(const char* name) const {
    if (!Set(name)) return false;
    const bool comma = std::string(std::localeconv()->decimal_point) == ",";
    std::setlocale(LC_ALL, "C");
    return comma;
  }

  // Empty until a locale has passed the probe; ok() rests on that.
  std::string name_;
  std::string reason_;
  bool made_ = false;  // the locale lives in folder_
  testing_support::TempFolder folder_{"locale-test"};
};

// Runs each test below once per parameter: under "C", and under whichever comma locale CommaLocale
// found. The wanted texts are the same in both runs, which is the point of the suite.
class NumberTextsUnderLocale : public testing::TestWithParam<const char*> {
 protected:
  // Shared by the whole suite, because making the locale may mean a localedef run that is allowed
  // up to 60 s. The constructor leaves the process on "C"; SetUp() does the actual switch.
  static void SetUpTestSuite() { locale_ = new CommaLocale(); }
  static void TearDownTestSuite() {
    delete locale_;
    locale_ = nullptr;
  }

  void SetUp() override {
    if (std::string(GetParam()) == "C") {
      ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
      return;
    }
    // A machine without such a locale skips the comma half and reports the reason; the "C" half
    // still runs.
    if (!locale_->ok()) GTEST_SKIP() << "no decimal-comma locale to test with: " << locale_->reason();
    ASSERT_TRUE(locale_->Install());
    // The precondition of the test: the C library itself now writes a comma.
    char probe[16];
    // 2.5 is exact in binary, so one decimal involves no rounding and the separator is the only
    // thing that can differ.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");
  }
  // Also runs after a skipped or failed SetUp(), so no test inherits the comma from the one
  // before.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static CommaLocale* locale_;
};

CommaLocale* NumberTextsUnderLocale::locale_ = nullptr;

TEST_P(NumberTextsUnderLocale, FormatsWriteAPointAndCommaGroups) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  // The table is built inside the test body, after SetUp() has switched the locale, so the texts
  // are made under the locale being tested. Ties go to the even digit: -1234567.5 gives
  // -1,234,568, 2.5 gives 2, and -0.125, which is exact in binary, gives -0.12. The literal
  // 18446744073709551615.0 has no double of its own and becomes 2^64, hence the final 616.
  const Case cases[] = {
      {"grouped", numeric::FormatGrouped(12800), "12,800"},
      {"grouped large", numeric::FormatGrouped(-1234567.5), "-1,234,568"},
      {"grouped 2^64", numeric::FormatGrouped(18446744073709551615.0), "18,446,744,073,709,551,616"},
      {"fixed 2", numeric::FormatFixed(2.346, 2), "2.35"},
      {"fixed 3", numeric::FormatFixed(4687.5, 3), "4687.500"},
      {"fixed 0", numeric::FormatFixed(2.5, 0), "2"},
      {"fixed negative", numeric::FormatFixed(-0.125, 2), "-0.12"},
      {"fixed minus zero", numeric::FormatFixed(-0.001, 2), "0.00"},
      {"fixed huge", numeric::FormatFixed(1e20, 2), "100000000000000000000.00"},
      {"plain fraction", numeric::FormatPlain(4687.5), "4687.5"},
      {"plain 15 digits", numeric::FormatPlain(2.0 / 3.0), "0.666666666666667"},
      {"plain small", numeric::FormatPlain(0.0001), "0.0001"},
      {"plain exponent", numeric::FormatPlain(1.5e-7), "1.5e-07"},
      {"plain big exponent", numeric::FormatPlain(1e20), "1e+20"},
      {"plain whole", numeric::FormatPlain(200), "200"},
      {"integer", numeric::FormatInteger(-2147483648), "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_P(NumberTextsUnderLocale, ParseReadsAPointAndCommaGroups) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // A comma is dropped as a group separator wherever it stands between the whole digits, so "2,5"
  // is 25 and "1,5.25" is 15.25 even under a locale where the comma is the decimal sign. After the
  // point a comma makes the text invalid.
  const Case cases[] = {
      {"2.5", 2.5},           {"-2.5", -2.5},         {"+0.125", 0.125},      {"4,687.500", 4687.5},
      {"3,840,000", 3840000}, {".5", 0.5},            {"5.", 5},              {"0.1", 0.1},
      {"2,5", 25},            {"1,5.25", 15.25},      {"2.5,0", std::nullopt}, {"1.2.3", std::nullopt},
      {"", std::nullopt},     {"1e5", std::nullopt},  {"nan", std::nullopt},  {"inf", std::nullopt},
  };
  // Well-formed texts outside the range of a double: 10^400 is above the largest one (about
  // 1.8e308) and 10^-401 below the smallest (about 4.9e-324). They give minus infinity and 0, not
  // an empty result.
  const std::string huge = "-1" + std::string(400, '0') + ".5";
  const std::string tiny = "0." + std::string(400, '0') + "1";
  for (const Case& c : cases) EXPECT_EQ(numeric::ParseNumber(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(numeric::ParseNumber(huge), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(numeric::ParseNumber(tiny), 0.0);
}

TEST_P(NumberTextsUnderLocale, EveryTextReadsBackAsItsValue) {
  for (const double value : {0.0, 0.1, 2.5, -4687.5, 1.0 / 3.0, 123456.789, 1e14, -0.000987654321}) {
    SCOPED_TRACE(value);
    const std::optional<double> plain = numeric::ParseNumber(numeric::FormatPlain(value));
    ASSERT_TRUE(plain);
    // FormatPlain keeps 15 significant digits, which is off by at most 5 parts in 10^15, so 1e-14
    // of the value is enough room. For 0.0 the tolerance is 0 and the match must be exact.
    EXPECT_NEAR(*plain, value, std::abs(value) * 1e-14);
    const std::optional<double> grouped = numeric::ParseNumber(numeric::FormatGrouped(value));
    ASSERT_TRUE(grouped);
    // The grouped text holds whole numbers only, so the comparison is with the rounded value:
    // -4687.5 becomes "-4,688" and reads back as -4688.
    EXPECT_EQ(*grouped, numeric::RoundHalfEven(value));
    const std::optional<double> fixed = numeric::ParseNumber(numeric::FormatFixed(value, 3));
    ASSERT_TRUE(fixed);
    // Three decimals can be off by half of the last one, 0.0005; 1.0 / 3.0 comes back as 0.333.
    EXPECT_NEAR(*fixed, value, 0.0005);
  }
}

// "decimal_comma" is only a label that SetUp() tells apart from "C", not a name for setlocale.
// Both double as test name suffixes, where googletest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Locales, NumberTextsUnderLocale, testing::Values("C", "decimal_comma"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
