// How a handshake ends when a read fails for good: the numbered message, the
// reset of the shared value, no exchange after the tenth try, the panels left
// disabled and no polling thread; and the reads whose failure it survives.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <optional>
#include <string>

#include "engine/drive_session.h"
#include "tests/ui/handshake/handshake_helpers.h"

namespace handshake_tests {
namespace {

using namespace std::chrono_literals;

QString FailureMessage(const char* axis, const char* piece, const char* code) {
  return QString::fromUtf8(axis) + QString::fromUtf8(piece) + QStringLiteral("不可用或者故障(") +
         QString::fromUtf8(code) + QStringLiteral(")，请检查硬件！");
}

// The handshake ended with one error box and left nothing running or enabled.
void ExpectEndedWith(WindowRig& rig, const QString& text) {
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  const ui_testing::Message& box = rig.Messages().messages.front();
  EXPECT_EQ(box.title, QStringLiteral("错误信息"));
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.icon, MessageIcon::Error);
  EXPECT_FALSE(rig.Form().ui.Picture1->isEnabled());
  EXPECT_FALSE(rig.Form().ui.Picture2->isEnabled());
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
}

int Count(const std::vector<std::string>& meanings, const std::string& meaning) {
  return static_cast<int>(std::count(meanings.begin(), meanings.end(), meaning));
}

struct FailingStep {
  int number;
  const char* read;   // the simulator's name of the read that is lost ten times
  const char* piece;  // the number as the message shows it
  std::atomic<double>* resetDouble = nullptr;         // set to 0 by this failure
  std::atomic<std::int32_t>* resetInteger = nullptr;  // set to 0 by this failure
};

class FailingRead : public HandshakeCases<FailingStep> {};

TEST_P(FailingRead, ShowsItsNumberAndEndsAfterTheTenthTry) {
  const FailingStep& step = GetParam();
  rig.Sim().SetFaults(1, {.lostPrefix = step.read, .lostCount = 10});
  // Figures of an earlier drive: only the failing step's own value is reset.
  engine::Session().PulsesPerRev = 99;
  engine::Session().PulseLength = 99;
  engine::Session().RunSpeedRpm = 99;
  engine::Session().HomingSpeedRpm = 99;
  engine::Session().HomingFilter = 99;

  ASSERT_TRUE(Connect());

  ExpectEndedWith(rig, FailureMessage("轴1", step.piece, "1"));
  const std::vector<std::string> meanings = Meanings(rig);
  EXPECT_EQ(Count(meanings, step.read), 10);
  ASSERT_FALSE(meanings.empty());
  EXPECT_EQ(meanings.back(), step.read) << "nothing may be sent after the tenth try";
  if (step.resetDouble) {
    EXPECT_EQ(step.resetDouble->load(), 0.0);
  }
  if (step.resetInteger) {
    EXPECT_EQ(step.resetInteger->load(), 0);
  }
  // What came before the failure stays; what comes after stays empty.
  Form1& form = rig.Form();
  EXPECT_EQ(TextOf(form.Text2[10]), step.number > 3 ? "3,840,000" : "");
  EXPECT_EQ(TextOf(form.Text2[16]), step.number > 18 ? "35" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, FailingRead,
    testing::Values(
        FailingStep{1, "ReadSpeedFactor", "    1"}, FailingStep{2, "ReadResolutionFactor", "2"},
        FailingStep{3, "ReadResolutionBase", "3", &engine::Session().PulsesPerRev},
        FailingStep{4, "ReadPulseLength", "4", &engine::Session().PulseLength},
        FailingStep{5, "ReadInputBandwidth", "5"}, FailingStep{6, "ReadCurrentMax", "6"},
        FailingStep{7, "ReadCurrentMin", "7"}, FailingStep{8, "ReadDriveCurrent", "8"},
        FailingStep{9, "ReadReductionWait", "9"},
        FailingStep{10, "ReadRunSpeed", "10", &engine::Session().RunSpeedRpm},
        FailingStep{11, "ReadHomingSpeed", "11", nullptr, &engine::Session().HomingSpeedRpm},
        FailingStep{12, "ReadStartSpeed", "12"}, FailingStep{13, "ReadSpeedFilter", "13"},
        FailingStep{14, "ReadHomingFilter", "14", nullptr, &engine::Session().HomingFilter},
        FailingStep{15, "ReadDeviationAlarm", "15"},
        FailingStep{16, "ReadInPositionDeviation", "16"},
        FailingStep{17, "ReadInPositionTime", "17"}, FailingStep{18, "ReadCpuTemperature", "18"},
        FailingStep{19, "ReadStatusWord", "19"}, FailingStep{20, "ReadControlWord", "20"}),
    [](const testing::TestParamInfo<FailingStep>& info) {
      return "Failure" + std::to_string(info.param.number);
    });

class HandshakeFailure : public HandshakeTest {};

TEST_F(HandshakeFailure, ReadAtItsTenthTryCountsAsSuccess) {
  rig.Sim().SetFaults(1, {.lostPrefix = "ReadControlWord", .lostCount = 9});
  ASSERT_TRUE(Connect());
  ExpectCompleted(rig);
}

struct SilentCase {
  const char* name;
  int axis;
  sim::Faults faults;
  const char* message;
};

class SilentDrive : public HandshakeCases<SilentCase> {};

TEST_P(SilentDrive, FailsTheSpeedFactorWithTheLastTrysCode) {
  const SilentCase& c = GetParam();
  rig.Sim().SetFaults(c.axis, c.faults);
  rig.Form().ui.Combo6->setCurrentIndex(c.axis - 1);
  ASSERT_TRUE(Connect());

  ExpectEndedWith(rig, QString::fromUtf8(c.message));
  EXPECT_EQ(engine::Session().DeviceVariant.load(), -1);
  // Ten identification tries, ten of the speed factor, nothing after.
  std::vector<std::string> expected(10, "ReadDeviceId");
  expected.resize(20, "ReadSpeedFactor");
  EXPECT_EQ(Meanings(rig, c.axis), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, SilentDrive,
    testing::Values(
        SilentCase{"Absent", 1, {.absent = true}, "轴1    1不可用或者故障(1)，请检查硬件！"},
        SilentCase{"BadCrc", 1, {.badCrc = true}, "轴1    1不可用或者故障(2)，请检查硬件！"},
        SilentCase{"AbsentAxis3", 3, {.absent = true}, "轴3    1不可用或者故障(1)，请检查硬件！"}),
    CaseName());

TEST_F(HandshakeFailure, EveryFailedTryIsFollowedByItsPause) {
  rig.Sim().SetFaults(1, {.absent = true});
  std::optional<std::chrono::steady_clock::time_point> shown;
  rig.Messages().onShow = [&shown](const ui_testing::Message&) {
    shown = std::chrono::steady_clock::now();
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(shown.has_value());
  // Twenty unanswered tries: each waits out its answer limit (2 ms + 2 ms per
  // answer byte: 28 ms for the identification's 13 bytes, 16 ms for the speed
  // factor's 7) and then pauses more than 5 ms, the tenth of each read
  // included. That is at least 540 ms; without the pauses about 440 ms.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*shown - start);
  EXPECT_GE(took.count(), 540);
}

TEST_F(HandshakeFailure, CurrentReductionThatFailsLeavesItsBoxAndCompletes) {
  rig.Sim().SetFaults(1, {.lostPrefix = "ReadCurrentReduction", .lostCount = 10});
  Form1& form = rig.Form();
  form.Text2[1]->setText(QStringLiteral("as it was"));

  ASSERT_TRUE(Connect());

  EXPECT_EQ(TextOf(form.Text2[1]), "as it was");
  EXPECT_FALSE(form.Label1[21]->isVisibleTo(&form));
  EXPECT_EQ(TextOf(form.Text2[2]), "500");  // the next read went on
  ExpectCompleted(rig);
}

TEST_F(HandshakeFailure, WindowClosingDuringRetriesEndsWithoutMessage) {
  rig.Sim().SetFaults(1, {.absent = true});
  Form1& form = rig.Form();
  // Well inside the twenty failing tries (more than 500 ms).
  QTimer::singleShot(100, &form, [&form] { form.close(); });

  ASSERT_TRUE(Connect());

  EXPECT_TRUE(form.closing());
  EXPECT_TRUE(rig.Messages().messages.empty());
  EXPECT_LT(rig.Sim().Log().size(), 20u);
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
}

}  // namespace
}  // namespace handshake_tests
