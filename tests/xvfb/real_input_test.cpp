// The real drive-setup program on an X server of its own (Xvfb), against the
// simulator behind a 16 ms USB packetizer, driven only by real X input events (xdotool: pointer moves, button presses and releases,
// key presses) at the places where the form puts its widgets. What the tool
// did is read from outside: the simulator's request log, the X server's list
// of visible windows, the line settings of the simulator's terminal, and the
// screen's pixels (the trend's plot).
//
// Skipped, naming the missing program, where Xvfb or xdotool is not installed
// (Debian packages xvfb and xdotool; tools/install-deps.sh installs them).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/drive_sim.h"
#include "tests/support/wait_until.h"
#include "tests/xvfb/form_geometry.h"
#include "tests/xvfb/x_session.h"

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;
using xvfb_testing::Child;
using xvfb_testing::Run;
using xvfb_testing::RunResult;

// Generous: the tool may be an AddressSanitizer build on a busy machine.
constexpr auto kStartLimit = 60s;
constexpr auto kLimit = 20s;
constexpr auto kXdoLimit = 10s;

const char kCaption[] = "驱动器参数设定(V24.04)";
const char kErrorTitle[] = "错误信息";
// The simulator takes the highest number, so that its entry is the last of the port list.
constexpr int kSimComNumber = 32;

std::string Form1Ui() {
  return DRIVE_SOURCE_DIR "/ui/main_window/form1.ui";
}

// A private runtime folder (0700) for the tool: its port folder and its
// one-instance lock live there, apart from any other tool of this user.
class RuntimeFolder {
 public:
  RuntimeFolder() : path_(folder_.path().toStdString()) {
    ok_ = folder_.isValid() && chmod(path_.c_str(), 0700) == 0 && mkdir((path_ + "/drive-setup").c_str(), 0700) == 0 &&
          mkdir(ports().c_str(), 0700) == 0 && mkdir(frames().c_str(), 0700) == 0;
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::string ports() const { return path_ + "/drive-setup/ports"; }
  std::string frames() const { return path_ + "/frames"; }

 private:
  QTemporaryDir folder_;  // removed with everything in it when the object goes
  std::string path_;
  bool ok_ = false;
};

// Sets an environment variable for this process and the programs it starts,
// and puts the old value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Point {
  int x = 0;
  int y = 0;
};

// xdotool, bounded; its output, or nullopt when it failed or hung.
std::optional<std::string> Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  RunResult result = Run(args, kXdoLimit);
  if (!result.finished || result.exitCode != 0) return std::nullopt;
  return result.out;
}

// The visible windows at the top of the X server's tree: the tool's window,
// and each of its popups (a combo box's list, a context menu), which are
// top-level windows of their own.
std::set<std::string> VisibleTopWindows() {
  const auto out = Xdo({"search", "--onlyvisible", "--maxdepth", "1", "--name", ""});
  if (!out) return {};
  const auto lines = Lines(*out);
  return {lines.begin(), lines.end()};
}

// The window's place and size on the screen.
std::optional<QRect> WindowGeometry(const std::string& window) {
  const auto out = Xdo({"getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  std::map<std::string, int> values;
  for (const std::string& line : Lines(*out)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
    if (!values.count(key)) return std::nullopt;
  }
  return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

std::optional<Point> WindowOrigin(const std::string& window) {
  const auto geometry = WindowGeometry(window);
  if (!geometry) return std::nullopt;
  return Point{geometry->x(), geometry->y()};
}

// The visible window with exactly this title, or nullopt.
std::optional<std::string> WindowNamed(const std::string& title) {
  const auto out = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!out || Lines(*out).empty()) return std::nullopt;
  return Lines(*out).front();
}

// The termios speed of the simulator's terminal, which the tool set when it
// opened the port. A terminal's settings belong to the terminal, so the
// simulator's own descriptor of it (in this process) shows them.
speed_t LineSpeed(const std::string& devicePath) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string() != devicePath) continue;
    termios settings{};
    if (tcgetattr(std::atoi(entry.path().filename().c_str()), &settings) == 0)
      return cfgetospeed(&settings);
  }
  return B0;
}

