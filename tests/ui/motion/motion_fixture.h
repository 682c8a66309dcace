#pragma once
// A window connected to the simulated drives on axis 1, and the request-log
// helpers that the motion tests share: what the tool commanded since a mark,
// bounded waits for a command, and a bounded quiet spell that lets a worker
// that should not have started show itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <string>
#include <vector>

#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"

namespace motion_testing {

using namespace std::chrono_literals;

inline const QString kErrorTitle = QStringLiteral("错误信息");
inline const QString kBadNumber = QStringLiteral("    输入的数值不合规范，请修改；");

enum class Mode { Relative, Absolute };
enum class Unit { Pulses = 0, Revolutions = 1 };

class MotionTest : public ::testing::Test {
 protected:
  explicit MotionTest(sim::Options options = {}) : rig_(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(rig_.ok()) << rig_.error();
    Prepare();
    ASSERT_TRUE(rig_.Load());
    ASSERT_TRUE(rig_.Open()) << "the handshake did not enable the panels";
    ASSERT_TRUE(rig_.Activate()) << "the window is not active";
    ASSERT_TRUE(Settled());
    baseline_ = engine::Session().ActiveThreadCount.load();
  }

  // Runs before the window loads (simulator settings for the handshake).
  virtual void Prepare() {}

  Form1& form() { return rig_.Form(); }
  Ui::Form1& ui() { return rig_.Form().ui; }
  sim::Simulator& drive() { return rig_.Sim(); }
  std::vector<ui_testing::Message>& messages() { return rig_.Messages().messages; }

  // The axis stands, no worker runs and Text4 shows the drive's target.
  bool Settled(std::chrono::milliseconds limit = 10s) {
    return rig_.WaitFor(
        [&] {
          return !drive().Moving(1) && !engine::Session().MotionBusy.load() && engine::Session().HomingIdle.load() &&
                 (baseline_ < 0 || engine::Session().ActiveThreadCount.load() == baseline_) &&
                 ui().Text4->text() == QString::number(drive().Target(1));
        },
        limit);
  }

  std::size_t Mark() { return rig_.Sim().Log().size(); }

  // Every request since the mark that is not a read: the commands and writes.
  std::vector<std::string> Commands(std::size_t mark) {
    std::vector<std::string> out;
    const auto log = rig_.Sim().Log();
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (log[i].meaning.rfind("Read", 0) != 0) out.push_back(log[i].meaning);
    }
    return out;
  }

  int Count(std::size_t mark, const std::string& meaning) {
    int n = 0;
    for (const auto& m : Commands(mark)) n += m == meaning;
    return n;
  }

  bool WaitCommand(std::size_t mark, const std::string& meaning, std::chrono::milliseconds limit = 5s) {
    return rig_.WaitFor([&] { return Count(mark, meaning) > 0; }, limit);
  }

  // Lets the window run for a while: a worker that was started by mistake has
  // long reached the drive by its end.
  void Quiet(std::chrono::milliseconds span = 400ms) {
    rig_.WaitFor([] { return false; }, span);
  }

  void ChooseMode(Mode mode) {
    QTest::mouseClick(mode == Mode::Absolute ? ui().Option2 : ui().Option1, Qt::LeftButton);
  }

  void ChooseUnit(Unit unit) { ui().Combo5->setCurrentIndex(static_cast<int>(unit)); }

  // Types into an emptied Text5 as the operator would (the key filter applies).
  void Type(const QString& text) {
    ui().Text5->clear();
    ui().Text5->setFocus();
    QTest::keyClicks(ui().Text5, text);
  }

  void ClickThroughWindow(QWidget* widget) { rig_.ClickThroughWindow(widget); }

  // A relative move as the operator gives it: mode, unit, the distance typed,
  // a click. Returns the log's mark from just before the click.
  std::size_t ClickRelative(Unit unit, const QString& typed, QPushButton* button) {
    ChooseMode(Mode::Relative);
    ChooseUnit(unit);
    Type(typed);
    const std::size_t mark = Mark();
    ClickThroughWindow(button);
    return mark;
  }

  QPushButton* Plus() { return form().Command6[1]; }
  QPushButton* Minus() { return form().Command6[0]; }

  // Enables the motor (a free motor ignores a JOG) and waits for the caption.
  bool EnableMotor() {
    if (ui().Command9->text() == QStringLiteral("使能")) QTest::mouseClick(ui().Command9, Qt::LeftButton);
    return rig_.WaitFor([&] { return drive().MotorEnabled(1) && ui().Command9->text() == QStringLiteral("脱机"); });
  }

  ui_testing::WindowRig rig_;
  int baseline_ = -1;  // ActiveThreadCount with only the polling thread running
};

}  // namespace motion_testing
