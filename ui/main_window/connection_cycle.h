#pragma once
// The connection cycle: what opening the communication, the handshake, an
// axis change, a save and closing share. It holds Combo6 and Command1 locked
// while a cycle runs, makes the window's own exchanges on the port, waits for
// a running motion to end, stops the threads and restarts the handshake, and
// knows when the window is closing.
//
// Everything here runs on the window's thread. Its waits run the window's
// event loop, so handlers run inside other handlers. Three rules keep that safe:
//  - closing the window ends every wait at once (closing()), and a handler
//    whose wait ended that way returns without a message and without the port;
//  - while a connection cycle (handshake, axis change, save) is under way,
//    Combo6 and Command1 are locked, so two cycles never talk on the port at
//    the same time;
//  - threads are always stopped, and their last updates applied, before the
//    window clears what they showed;
//  - no motion starts while a cycle runs: a held JOG is ended (on its own
//    axis) and that end has reached the drive or failed before the threads
//    stop, and from the threads' stop until the handshake has ended no
//    worker starts, since the window's own exchanges take no place in the
//    bus queue.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "protocol/drive_protocol.h"

class FormControls;
class QtFormView;
class QWidget;

class ConnectionCycle {
 public:
  // A step of a cycle; false ends the cycle there.
  using Step = std::function<bool()>;

  ConnectionCycle(FormControls& controls, QtFormView& view);
  ConnectionCycle(const ConnectionCycle&) = delete;
  ConnectionCycle& operator=(const ConnectionCycle&) = delete;

  // --- closing ---
  // True from the moment the window starts closing: every wait ends, and the
  // handler that waited returns without touching the port or showing a message.
  bool closing() const { return closing_; }
  // The window starts closing: no handshake starts any more. False when it
  // had already begun.
  bool BeginClosing();
  // The last step of closing: stops the threads and drops what they had
  // pending, so nothing is shown after the window has gone.
  void EndThreadsForGood();

  // --- the lock of Combo6 and Command1 ---
  // Enables or disables a control that a connection cycle may hold locked:
  // while locked, the wish is remembered and applied at the unlock.
  void SetCycleControlEnabled(QWidget* control, bool enabled);
  void LockCycleControls();
  void UnlockCycleControls();
  bool cycleControlsLocked() const { return locks_ > 0; }

  // --- threads ---
  // What ends a held JOG now (Form1 gives its motion panel's).
  void SetEndHeldMotion(std::function<void()> end) { end_held_motion_ = std::move(end); }
  // Ends a held JOG and waits until every end of motion given so far has
  // reached its drive or failed. False when the window began to close meanwhile.
  bool EndHeldMotion();
  // Stops the threads while the window's events run; their last updates are
  // applied before it returns. False when the window began to close meanwhile.
  bool StopThreads();
  // While one or more axes are possibly moving (their end could not be
  // confirmed), tells the operator which; nothing otherwise.
  void TellPossiblyMoving();
  // Applies the engine's pending updates now.
  void FlushEngineUpdates();

  // --- the window's own exchanges (handshake, save), made while no thread runs ---
  // Up to `tries` tries of `exchange` on the open port and the selected axis
  // (both read afresh at each try), with a pause of `pauseMs` after every
  // failed try, the last one included (0: no pause). The last try's result;
  // nullopt when the window began to close during a pause.
  std::optional<protocol::Result> TryOnPort(
      int tries, std::int32_t pauseMs,
      const std::function<protocol::Result(serial::Handle, protocol::Slave)>& exchange);

  // --- the handshake ---
  // What a handshake run is (Form1 gives its Handshake).
  void SetHandshake(std::function<void()> run) { handshake_ = std::move(run); }
  // Lets the threads run again, locks Combo6 and Command1 and enables Timer1;
  // the tick runs the handshake and unlocks them. Workers stay held until
  // the handshake has ended.
  void RestartHandshake();
  // Timer1's tick.
  void HandshakeTick();

  // --- the cycle of an axis change and a save ---
  // Holds the lock throughout: ends a held JOG, waits for a running motion or
  // homing to end (not for a drive that reports an error), stops the
  // threads, runs whileStopped, clears the drive display, runs whenCleared,
  // then lets the threads run again and restarts the handshake. A step that
  // returns false, or the window closing, ends the cycle there: no handshake
  // follows.
  void Run(const Step& whileStopped, const Step& whenCleared = {});
  // True from the start of a cycle (or an opening or closing) until its
  // handshake has ended: no motion may start meanwhile.
  bool cycleRunning() const { return locks_ > 0; }

 private:
  // False when the window began to close while it waited.
  bool WaitForRest();

  FormControls& controls_;
  QtFormView& view_;
  std::function<void()> handshake_;
  std::function<void()> end_held_motion_;
  bool closing_ = false;
  int locks_ = 0;
  std::map<QWidget*, bool> wishes_;
};

// Holds Combo6 and Command1 locked for a scope.
class CycleLock {
 public:
  explicit CycleLock(ConnectionCycle& cycle) : cycle_(cycle) { cycle_.LockCycleControls(); }
  ~CycleLock() { cycle_.UnlockCycleControls(); }
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;

 private:
  ConnectionCycle& cycle_;
};