class RealInput : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool"}) {
      if (!xvfb_testing::OnPath(program)) {
        GTEST_SKIP() << program << " is not installed (Debian package "
                     << (program[0] == 'X' ? "xvfb" : "xdotool")
                     << "): the test that drives the window with real X input events needs it";
      }
    }
    ASSERT_TRUE(runtime_.ok()) << "no private runtime folder";
    std::string error;
    ASSERT_TRUE(server_.Start(runtime_.frames(), kStartLimit, &error)) << error;
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", server_.display()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_.path()));
    env_.push_back(std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb"));

    sim::Options options;
    options.portFolder = runtime_.ports();
    options.comNumber = kSimComNumber;
    // Behind an FTDI-like adapter at its default 16 ms latency timer, each
    // answer split at its worst: the tool sees a pseudo-terminal and must time
    // it as the slowest common line.
    options.paceBaud = 115200;
    options.delivery = sim::Delivery::kFtdi16ms;
    sim_ = std::make_unique<sim::Simulator>(options);
    ASSERT_TRUE(sim_->Start(&error)) << error;

    tool_ = std::make_unique<Child>(std::vector<std::string>{DRIVE_SETUP_PROGRAM});
    ASSERT_TRUE(tool_->started()) << "drive-setup did not start";
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto out = Xdo({"search", "--onlyvisible", "--name",
                                std::string("^") + "驱动器参数设定\\(V24\\.04\\)$"});
          if (!out || Lines(*out).empty()) return false;
          window_ = Lines(*out).front();
          return true;
        },
        kStartLimit))
        << "no visible window named " << kCaption;
    const auto origin = WindowOrigin(window_);
    ASSERT_TRUE(origin);
    // With no window manager the client area starts at the window's origin.
    origin_ = *origin;
  }

  void TearDown() override {
    if (tool_) tool_->Terminate(10s);
    if (sim_) sim_->Stop();
    server_.Stop();
  }

  // The centre of a widget of the form, on the screen.
  Point At(const char* widget) const {
    const QRect rect =
        xvfb_testing::WidgetRect(QString::fromStdString(Form1Ui()), QString::fromUtf8(widget));
    EXPECT_FALSE(rect.isEmpty()) << "form1.ui has no widget " << widget;
    return {origin_.x + rect.center().x(), origin_.y + rect.center().y()};
  }

  bool MoveTo(const char* widget) {
    const Point p = At(widget);
    // No --sync: it waits for a motion, and there is none when the pointer is
    // there already. The server takes the test's events in order anyway.
    return Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)}).has_value();
  }

  bool Click(const char* widget, int button = 1) {
    return MoveTo(widget) && Xdo({"click", std::to_string(button)}).has_value();
  }

  bool Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdo(args).has_value();
  }

  // Waits for top-level windows that were not in `before`; the new ones.
  std::set<std::string> WaitForNewWindows(const std::set<std::string>& before) {
    std::set<std::string> added;
    WaitUntil(
        [&] {
          added.clear();
          for (const std::string& w : VisibleTopWindows()) {
            if (!before.count(w)) added.insert(w);
          }
          return !added.empty();
        },
        kLimit);
    return added;
  }

  bool WaitForOnly(const std::set<std::string>& windows) {
    return WaitUntil([&] { return VisibleTopWindows() == windows; }, kLimit);
  }

  // Clicks a combo box and picks an entry of its list with keys, once its
  // list is on the screen (keys sent earlier would go to the window).
  void Choose(const char* combo, const std::vector<std::string>& keys) {
    SCOPED_TRACE(combo);
    const auto before = VisibleTopWindows();
    ASSERT_TRUE(Click(combo));
    ASSERT_EQ(WaitForNewWindows(before).size(), 1u) << "the list did not open";
    ASSERT_TRUE(Keys(keys));
    ASSERT_TRUE(WaitForOnly(before)) << "the list did not close";
  }

  std::vector<std::string> Commands(std::size_t mark) const {
    std::vector<std::string> out;
    const auto log = sim_->Log();
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (log[i].meaning.rfind("Read", 0) != 0) out.push_back(log[i].meaning);
    }
    return out;
  }

  bool WaitRequest(std::size_t mark, const std::string& prefix) const {
    return WaitUntil(
        [&] {
          const auto log = sim_->Log();
          return std::any_of(
              log.begin() + std::min(mark, log.size()), log.end(),
              [&](const sim::Request& r) { return r.meaning.rfind(prefix, 0) == 0; });
        },
        kLimit);
  }

  // The drive at rest, and the tool's polling past it: the tool takes a press
  // for a JOG only once a poll has read the speed 0, which behind a 16 ms
  // packetizer comes a few hundred ms after the drive stopped. Two speed
  // reads after the stop: the first one's answer is in once the second is sent.
  bool WaitForRestSeenByTheTool() const {
    if (!WaitUntil([&] { return !sim_->Moving(1); }, kLimit)) return false;
    const std::size_t mark = sim_->Log().size();
    return WaitUntil(
        [&] {
          const auto log = sim_->Log();
          return std::count_if(log.begin() + std::min(mark, log.size()), log.end(), [](const sim::Request& r) {
                   return r.meaning == "ReadActualSpeed";
                 }) >= 2;
        },
        kLimit);
  }

  // Port COM32 (the last entry), 115200 baud, a click on "开启通信", and the
  // handshake's reads at the simulator.
  void OpenCommunication() {
    ASSERT_NO_FATAL_FAILURE(Choose("Combo1", {"End", "Return"}));
    ASSERT_NO_FATAL_FAILURE(Choose("Combo2", {"End", "Up", "Return"}));  // 250000, then 115200
    ASSERT_TRUE(sim_->Log().empty())
        << "the tool spoke before the click: " << sim_->Log().front().meaning;
    ASSERT_TRUE(Click("Command1"));
    ASSERT_TRUE(WaitRequest(0, "ReadDeviceId")) << "no handshake on the simulator's port";
    ASSERT_TRUE(WaitRequest(0, "ReadIoPorts")) << "no polling after the handshake";
    EXPECT_EQ(LineSpeed(sim_->DevicePath()), speed_t(B115200));
  }

  void SaveScreen(const std::string& name) {
    const std::string path = "real_input_" + name + ".png";
    if (!server_.SaveScreen(path)) ADD_FAILURE() << "the screen could not be saved as " << path;
  }

  RuntimeFolder runtime_;
  xvfb_testing::XServer server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<Child> tool_;
  std::string window_;
  Point origin_;
};

