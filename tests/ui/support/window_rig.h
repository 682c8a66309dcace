#pragma once
// Window test fixture: the simulated six-drive bus on a real pseudo-terminal in
// a private port folder, the message service replaced by a recorder, and a
// Form1 loaded on the offscreen platform. Waits are bounded and run the
// window's event loop, as the window's own waits do.

#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive_sim.h"
#include "ui/main_window/form1.h"
#include "ui/window_services/message_service.h"

namespace ui_testing {

struct Message {
  QString title;
  QString text;
  MessageIcon icon = MessageIcon::None;
};

// Records every message instead of showing it; a test may act while the
// message is "open" (onShow runs inside the call, as the modal loop would).
class RecordingMessages final : public MessageService {
 public:
  void Show(QWidget* owner, const QString& title, const QString& text, MessageIcon icon) override;
  void EndProcess(int code) override;

  std::vector<Message> messages;
  std::vector<int> endCodes;
  std::function<void(const Message&)> onShow;
};

class WindowRig {
 public:
  // start: start the simulator (false: the test starts it, or needs no port).
  explicit WindowRig(sim::Options options = {}, bool start = true);
  ~WindowRig();
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  bool ok() const { return ok_; }  // ASSERT_TRUE(rig.ok()) << rig.error();
  const std::string& error() const { return error_; }
  const std::string& portFolder() const { return port_folder_; }

  sim::Simulator& Sim() { return *sim_; }
  // The device back after Sim().Stop(): a new simulator (fresh drives) on a
  // new pseudo-terminal, published in the same port folder under the COM
  // number the rig's first simulator had. References to the old Sim() are
  // void afterwards. False, with error(), when it does not start.
  bool ReplaceSim(sim::Options options = {});
  Form1& Form() { return *form_; }
  RecordingMessages& Messages() { return messages_; }

  // Window load (shown on the offscreen platform); false when it ended the process.
  bool Load();
  // Chooses the simulator's port and the baud, clicks "开启通信" and waits for
  // the handshake to end. True when both panels are enabled afterwards.
  bool Open(const QString& baud = QStringLiteral("115200"));
  // Waits until no connection cycle (handshake, axis change) is under way.
  bool WaitCycleEnded(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Makes the loaded window the active one (focus and Tab need it); false
  // when it did not become active.
  bool Activate();
  // A click as the window system delivers it: to the window, which finds the
  // widget, gives it the focus and passes the press on. The window's focus
  // check sees presses on this way only. `at` is in the widget's coordinates
  // (its centre when not given).
  void ClickThroughWindow(QWidget* widget, Qt::MouseButton button = Qt::LeftButton,
                          std::optional<QPoint> at = std::nullopt);

  // Runs the window's events until pred holds or the limit passes.
  static bool WaitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  QTemporaryDir folder_;
  std::string port_folder_;
  std::unique_ptr<sim::Simulator> sim_;
  int com_number_ = 0;  // of the first simulator, once started
  RecordingMessages messages_;
  std::unique_ptr<Form1> form_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace ui_testing
