#include "engine/workers.h"

#include "engine/axis_exchange.h"
#include "engine/bus_queue.h"
#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/trend_feed.h"
#include "engine/wait.h"
#include "protocol/drive_protocol.h"

namespace engine {
namespace {

// The workers retry at once after a failure.
constexpr std::int32_t kNoPause = 0;

using CommandWord = protocol::Result (*)(protocol::Handle, protocol::Slave);

bool SendCommand(AxisId axis, CommandWord command, int tries) {
  return TryOnAxis(axis, tries, kNoPause, command);
}

// The worker discipline: the burst runs only when the bus came within 3000 ms;
// otherwise the command is dropped silently. The lock is released on return.
template <class Burst>
void WithBus(Burst burst) {
  const auto lock = LockBus();
  if (lock.owns_lock()) burst();
}

// One command word, `tries` tries; `onSuccess` runs (still under the bus) only
// when one of them went through.
template <class OnSuccess>
void CommandWorker(AxisId axis, CommandWord command, int tries, OnSuccess onSuccess) {
  WithBus([&] {
    if (SendCommand(axis, command, tries)) onSuccess();
  });
}

void Nothing() {}

// The drive answered the command that sets the axis off: the trend times the
// motion from this answer rather than from the first poll that saw it turn.
// Recorded while the bus is still held, so that it reaches the feed before any
// reading of the motion it starts.
void CommandConfirmed(AxisId axis) {
  if (TrendRecording()) RecordTrend(TrendChannel::kCommandConfirmed, 1, axis, TrendNowUs());
}

}  // namespace

void SetZeroThread(AxisId axis) {
  CommandWorker(axis, protocol::CommandSetZero, 1, Nothing);
}

void EnableThread(AxisId axis) {
  CommandWorker(axis, protocol::CommandEnable, 1, [] { SetMotorEnabled(true); });
}

namespace {

bool SendJogEnd(AxisId axis) {
  // Never dropped for a busy bus: a JOG runs until this reaches the drive.
  // Every holder of the bus releases it after a bounded burst, so the wait ends.
  const auto lock = LockBusUnlimited();
  if (!SendCommand(axis, protocol::CommandEnable, kJogTries)) return false;
  SetMotorEnabled(true);
  return true;
}

}  // namespace

void EndJogThread(AxisId axis) {
  if (SendJogEnd(axis)) {
    MotionEndConfirmed(axis);
  } else {
    MotionEndLost(axis);
  }
}

void EndRefusedJogThread(AxisId axis) { (void)SendJogEnd(axis); }

void FreeThread(AxisId axis) {
  CommandWorker(axis, protocol::CommandFree, 1, [] { SetMotorEnabled(false); });
}

void JogAwayThread(AxisId axis) {
  CommandWorker(axis, protocol::CommandJogAway, kJogTries, [axis] { CommandConfirmed(axis); });
}

void JogTowardThread(AxisId axis) {
  CommandWorker(axis, protocol::CommandJogToward, kJogTries, [axis] { CommandConfirmed(axis); });
}

void MoveThread(AxisId axis) {
  Session().MoveEnded = false;
  bool ordered = false;  // the drive took the order to run to the new target
  WithBus([&ordered, axis] {
    if (!SendCommand(axis, protocol::CommandHold, kMoveTries)) return;
    // The hold energises a free motor, so the button now offers "free".
    if (!Session().MotorEnabled.load()) SetMotorEnabled(true);
    const double target = Session().MoveTarget.load();
    const bool targetWritten =
        TryOnAxis(axis, kMoveTries, kNoPause, [target](protocol::Handle h, protocol::Slave s) {
          return protocol::WriteTargetPosition(h, s, target);
        });
    if (!targetWritten) return;
    ordered = SendCommand(axis, protocol::CommandEnable, kMoveEnableTries);
    if (ordered) CommandConfirmed(axis);
  });

  // Give the polling thread time to see the motor turning before watching it stop.
  WaitMs(100);
  WaitMs(1);
  // After a motion order only a speed reading made from now on may say "at
  // rest"; without one, MotionBusy is what it was before the move.
  const std::uint64_t mark = Session().MotionReadings.load();
  const auto atRest = [&] { return ordered ? RestSeenSince(mark) : !Session().MotionBusy.load(); };
  // A move may take minutes, so there is no time limit here. The wait ends when
  // the polling thread sees the motor at rest, or when no such reading can come
  // any more (threads being stopped, drive unreachable): MotionBusy would keep
  // its last value for ever, and a stopper would wait for this thread without end.
  while (!atRest() && !RestReadingsEnded()) WaitMs(1);
  Session().MoveEnded = true;
}

}  // namespace engine