TEST_F(RealInput, ThePortAndBaudChosenWithTheMouseAndKeysOpenTheLine) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  // Every request of the handshake went to a drive of axis 1 (the default axis).
  for (const sim::Request& r : sim_->Log()) EXPECT_EQ(r.slave, 1) << r.meaning;
  SaveScreen("open");
}

TEST_F(RealInput, AHeldJogButtonRunsTheDriveAndItsReleaseEnablesIt) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  // A free motor would ignore a JOG; the simulated drive starts enabled.
  ASSERT_TRUE(sim_->MotorEnabled(1));

  struct Case {
    const char* button;
    const char* jog;
    int direction;  // of the position while it is held
  };
  for (const Case& c :
       {Case{"Command5_1", "CommandJogToward", 1}, Case{"Command5_0", "CommandJogAway", -1}}) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(WaitForRestSeenByTheTool());
    const std::size_t mark = sim_->Log().size();
    const std::int32_t start = sim_->Position(1);
    ASSERT_TRUE(MoveTo(c.button));
    ASSERT_TRUE(Xdo({"mousedown", "1"}));
    ASSERT_TRUE(WaitRequest(mark, c.jog));
    // Held: the drive keeps running, and nothing ends the JOG.
    EXPECT_TRUE(
        WaitUntil([&] { return (sim_->Position(1) - start) * c.direction > 20000; }, kLimit));
    EXPECT_TRUE(sim_->Moving(1));
    EXPECT_EQ(Commands(mark), std::vector<std::string>{c.jog});
    ASSERT_TRUE(Xdo({"mouseup", "1"}));
    EXPECT_TRUE(WaitRequest(mark, "CommandEnable"));
    EXPECT_TRUE(WaitUntil([&] { return !sim_->Moving(1); }, kLimit));
    EXPECT_EQ(Commands(mark), (std::vector<std::string>{c.jog, "CommandEnable"}));
  }
}

