#pragma once
// The motion panel: enable/free, homing, set zero, stop, the homing settings,
// JOG while a button is held, and moves by a distance or to a position. Its
// handlers only check inputs and flags and start worker threads.
//
// A JOG runs on the drive until the next command word, so every press of a
// JOG button is ended by exactly one enable: at its release, or earlier when
// the release can no longer reach the button (the window is deactivated or
// blocked by a modal box, the button is disabled or hidden, it loses the focus
// or the pointer grab).

#include <QObject>
#include <atomic>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/axis_motion.h"

class FocusValidator;
class FormControls;
class QEvent;
class QKeyEvent;

class MotionPanel final : public QObject {
 public:
  // The panel's buttons and boxes are the form's; it starts workers and
  // needs no connection cycle.
  MotionPanel(FormControls& form, FocusValidator& validator);

  // --- handlers ---
  void Command9_Click();   // enable / free
  void Command2_Click();   // homing in the axis's mode
  void Command4_Click();   // set zero
  void Command7_Click();   // stop, always (stop-only: the axes possibly moving)
  void Command8_Click();   // homing settings dialog
  void Command6_Click(int index);  // relative move: 1 "+", 0 "-"
  void Command10_Click();          // absolute move
  void Option1_Click();            // relative mode
  void Option2_Click();            // absolute mode
  void Combo5_Click();             // unit chosen: Text5 empties
  void Command5_MouseDown(int index);
  void Command5_MouseUp();

  // What a click on "+" (higher) or "-" does; true when it started a move.
  // A repeat series of the trend window moves through here.
  bool StartRelativeMove(bool higher);
  // True from a move's start until its worker has ended (it has seen the
  // axis at rest, or no reading can come any more).
  bool movePending() const { return move_pending_->load(); }
  // Whether relative moves are chosen (Option1), as "+" and "-" need.
  bool relativeMode() const { return !AbsoluteMode(); }

  // Whether the text typed into Text5 may contain this character now (mode and unit).
  bool Text5Accepts(QChar c) const;

  // True while a JOG press has not been ended (by its release or otherwise).
  bool jogHeld() const { return held_presses_ > 0; }

  // What the panel asks of the window: whether a connection cycle (opening,
  // the handshake, an axis change, a save, closing) runs, during which no
  // motion starts; and how to apply the engine's pending updates now.
  void SetCycleRunning(std::function<bool()> running) { cycle_running_ = std::move(running); }
  void SetFlushUpdates(std::function<void()> flush) { flush_updates_ = std::move(flush); }

  // The release cannot come any more: end a held JOG now, on the axis it
  // was pressed on.
  void EndHeldJog();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Idle() const;
  bool RevolutionUnit() const;
  bool AbsoluteMode() const;
  // Focus-leave check of Text5: an empty text or a number passes.
  bool Text5MayLeave();
  void ShowError(const QString& text);
  // The first two checks of a move: Text5 holds something, and revolutions
  // fit a single-precision number. Tells the operator when not.
  bool InputPresent(const char* whenEmpty);
  // The move's target in pulses; nullopt when no move may start (any
  // message has been shown).
  std::optional<std::int32_t> RelativeTarget(bool higher);
  std::optional<std::int32_t> AbsoluteTarget();
  // False when the system refused the worker.
  bool StartMove(std::int32_t target);

  bool FilterText5Key(QKeyEvent* event);
  // Sends the end of the JOG pressed on jog_axis_.
  void EndJog();

  FormControls& form_;
  FocusValidator& validator_;
  // Presses of a JOG button whose release has not come; presses ended early
  // whose release is still to come (that release sends nothing more).
  int held_presses_ = 0;
  int ended_presses_ = 0;
  // The axis of the last JOG press: its end goes there, whatever the window
  // shows by then.
  engine::AxisId jog_axis_ = 0;
  // Whether a press since the last end started a JOG worker: only then is
  // the end one whose loss leaves the axis possibly moving.
  bool jog_started_ = false;
  // True from an enable or free click until its worker has ended: a second
  // click meanwhile starts nothing.
  std::shared_ptr<std::atomic<bool>> enable_pending_ = std::make_shared<std::atomic<bool>>(false);
  // True while a move's worker runs (movePending).
  std::shared_ptr<std::atomic<bool>> move_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::function<bool()> cycle_running_;
  std::function<void()> flush_updates_;
};
