#pragma once
// The arithmetic of a drive that moves like one: a commanded speed profile
// (a ramp from the start speed to the run speed and back, its corners rounded
// by a moving average), a motor that follows it through a position loop with
// a limited current, its axis's own inertia and friction, and what that gives
// on the registers (deviation, speed, current, in-position timing). Integrated
// in fixed steps of model time, so the same calls give the same motion on
// every machine. No knowledge of registers or sensors: the drive model hands
// in what it needs. Positions are axis positions in position units, speeds
// units per second, times model seconds. Behaviour and constants:
// sim/README.md, "Dynamics".

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::detail {

// One integration step.
inline constexpr double kDynamicsStepSeconds = 1e-4;

// What the motor drives on one axis. Torque is counted in amperes of motor
// current, so the load says how fast one ampere accelerates it and how much
// current its friction takes.
struct AxisLoad {
  double accelPerAmp;  // units/s² that one ampere gives the axis's inertia
  double coulombAmps;  // dry friction: the current that just overcomes it (also at standstill)
  double viscousAmpsPerUnitPerS;  // friction growing with the speed
};
// The six axes of the simulator differ; addresses outside 1..6 get axis 1's load.
AxisLoad AxisLoadOf(int slave);

// The shape of the commanded profile.
struct RampShape {
  double startSpeed = 0;  // the speed a run jumps to from standstill and stops from
  double runSpeed = 0;    // the speed it ramps up to (0: it waits)
  double accel = 0;       // units/s² of the ramp; 0: no ramp (start speed >= run speed)
  int smoothSteps = 1;    // integration steps in the moving average
};
// filter: the speed filter register, 0..31 (larger values count as 31). The
// ramp from start to run speed takes 50 ms + 10 ms x filter; the moving
// average spans 4 ms x (filter + 1).
RampShape ShapeFor(double startSpeed, double runSpeed, int filter);

enum class Goal {
  kStand,  // no order: the command stands where it is
  kRunTo,  // run to the target and stop there exactly
  kRun,    // run in a direction until told to stop
};

// What the drive asks of the axis for the next steps.
struct DriveInputs {
  Goal goal = Goal::kStand;
  std::int64_t target = 0;  // kRunTo
  int dir = 0;              // kRun: +1 or -1
  RampShape shape;
  // Once the motor reaches this position going in stopDir (a limit, the
  // origin of a search), the command stops on it at once and the motor
  // settles back onto it.
  std::optional<std::int64_t> stopAt;
  int stopDir = 0;
  double maxAmps = 0;      // the drive current
  double alarmUnits = 0;   // deviation beyond which the drive alarms; 0: never
  double bandUnits = 0;    // in-position window
  // Where the in-position window is centred; nullopt: on the command itself
  // (a JOG, whose target is its command).
  std::optional<std::int64_t> bandTarget;
};

enum class Event {
  kNone,         // advanced up to the time asked for
  kProfileDone,  // the command has come to a stop where its goal asked
  kAlarm,        // the deviation went beyond the alarm limit
};

class AxisDynamics {
 public:
  explicit AxisDynamics(AxisLoad load = AxisLoadOf(1));

  // Puts the axis there at rest, command and motor alike.
  void Place(std::int64_t at, double now);
  // The command stops dead where it stands now (rounded to a whole unit); the
  // motor brakes through its loop and settles there.
  void Halt();
  // Like Halt, but where the motor is (after a deviation alarm).
  void HaltAtMotor();
  // An order begins: away from rest from this moment, heading that way (the
  // first step comes back to rest when the order cannot move).
  void Wake(int dir) {
    rest_ = false;
    if (dir != 0) lastSign_ = dir;
  }
  // The run decelerates along its ramp to a stop.
  void BeginStopping() { stopping_ = true; }
  void ClearStopping() { stopping_ = false; }
  bool Stopping() const { return stopping_; }

  // Steps up to now, or up to the step at which an event happened; the drive
  // acts on the event and calls again.
  Event Advance(double now, const DriveInputs& in);

  std::int64_t Position() const { return rounded_; }  // the motor, whole units
  double MotorSpeed() const { return v_; }
  double Commanded() const { return pc_; }
  std::int64_t CommandedRounded() const;
  // Where the command stands or is heading when standing (whole units).
  std::int64_t CommandStand() const;
  bool CommandStanding() const { return rawV_ == 0; }
  double Deviation() const { return pc_ - x_; }
  double Amps() const { return amps_; }
  bool AtRest() const { return rest_; }
  double RestSince() const { return restSince_; }
  // Since when the motor has stayed in the in-position window; nullopt: not in it.
  std::optional<double> InBandSince() const { return bandSince_; }
  // +1 or -1: the way the axis moves, or last moved.
  int MotionSign() const { return lastSign_; }
  // Whole units moved and seconds spent away from rest since the last call.
  std::int64_t TakeUnitsMoved();
  double TakeBusySeconds();

 private:
  void Fill(std::int64_t at);
  void StepProfile(const DriveInputs& in);
  void Push(double rawPosition);
  void StepMotor(const DriveInputs& in);
  void CheckBand(const DriveInputs& in);
  bool ProfileStill() const;

  AxisLoad load_;
  double t_ = 0;

  // The command before smoothing: position and signed speed.
  double rawP_ = 0;
  double rawV_ = 0;
  bool stopping_ = false;
  // The moving average over the raw positions, in fixed point so that a
  // command at rest is its raw position exactly.
  std::vector<std::int64_t> ring_;
  std::size_t head_ = 0;  // slot of the newest sample
  int window_ = 1;
  std::int64_t sum_ = 0;  // of the newest window_ samples
  int sameRun_ = 0;       // newest samples in a row that are equal
  double pc_ = 0;         // the smoothed command
  double vc_ = 0;

  // The motor.
  double x_ = 0;
  double v_ = 0;
  double amps_ = 0;
  std::int64_t rounded_ = 0;
  bool rest_ = true;
  double restSince_ = -1e9;  // at rest since long before the first call
  std::optional<double> bandSince_ = -1e9;
  int lastSign_ = 1;

  std::int64_t unitsMoved_ = 0;
  double busySeconds_ = 0;
};

}  // namespace sim::detail