// A right-click on a value box opens no menu. The read-only target box keeps
// its standard menu, which shows that the window list sees a menu when one
// opens. Clicking that box last also bounds the wait: the X server delivers
// the clicks in order, so once its menu is there, the tool has taken the
// clicks before it.
TEST_F(RealInput, ARightClickOnAValueBoxOpensNoMenu) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  const char* const kControl = "Text4";
  for (const char* box : {"Text2_0", "Text2_4", "Text2_14", "Text3", "Text5"}) {
    SCOPED_TRACE(box);
    const auto before = VisibleTopWindows();
    ASSERT_TRUE(Click(box, 3));
    ASSERT_TRUE(Click(kControl, 3));
    const auto added = WaitForNewWindows(before);
    // A menu on the box would be closed again by the second click, leaving none.
    ASSERT_EQ(added.size(), 1u) << "a right-click on " << box << " and one on " << kControl
                                << " left " << added.size() << " new windows, not only the menu of "
                                << kControl;
    // The one menu opened where the control box was clicked.
    const auto menuAt = WindowOrigin(*added.begin());
    const Point control = At(kControl);
    ASSERT_TRUE(menuAt);
    EXPECT_LE(std::abs(menuAt->x - control.x), 5);
    EXPECT_LE(std::abs(menuAt->y - control.y), 5);
    if (std::string(box) == "Text2_0") SaveScreen("menu");
    ASSERT_TRUE(Keys({"Escape"}));
    ASSERT_TRUE(WaitForOnly(before)) << "the menu did not close";
  }
}

TEST_F(RealInput, ARefusedDistanceShowsWhyAndItsClickOnPlusStartsNoMove) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  ASSERT_TRUE(sim_->MotorEnabled(1));
  ASSERT_NO_FATAL_FAILURE(
      Choose("Combo5", {"Down", "Return"}));  // revolutions: a decimal point is typed
  ASSERT_TRUE(Click("Text5"));
  ASSERT_TRUE(Xdo({"type", "--delay", "50", "1.2.3"}));

  const auto before = VisibleTopWindows();
  std::size_t mark = sim_->Log().size();
  const std::int32_t target = sim_->Target(1);
  ASSERT_TRUE(Click("Command6_1"));
  std::optional<std::string> box;
  ASSERT_TRUE(WaitUntil(
      [&] {
        box = Xdo({"search", "--onlyvisible", "--name", std::string("^") + kErrorTitle + "$"});
        return box && !Lines(*box).empty();
      },
      kLimit))
      << "no message box titled " << kErrorTitle;
  SaveScreen("refused");
  EXPECT_EQ(Commands(mark), std::vector<std::string>{}) << "the refused click sent commands";

  // A real key press answers the box; the tool carries on without a move.
  ASSERT_TRUE(Keys({"Return"}));
  ASSERT_TRUE(WaitForOnly(before)) << "the message box did not close";
  EXPECT_EQ(Commands(mark), std::vector<std::string>{});
  EXPECT_EQ(sim_->Target(1), target);
  EXPECT_FALSE(sim_->Moving(1));

  // Corrected in the same box, the same click moves the drive: the click
  // above reached "+" and only the check held it back.
  // The box's key filter drops Ctrl+A (it types no digit): rub out instead.
  ASSERT_TRUE(Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
  ASSERT_TRUE(Xdo({"type", "--delay", "50", "0.5"}));
  mark = sim_->Log().size();
  ASSERT_TRUE(Click("Command6_1"));
  // Half a revolution of the factory's 19200 steps.
  const std::string write = "WriteTargetPosition " + std::to_string(target + 9600);
  EXPECT_TRUE(WaitRequest(mark, "CommandEnable")) << testing::PrintToString(Commands(mark));
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{"CommandHold", write, "CommandEnable"}));
}

