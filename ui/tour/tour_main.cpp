// drive-setup-tour: shows the window to someone without a display. It runs the
// tool on Qt's offscreen platform against six simulated drives, walks through
// what an operator does, and saves a PNG of the window at each step into a
// folder that it prints (the first argument, or a new folder under /tmp).

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/axis_motion.h"
#include "engine/homing.h"
#include "engine/drive_session.h"
#include "serial/com_ports.h"
#include "sim/drive_sim.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/window_font.h"
#include "ui/main_window/window_waits.h"
#include "ui/trend_window/move_table.h"
#include "ui/trend_window/trend_window.h"
#include "ui/window_services/message_service.h"

namespace {

using namespace std::chrono_literals;

// Message boxes of the tour: each is shown without a modal loop, photographed
// beside the window, and closed, so the tour never stops for an OK click.
class TourMessages final : public MessageService {
 public:
  std::function<void(QMessageBox&)> photograph;
  std::size_t shown = 0;

  void Show(QWidget* owner, const QString& title, const QString& text, MessageIcon icon) override {
    QMessageBox box(owner);
    FillMessageBox(box, title, text, icon);
    box.show();
    ++shown;
    if (photograph) photograph(box);
    std::printf("message: %s: %s\n", qPrintable(title), qPrintable(QString(text).replace("\r\n", " / ")));
  }

  void EndProcess(int code) override {
    std::fprintf(stderr, "the tool would end here (code %d)\n", code);
    std::_Exit(code);
  }
};

class Tour {
 public:
  Tour(Form1& form, const QString& folder) : form_(form), folder_(folder) {}

  // Waits for what the step should bring about; a step that does not happen
  // within its limit is reported, and the tour ends with a failure code.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    if (ProcessEventsWithin(pred, limit)) return true;
    ++failures_;
    std::fprintf(stderr, "tour: a step did not happen within %lld ms (after picture %d)\n",
                 static_cast<long long>(limit.count()), count_);
    return false;
  }

  void Pause(std::chrono::milliseconds time) {
    ProcessEventsWithin([] { return false; }, time);
  }

  int failures() const { return failures_; }

  void Shot(const QString& name) { Save(form_.grab(), name); }

  void Save(const QPixmap& picture, const QString& name) {
    const QString path = QStringLiteral("%1/%2-%3.png").arg(folder_).arg(++count_, 2, 10, QChar('0')).arg(name);
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
  }

  // The operator's mouse on the window: presses go in as real window input,
  // so the window's own checks see them as they would see a person's.
  QPoint At(QWidget* widget) {
    // A photographed message box took the activation with it; the operator's
    // window gets it back before the next press, as a click would give it.
    if (!form_.isActiveWindow()) {
      form_.activateWindow();
      if (!QTest::qWaitForWindowActive(&form_)) std::fprintf(stderr, "drive-setup-tour: the window did not get the focus back\n");
    }
    return widget->mapTo(&form_, widget->rect().center());
  }
  void Press(QWidget* widget) { QTest::mousePress(form_.windowHandle(), Qt::LeftButton, {}, At(widget)); }
  void Release(QWidget* widget) { QTest::mouseRelease(form_.windowHandle(), Qt::LeftButton, {}, At(widget)); }
  void Click(QWidget* widget) { QTest::mouseClick(form_.windowHandle(), Qt::LeftButton, {}, At(widget)); }

  bool HandshakeEnded() {
    return WaitFor([this] { return !form_.Timer1.isActive() && !form_.cycleControlsLocked(); }, 20s) &&
           WaitFor([this] { return form_.ui.Picture1->isEnabled(); }, 1s);
  }

 private:
  Form1& form_;
  QString folder_;
  int count_ = 0;
  int failures_ = 0;
};

