#pragma once
// The main window. The layout and what paints the drive's figures live in
// FormControls (form_controls.h), what opening, the handshake, an axis change,
// a save and closing share lives in ConnectionCycle (connection_cycle.h, with
// the rules of the window's nested waits); the window builds both, the
// panels and the handshake on them, and wires them. Its own handlers live
// beside it, one file per job: start-up and connection (form1_startup.cpp),
// axis selection (form1_axis.cpp) and the homing reports (form1_reports.cpp).
// The panels are the motion panel, the parameter panel and the connection
// handshake (handshake.cpp); none of them knows the window.
//
// Everything here runs on the window's thread. The engine's threads reach the
// window only through the QtFormView, which carries their updates here.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>

#include "engine/form_view.h"
#include "ui/main_window/form_controls.h"

class ConnectionCycle;
class QtFormView;
class QtEventPump;
class Handshake;
class FocusValidator;
class MotionPanel;
class ParameterPanel;
namespace trend {
class TrendWindow;
}

// The controls (ui, the arrays, Timer1) are FormControls' members, reached
// through the window as before.
class Form1 : public QWidget, public FormControls {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Window load: shared state, lists, the port list. False when the process
  // was ended because no port exists.
  bool Load();

  // One-shot timers of 10 ms: the homing reports.
  std::map<engine::Report, QTimer*> ReportTimers;

  // --- start-up and connection ---
  void FillPortList();
  void Combo1_Click();
  void Combo2_Click();
  void Command1_Click();

  // --- axis selection ---
  void Combo6_Click();
  // Writes the hint line for CurrentAxis, or for `axis` (unless its mode is unknown).
  void WriteHintLine();
  void WriteHintLine(int axis);

  // --- the connection cycle, as tests and tools watch it ---
  bool closing() const;
  bool cycleControlsLocked() const;

  // Refreshes the engine's updates have caused so far (for the bench).
  std::uint64_t EngineRefreshes() const;
  // Applies the engine's pending updates now (window's thread only).
  void FlushEngineUpdates();

  // --- the trend window (form1_trend.cpp) ---
  // "趋势图": opens the trend window, or raises it when it is open already.
  void Command11_Click();
  // The open trend window; nullptr while none is open.
  trend::TrendWindow* trendWindow() const;

  // --- homing reports ---
  // A report raised by the engine: its timer shows it at the next tick.
  void ApplyReport(engine::Report report);
  // The report's lines joined as shown (CR LF between lines).
  static QString ReportText(engine::Report report);
  void ReportTimer_Timer(engine::Report report);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Shape1's tool tip: the line's health as it is when the tip is asked for.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateTimers();
  void ConnectHandlers();
  void OpenCommunication();
  void CloseCommunication();
  void WindowClosing();
  // Ends the process through the message service (tests see it and go on).
  void EndProcess();
  // The trend window follows the selected axis in its title.
  void ShowTrendAxis(int axis);
  void CloseTrendWindow();

  std::unique_ptr<QtFormView> view_;
  std::unique_ptr<QtEventPump> pump_;
  std::unique_ptr<ConnectionCycle> cycle_;
  std::unique_ptr<Handshake> handshake_;
  // Owned by the window (Qt children); built after the form.
  FocusValidator* validator_ = nullptr;
  MotionPanel* motion_ = nullptr;
  ParameterPanel* parameters_ = nullptr;
  // Deletes itself when closed; a child of the window, so closed with it.
  QPointer<trend::TrendWindow> trend_;
  bool ended_ = false;
};
