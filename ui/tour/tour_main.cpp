// drive-setup-tour: shows the window to someone without a display. It runs the
// tool on Qt's offscreen platform against six simulated drives, walks through
// what an operator does, and saves a PNG of the window at each step into a
// folder that it prints (the first argument, or a new folder under /tmp).

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/homing.h"
#include "engine/shared_state.h"
#include "serial/com_ports.h"
#include "sim/drive_sim.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/message_service.h"
#include "ui/main_window/window_font.h"
#include "ui/main_window/window_waits.h"

namespace {

using namespace std::chrono_literals;

// Message boxes of the tour: each is shown without a modal loop, photographed
// beside the window, and closed, so the tour never stops for an OK click.
class TourMessages final : public MessageService {
 public:
  std::function<void(QMessageBox&)> photograph;

  void Show(QWidget* owner, const QString& title, const QString& text, MessageIcon icon) override {
    QMessageBox box(owner);
    FillMessageBox(box, title, text, icon);
    box.show();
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

  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ProcessEventsUntil([&] { return pred() || std::chrono::steady_clock::now() >= deadline; });
    return pred();
  }

  void Pause(std::chrono::milliseconds time) {
    WaitFor([] { return false; }, time);
  }

  void Shot(const QString& name) { Save(form_.grab(), name); }

  void Save(const QPixmap& picture, const QString& name) {
    const QString path = QStringLiteral("%1/%2-%3.png").arg(folder_).arg(++count_, 2, 10, QChar('0')).arg(name);
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
  }

  bool HandshakeEnded() {
    return WaitFor([this] { return !form_.Timer1.isActive() && !form_.cycleControlsLocked(); }, 20s);
  }

 private:
  Form1& form_;
  QString folder_;
  int count_ = 0;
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
  sim::Simulator simulator(sim::Options{.portFolder = ports});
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
  tour.WaitFor([] { return engine::FarLimitActive.load() && engine::NearLimitActive.load(); });
  tour.Pause(100ms);
  engine::StartHoming(engine::kHomeOnOrigin, 1);
  tour.WaitFor([] { return engine::HomingIdle.load(); });
  tour.Pause(200ms);  // the report's timer ticks and its box is photographed
  tour.Shot(QStringLiteral("after-homing-report"));

  form->close();
  form.reset();
  SetMessageService(nullptr);
  simulator.Stop();
  std::printf("tour done\n");
  return 0;
}