// The wheel turned over the lists while a refused value is in a box: no list
// changes its choice (the axis stays), the focus stays in the box, and the
// click on "保存修改" that follows is refused by the box's check, so nothing
// of the refused value reaches the drive.
TEST_F(RealInput, TheWheelOverTheListsChangesNoAxisAndCarriesNoRefusedValueToTheDrive) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  ASSERT_TRUE(Click("Text2_1"));
  ASSERT_TRUE(Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
  ASSERT_TRUE(Xdo({"type", "--delay", "50", "101"}));
  const std::size_t mark = sim_->Log().size();
  for (const char* list : {"Combo6", "Combo5", "Combo3", "Combo7"}) {
    SCOPED_TRACE(list);
    ASSERT_TRUE(MoveTo(list));
    ASSERT_TRUE(Xdo({"click", "--repeat", "2", "--delay", "50", "5"}));  // two notches down
  }
  SaveScreen("wheel");
  const auto before = VisibleTopWindows();
  ASSERT_TRUE(Click("Command3"));
  std::optional<std::string> box;
  ASSERT_TRUE(WaitUntil(
      [&] {
        box = Xdo({"search", "--onlyvisible", "--name", "^不能输入$"});
        return box && !Lines(*box).empty();
      },
      kLimit))
      << "the check of the box did not run on the click";
  ASSERT_TRUE(Keys({"Return"}));
  ASSERT_TRUE(WaitForOnly(before)) << "the message box did not close";
  // Polling of axis 1 went on meanwhile; nothing else was sent.
  EXPECT_TRUE(WaitRequest(sim_->Log().size(), "ReadIoPorts"));
  EXPECT_EQ(Commands(mark), std::vector<std::string>{});
  const auto log = sim_->Log();
  for (std::size_t i = mark; i < log.size(); ++i) EXPECT_EQ(log[i].slave, 1) << log[i].meaning;
}

// The trend window, opened with a real click on "趋势图", paused with the
// space key, and the wheel turned over its plot. What it shows is read from
// the screen: live, the plot is redrawn as time goes on, so its picture keeps
// changing; paused, it is drawn only when its view moves, so a picture that
// changes after the wheel shows that the time axis zoomed (its tick labels
// and grid lines are drawn anew for the narrower range).
TEST_F(RealInput, TheTrendOpensByItsButtonAndItsTimeAxisZoomsWithTheWheelWhilePaused) {
  ASSERT_NO_FATAL_FAILURE(OpenCommunication());
  const auto before = VisibleTopWindows();
  ASSERT_TRUE(Click("Command11"));
  std::optional<std::string> trend;
  ASSERT_TRUE(WaitUntil([&] { return (trend = WindowNamed("趋势图 - 轴1")).has_value(); }, kLimit))
      << "no visible window titled 趋势图 - 轴1";
  const auto frame = WindowGeometry(*trend);
  ASSERT_TRUE(frame);
  // The plot fills the window's width between the row of controls at the top
  // and the table of moves at the bottom; this band lies inside it at any
  // font the test may meet.
  ASSERT_GT(frame->height(), 400);
  const QRect plot(frame->x() + 10, frame->y() + 60, frame->width() - 20, frame->height() - 330);
  const auto plotNow = [&] { return server_.Screen().copy(plot); };
  ASSERT_FALSE(plotNow().isNull()) << "the screen could not be read";

  // Live: the time axis moves on.
  const QImage live = plotNow();
  EXPECT_TRUE(WaitUntil([&] { return plotNow() != live; }, kLimit)) << "the live plot did not move on";

  // The pointer over the plot, where the wheel turns and the keys go.
  const Point middle{plot.center().x(), plot.center().y()};
  ASSERT_TRUE(Xdo({"mousemove", std::to_string(middle.x), std::to_string(middle.y)}));
  ASSERT_TRUE(Keys({"space"}));
  // Paused: the picture holds still (two looks a half second apart agree).
  QImage held;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QImage first = plotNow();
        std::this_thread::sleep_for(500ms);
        held = plotNow();
        return held == first;
      },
      kLimit))
      << "the plot kept moving after the space key";
  SaveScreen("trend_paused");

  ASSERT_TRUE(Xdo({"click", "--repeat", "3", "--delay", "50", "4"}));  // three notches up: closer
  EXPECT_TRUE(WaitUntil([&] { return plotNow() != held; }, kLimit))
      << "the wheel over the paused plot did not change its time axis";
  SaveScreen("trend_zoomed");

  // Closed as a window manager's close button would; the tool's window stays.
  ASSERT_TRUE(server_.RequestClose(*trend));
  EXPECT_TRUE(WaitForOnly(before)) << "the trend window did not close";
  EXPECT_TRUE(WindowNamed("驱动器参数设定\\(V24\\.04\\)").has_value());
}

}  // namespace
