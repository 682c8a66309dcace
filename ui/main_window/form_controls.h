#pragma once
// The main window's controls: the layout of form1.ui, the control arrays
// gathered from it, the handshake's one-shot timer, what paints the drive's
// figures into them, and the marks of the parameter boxes not yet saved. The
// panels and the connection cycle are given this instead of the window, so
// each can be read and tested on its own; Form1 is built on it and wires
// them together.
//
// Window's thread only.

#include <QColor>
#include <QString>
#include <QTimer>
#include <array>
#include <map>

#include "engine/form_view.h"
#include "ui/main_window/unsaved_marks.h"
#include "ui_form1.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class FormControls {
 public:
  // Captions of Command1: the action it offers.
  static constexpr const char* kCaptionOpen = "开启通信";
  static constexpr const char* kCaptionClose = "关闭通信";

  explicit FormControls(QWidget& window) : window_(window) {}
  FormControls(const FormControls&) = delete;
  FormControls& operator=(const FormControls&) = delete;

  // Builds the layout on the window and gathers the control arrays.
  void SetUp();

  // The window the controls are on: owner of message boxes and dialogs.
  QWidget* owner() const { return &window_; }

  Ui::Form1 ui;
  // Control arrays, gathered once after setupUi; nullptr where an index has no control.
  std::array<QLineEdit*, 22> Text2{};
  std::array<QLabel*, 57> Label1{};
  std::array<QLineEdit*, 2> Text6{};
  std::array<QPushButton*, 2> Command5{};
  std::array<QPushButton*, 2> Command6{};
  // One-shot timer of 10 ms that starts the handshake.
  QTimer Timer1;
  // Which boxes of Text2 differ from what the last handshake read into them;
  // the handshake tells it what it read, clearing the drive display resets it.
  UnsavedMarks unsavedMarks;

  // Communication is open exactly while Command1 offers to close it.
  bool communicationOpen() const { return ui.Command1->text() == QString::fromUtf8(kCaptionClose); }

  // Empties what the polling thread shows: the speed, temperature and
  // position boxes, and the lamps.
  void ClearPolledDisplay();
  // Empties everything that showed the drive (boxes, lamps, units, check
  // boxes, the unit list), drops the marks of unsaved boxes and disables
  // both panels.
  void ClearDriveDisplay();
  // The JOG frame, the homing button, the sensor lamps and their captions:
  // shown and enabled by a handshake, hidden and disabled while a save runs.
  // The polling thread colours the lamps only while they are shown.
  void ShowSensorControls(bool shown);

  // The motion panel (Picture1). kStopOnlyIfMoving: disabled, except that
  // while an axis is possibly moving (its end not confirmed) the panel stays
  // enabled with only the stop button usable, so the operator can still stop
  // it; each control's own enabling is kept and comes back with kEnabled.
  enum class MotionPanelState { kEnabled, kStopOnlyIfMoving, kDisabled };
  void SetMotionPanel(MotionPanelState state);
  // Enabled with every control of its own (not the stop-only state).
  bool motionPanelEnabled() const;

  // What the engine's threads show, applied on the window's thread (the
  // QtFormView calls these).
  // Each through the window's own table of which control shows what.
  void ApplyEngineText(engine::Readout readout, const QString& text);
  void ApplyEngineLabel(engine::UnitLabel unit);
  void ApplyEngineLamp(engine::Indicator indicator, engine::LampColour colour);
  void ApplyEngineCaption(const QString& caption);
  void ApplyHomingButtonRed(bool red);

 private:
  // Enables a control of the motion panel; while the panel is stop-only the
  // wish is kept for when it is enabled again.
  void SetPanelControlEnabled(QWidget* control, bool enabled);

  QWidget& window_;
  // The motion panel's controls and their own enabling while stop-only.
  std::map<QWidget*, bool> stop_only_kept_;
};

// Colours of the window.
QColor ButtonFaceColour();
