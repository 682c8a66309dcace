#pragma once
// The main window. The layout comes from form1.ui; the handlers live beside it,
// one file per job: start-up and connection (form1_startup.cpp), the connection
// handshake (handshake.cpp), axis selection (form1_axis.cpp), the homing
// reports (form1_reports.cpp), the motion panel and the parameter panel.
//
// Everything here runs on the window's thread. The engine's threads reach the
// window only through the QtFormView, which carries their updates here.
//
// The waits of the window run its event loop, so handlers run inside other
// handlers. Three rules keep that safe:
//  - closing the window ends every wait at once (closing()), and a handler
//    whose wait ended that way returns without a message and without the port;
//  - while a connection cycle (handshake, axis change, save) is under way,
//    Combo6 and Command1 are locked, so two cycles never talk on the port at
//    the same time;
//  - threads are always stopped, and their last updates applied, before the
//    window clears what they showed.

#include <QTimer>
#include <QWidget>
#include <array>
#include <map>
#include <functional>
#include <memory>
#include <optional>

#include "engine/form_view.h"
#include "protocol/drive_protocol.h"
#include "ui_form1.h"

class QtFormView;
class QtEventPump;
class Handshake;
class FocusValidator;
class MotionPanel;
class ParameterPanel;
class QLabel;
class QLineEdit;
class QPushButton;

class Form1 : public QWidget {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Window load: shared state, lists, the port list. False when the process
  // was ended because no port exists.
  bool Load();

  // --- the form's controls ---
  Ui::Form1 ui;
  // Control arrays, gathered once after setupUi; nullptr where an index has no control.
  std::array<QLineEdit*, 22> Text2{};
  std::array<QLabel*, 57> Label1{};
  std::array<QLineEdit*, 2> Text6{};
  std::array<QPushButton*, 2> Command5{};
  std::array<QPushButton*, 2> Command6{};
  // One-shot timers of 10 ms: the handshake, and the homing reports.
  QTimer Timer1;
  std::map<engine::Report, QTimer*> ReportTimers;

  // --- start-up and connection ---
  // Captions of Command1: the action it offers.
  static constexpr const char* kCaptionOpen = "开启通信";
  static constexpr const char* kCaptionClose = "关闭通信";
  // Communication is open exactly while Command1 offers to close it.
  bool communicationOpen() const { return ui.Command1->text() == QString::fromUtf8(kCaptionClose); }
  void FillPortList();
  void Combo1_Click();
  void Combo2_Click();
  void Command1_Click();

  // --- axis selection ---
  void Combo6_Click();
  // Writes the hint line for CurrentAxis, or for `axis` (unless its mode is unknown).
  void WriteHintLine();
  void WriteHintLine(int axis);

  // --- handshake ---
  // Locks Combo6 and Command1 and enables Timer1; the handshake unlocks them.
  void StartHandshake();
  void Timer1_Timer();

  // --- shared steps of the handlers ---
  // True from the moment the window starts closing: every wait ends, and the
  // handler that waited returns without touching the port or showing a message.
  bool closing() const { return closing_; }
  // StopRequested, then the window's events until ActiveThreadCount is 0; the
  // threads' last updates are applied before it returns. False when the
  // window closed meanwhile.
  bool StopThreads();
  // The window's own exchanges (handshake, save), made while no thread runs:
  // up to `tries` tries of `exchange` on the open port and the selected axis
  // (both read afresh at each try), with a pause of `pauseMs` after every
  // failed try, the last one included (0: no pause). The last try's result;
  // nullopt when the window began to close during a pause.
  std::optional<protocol::Result> TryOnPort(
      int tries, std::int32_t pauseMs,
      const std::function<protocol::Result(serial::Handle, protocol::Slave)>& exchange);
  // Empties everything that showed the drive (boxes, lamps, units, check
  // boxes) and disables both panels.
  void ClearDriveDisplay();
  // Enables or disables a control that a connection cycle may hold locked:
  // while locked, the wish is remembered and applied at the unlock.
  void SetCycleControlEnabled(QWidget* control, bool enabled);
  void LockCycleControls();
  void UnlockCycleControls();
  bool cycleControlsLocked() const { return cycle_locks_ > 0; }

  // Refreshes the engine's updates have caused so far (for the bench).
  std::uint64_t EngineRefreshes() const;
  // The JOG frame, the homing button, the sensor lamps and their captions:
  // shown and enabled by a handshake, hidden and disabled while a save runs.
  // The polling thread colours the lamps only while they are shown.
  void ShowSensorControls(bool shown);
  // Applies the engine's pending updates now (window's thread only).
  void FlushEngineUpdates();

  // Called by the QtFormView on the window's thread.
  void ApplyEngineText(engine::TextBox box, const QString& text);
  void ApplyEngineLabel(engine::Label label);
  void ApplyEngineLamp(engine::Lamp lamp, engine::LampColour colour);
  void ApplyEngineCaption(const QString& caption);
  void ApplyHomingButtonRed(bool red);
  void ApplyReport(engine::Report report);

  // The report's lines joined as shown (CR LF between lines).
  static QString ReportText(engine::Report report);
  void ReportTimer_Timer(engine::Report report);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void GatherControlArrays();
  void CreateTimers();
  void ConnectHandlers();
  void OpenCommunication();
  void CloseCommunication();
  void WindowClosing();
  // Ends the process through the message service (tests see it and go on).
  void EndProcess();

  std::unique_ptr<QtFormView> view_;
  std::unique_ptr<QtEventPump> pump_;
  std::unique_ptr<Handshake> handshake_;
  // Owned by the window (Qt children); built after the form.
  FocusValidator* validator_ = nullptr;
  MotionPanel* motion_ = nullptr;
  ParameterPanel* parameters_ = nullptr;
  bool closing_ = false;
  bool ended_ = false;
  int cycle_locks_ = 0;
  std::map<QWidget*, bool> cycle_wishes_;
};

// Holds Combo6 and Command1 locked for a scope.
class CycleLock {
 public:
  explicit CycleLock(Form1& form) : form_(form) { form_.LockCycleControls(); }
  ~CycleLock() { form_.UnlockCycleControls(); }
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;

 private:
  Form1& form_;
};

// Colours of the window.
QColor ButtonFaceColour();