QString TourFolder(int argc, char** argv) {
  if (argc > 1) {
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    return QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  }
  char pattern[] = "/tmp/drive-setup-tour-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? QString::fromLocal8Bit(made) : QString();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString folder = TourFolder(argc, argv);
  if (folder.isEmpty()) {
    std::fprintf(stderr, "drive-setup-tour: no folder for the pictures\n");
    return 1;
  }
  std::printf("pictures of the tour in %s\n", qPrintable(folder));
  const QString family = ChooseWindowFont();
  if (family.isEmpty()) std::fprintf(stderr, "drive-setup-tour: no CJK font installed; texts show as boxes\n");

  // The tour's own port folder, so it never meets a real adapter or another simulator.
  const std::string ports = (folder + QStringLiteral("/ports")).toStdString();
  serial::SetPortFolder(ports);
  if (!serial::EnsurePortFolder()) return 1;
  sim::Options simOptions;
  simOptions.portFolder = ports;
  simOptions.motion = sim::Motion::kDynamic;  // the pictures show drives that move like real ones
  sim::Simulator simulator(simOptions);
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "drive-setup-tour: simulator: %s\n", error.c_str());
    return 1;
  }

  TourMessages messages;
  SetMessageService(&messages);
  auto form = std::make_unique<Form1>();
  Tour tour(*form, folder);
  messages.photograph = [&](QMessageBox& box) { tour.Save(box.grab(), QStringLiteral("message")); };

  if (!form->Load()) return 1;
  form->show();
  // The operator's window has the focus, as on a desktop.
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) std::fprintf(stderr, "drive-setup-tour: the window did not get the focus\n");
  tour.Shot(QStringLiteral("start"));

  form->ui.Combo1->setCurrentIndex(form->ui.Combo1->findText(QStringLiteral("COM%1").arg(simulator.ComNumber())));
  form->ui.Combo2->setCurrentIndex(form->ui.Combo2->findText(QStringLiteral("115200")));
  tour.Shot(QStringLiteral("port-and-baud"));

  form->Command1_Click();
  tour.HandshakeEnded();
  form->FlushEngineUpdates();
  tour.Shot(QStringLiteral("handshake-axis1"));

  // The drive turns while the window polls it.
  simulator.SetTotals(1, 93784, 12800ull * 250);
  tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty() && !form->Text2[20]->text().isEmpty(); });
  tour.Pause(300ms);
  tour.Shot(QStringLiteral("polling-axis1"));

  form->ui.Combo6->setCurrentIndex(2);
  tour.HandshakeEnded();
  tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty(); });
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("axis3"));

  // A homing report: both limit sensors read active, so origin homing gives up.
  simulator.SetSensorMode(3, sim::Sensor::FarLimit, sim::SensorMode::StuckActive);
  simulator.SetSensorMode(3, sim::Sensor::NearLimit, sim::SensorMode::StuckActive);
  tour.WaitFor([] { return engine::Session().FarLimitActive.load() && engine::Session().NearLimitActive.load(); });
  tour.Pause(100ms);
  engine::StartHoming(engine::kHomeOnOrigin, 1);
  tour.WaitFor([] { return engine::Session().HomingIdle.load(); });
  tour.Pause(200ms);  // the report's timer ticks and its box is photographed
  tour.Shot(QStringLiteral("after-homing-report"));

  // Back to working sensors for the rest of the tour.
  simulator.SetSensorMode(3, sim::Sensor::FarLimit, sim::SensorMode::Normal);
  simulator.SetSensorMode(3, sim::Sensor::NearLimit, sim::SensorMode::Normal);
  tour.WaitFor([] { return !engine::Session().FarLimitActive.load() && !engine::Session().NearLimitActive.load(); });

  // A JOG held, then released.
  tour.Press(form->Command5[1]);
  tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
  tour.Pause(300ms);
  tour.Shot(QStringLiteral("jog-held"));
  tour.Release(form->Command5[1]);
  tour.WaitFor([] { return !engine::Session().MotionBusy.load(); }, 3s);
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("jog-released"));

  // A relative move of 2.5 revolutions.
  form->ui.Combo5->setCurrentIndex(form->ui.Combo5->findText(QStringLiteral("圈")));
  tour.Click(form->ui.Text5);
  QTest::keyClicks(form->ui.Text5, QStringLiteral("2.5"));
  tour.Click(form->Command6[1]);
  tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
  tour.WaitFor([] { return !engine::Session().MotionBusy.load(); }, 15s);
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("moved-2.5-revolutions"));

  // A value the range check refuses: its message, and the focus stays.
  QLineEdit* reduction = form->Text2[1];
  const QString keptReduction = reduction->text();
  tour.Click(reduction);
  reduction->selectAll();
  QTest::keyClicks(reduction, QStringLiteral("101"));
  const std::size_t messagesBefore = messages.shown;
  tour.Click(form->ui.Command3);  // refused: the save does not start
  tour.WaitFor([&] { return messages.shown > messagesBefore; }, 1s);
  tour.Shot(QStringLiteral("range-check-refused"));
  reduction->setText(keptReduction);

  // The homing settings dialog: opened, photographed, saved with an offset of 2.
  QTimer::singleShot(300, [&] {
    if (auto* dialog = QApplication::activeModalWidget()) {
      tour.Save(dialog->grab(), QStringLiteral("homing-dialog"));
      if (auto* offset = dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))) offset->setText(QStringLiteral("2"));
      if (auto* save = dialog->findChild<QWidget*>(QStringLiteral("Command1"))) {
        QTest::mouseClick(save, Qt::LeftButton);
      }
    }
  });
  tour.Click(form->ui.Command8);
  tour.Shot(QStringLiteral("after-homing-settings"));

  // A homing run to its end.
  tour.Click(form->ui.Command2);
  tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
  tour.Pause(400ms);
  tour.Shot(QStringLiteral("homing-running"));
  tour.WaitFor([] { return engine::Session().HomingIdle.load(); }, 60s);
  tour.Pause(300ms);
  tour.Shot(QStringLiteral("homing-done"));

  // A save: the edited box marked as not yet saved, the window during the
  // 2000 ms the drive takes to store, and the read-back.
  form->Text2[2]->setText(QStringLiteral("300"));
  tour.Shot(QStringLiteral("save-edited"));
  QTimer::singleShot(1500, [&] { tour.Shot(QStringLiteral("save-storing")); });
  tour.Click(form->ui.Command3);
  tour.HandshakeEnded();
  tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty(); });
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("save-read-back"));

  // The trend window, opened by its button, during a move of its own and
  // after it with the move's row in the table. Last, so that the pictures
  // before keep their numbers.
  tour.Click(form->ui.Command11);
  tour.WaitFor([&] { return form->trendWindow() && form->trendWindow()->isVisible(); }, 3s);
  if (trend::TrendWindow* trendWindow = form->trendWindow()) {
    tour.Pause(500ms);  // a little of the standstill before the move
    // The read-back after the save emptied the distance box and put the unit
    // back to pulses: 2.5 revolutions again.
    form->ui.Combo5->setCurrentIndex(form->ui.Combo5->findText(QStringLiteral("圈")));
    tour.Click(form->ui.Text5);
    form->ui.Text5->selectAll();
    QTest::keyClicks(form->ui.Text5, QStringLiteral("2.5"));
    tour.Click(form->Command6[1]);
    tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
    // Well into the move, with the plot redrawn since.
    tour.Pause(700ms);
    const std::uint64_t redraws = trendWindow->redraws();
    tour.WaitFor([&] { return trendWindow->redraws() > redraws; }, 2s);
    tour.Save(trendWindow->grab(), QStringLiteral("trend-during-move"));
    tour.WaitFor([] { return !engine::Session().MotionBusy.load(); }, 15s);
    tour.WaitFor([&] { return trendWindow->moves().rowCount() > 0; }, 5s);
    tour.Pause(300ms);
    tour.Save(trendWindow->grab(), QStringLiteral("trend-after-move"));
  }

  // An axis whose stop the drive never confirmed: drive 3 stops answering
  // during a JOG, so the release is lost; leaving the axis says so, and after
  // a handshake that fails the motion panel keeps only its stop button.
  if (trend::TrendWindow* trendWindow = form->trendWindow()) trendWindow->close();
  tour.Press(form->Command5[1]);
  tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
  simulator.SetPresent(3, false);
  tour.Release(form->Command5[1]);
  tour.WaitFor([] { return engine::MotionOf(3) == engine::AxisMotion::kEndUnconfirmed; }, 5s);
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("stop-unconfirmed"));
  form->ui.Combo6->setCurrentIndex(0);  // the message, then axis 1
  tour.HandshakeEnded();
  tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty(); });
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("axis1-axis3-possibly-moving"));
  form->ui.Combo6->setCurrentIndex(2);  // the message again; axis 3 does not answer
  tour.HandshakeEnded();
  tour.Pause(200ms);
  tour.Shot(QStringLiteral("stop-only"));
  simulator.SetPresent(3, true);
  tour.Click(form->ui.Command7);
  tour.WaitFor([] { return engine::MotionOf(3) == engine::AxisMotion::kAtRest; }, 5s);

  // Comparing moves in the trend window, back on axis 1: a move set as the
  // baseline, the speed filter changed and saved, the same distance again
  // with its differences and the changed parameter; then a repeat series
  // judged against the first one. Last, so that the pictures before keep
  // their numbers.
  form->ui.Combo6->setCurrentIndex(0);
  tour.HandshakeEnded();
  tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty(); });
  tour.Click(form->ui.Command11);
  tour.WaitFor([&] { return form->trendWindow() && form->trendWindow()->isVisible(); }, 3s);
  if (trend::TrendWindow* trendWindow = form->trendWindow()) {
    trendWindow->resize(1000, 760);
    for (QCheckBox* box : trendWindow->findChildren<QCheckBox*>()) {
      if (box->text().startsWith(QStringLiteral("叠加"))) box->setChecked(true);
    }
    const auto distance = [&](const QString& revolutions) {
      tour.Click(form->ui.Option1);
      form->ui.Combo5->setCurrentIndex(form->ui.Combo5->findText(QStringLiteral("圈")));
      tour.Click(form->ui.Text5);
      form->ui.Text5->selectAll();
      QTest::keyClicks(form->ui.Text5, revolutions);
    };
    const auto move = [&](QWidget* button) {
      const int rows = trendWindow->moves().rowCount();
      tour.Click(button);
      tour.WaitFor([] { return engine::Session().MotionBusy.load(); }, 3s);
      tour.WaitFor([] { return !engine::Session().MotionBusy.load(); }, 15s);
      tour.WaitFor([&] { return trendWindow->moves().rowCount() > rows; }, 5s);
    };
    // A speed filter saved; the read-back empties the distance box, so the
    // distance is entered again.
    const auto saveSpeedFilter = [&](const QString& filter) {
      form->Text2[6]->setText(filter);
      tour.Click(form->ui.Command3);
      tour.HandshakeEnded();
      tour.WaitFor([&] { return !form->ui.Text3->text().isEmpty(); });
      distance(QStringLiteral("2.5"));
    };
    tour.Pause(300ms);
    distance(QStringLiteral("2.5"));
    move(form->Command6[1]);
    trendWindow->baselineButton().click();
    saveSpeedFilter(QStringLiteral("20"));  // a softer ramp, a longer move
    move(form->Command6[0]);
    tour.Pause(300ms);
    tour.Save(trendWindow->grab(), QStringLiteral("trend-baseline-candidate"));

    // Two repeat series of three pairs, the first as the baseline of the second.
    trendWindow->repeatCount().setValue(3);
    const auto series = [&] {
      const int before = trendWindow->seriesSummarised();
      trendWindow->repeatButton().click();
      tour.WaitFor([&] { return !trendWindow->repeatSeries().running(); }, 60s);
      tour.WaitFor([&] { return trendWindow->seriesSummarised() > before; }, 5s);
    };
    series();
    trendWindow->baselineButton().click();
    saveSpeedFilter(QStringLiteral("0"));
    series();
    tour.Pause(300ms);
    tour.Save(trendWindow->grab(), QStringLiteral("trend-repeat-series"));
    trendWindow->close();
  }

  form->close();
  form.reset();
  SetMessageService(nullptr);
  simulator.Stop();
  if (tour.failures() > 0) {
    std::printf("tour done, %d step(s) did not happen\n", tour.failures());
    return 1;
  }
  std::printf("tour done\n");
  return 0;
}
