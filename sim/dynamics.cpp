#include "sim/dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace sim::detail {
namespace {

constexpr double kDt = kDynamicsStepSeconds;

// The position loop: current = kPositionGain x deviation + kSpeedGain x speed
// deviation. With axis 1's load this is a loop of about 60 rad/s, damped by
// half, so the lag during a factory ramp is some 70 units and a move settles
// within about 200 ms. The gain is large enough that dry friction on every
// axis holds the motor less than one unit from its command.
constexpr double kPositionGain = 0.03;  // A per unit
constexpr double kSpeedGain = 5e-4;     // A per unit/s

// At rest: the command stands and the motor is within a unit of it, slower
// than this.
constexpr double kRestSpeed = 10;  // units/s

// Fixed point of the moving average: a standing command is exact.
constexpr double kFixed = 4096;

constexpr int kMaxFilter = 31;
constexpr int kMaxWindow = 40 * (kMaxFilter + 1);  // 4 ms x (filter + 1) in steps

// Inertia (as acceleration per ampere) and friction of the six axes: a light
// and a heavy carriage, stiff and sticky guides, no two alike.
constexpr AxisLoad kLoads[] = {
    {120000, 0.020, 0.05 / 10000},  // 1
    {150000, 0.015, 0.03 / 10000},  // 2: the lightest
    {100000, 0.025, 0.08 / 10000},  // 3
    {135000, 0.018, 0.10 / 10000},  // 4: the most viscous
    {110000, 0.022, 0.04 / 10000},  // 5
    {90000, 0.028, 0.06 / 10000},   // 6: the heaviest and stickiest
};

int Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

AxisLoad AxisLoadOf(int slave) {
  return slave >= 1 && slave <= 6 ? kLoads[slave - 1] : kLoads[0];
}

RampShape ShapeFor(double startSpeed, double runSpeed, int filter) {
  filter = std::clamp(filter, 0, kMaxFilter);
  RampShape shape;
  shape.runSpeed = std::max(runSpeed, 0.0);
  shape.startSpeed = std::clamp(startSpeed, 0.0, shape.runSpeed);
  const double rampSeconds = 0.050 + 0.010 * filter;
  shape.accel = (shape.runSpeed - shape.startSpeed) / rampSeconds;
  shape.smoothSteps = 40 * (filter + 1);
  return shape;
}

AxisDynamics::AxisDynamics(AxisLoad load) : load_(load), ring_(kMaxWindow + 1, 0) {}

void AxisDynamics::Fill(std::int64_t at) {
  rawP_ = static_cast<double>(at);
  rawV_ = 0;
  const auto q = static_cast<std::int64_t>(at * static_cast<std::int64_t>(kFixed));
  std::fill(ring_.begin(), ring_.end(), q);
  sum_ = q * window_;
  sameRun_ = kMaxWindow;
  pc_ = static_cast<double>(at);
  vc_ = 0;
  stopping_ = false;
}

void AxisDynamics::Place(std::int64_t at, double now) {
  Fill(at);
  x_ = static_cast<double>(at);
  v_ = 0;
  amps_ = 0;
  rounded_ = at;
  rest_ = true;
  restSince_ = now;
  t_ = now;
}

void AxisDynamics::Halt() { Fill(std::llround(pc_)); }

void AxisDynamics::HaltAtMotor() { Fill(rounded_); }

std::int64_t AxisDynamics::CommandedRounded() const { return std::llround(pc_); }

std::int64_t AxisDynamics::CommandStand() const { return std::llround(rawP_); }

bool AxisDynamics::ProfileStill() const { return rawV_ == 0 && sameRun_ >= window_; }

std::int64_t AxisDynamics::TakeUnitsMoved() { return std::exchange(unitsMoved_, 0); }

double AxisDynamics::TakeBusySeconds() { return std::exchange(busySeconds_, 0.0); }

// The raw profile: a jump to the start speed, a linear ramp to the run speed,
// and back down so that a run to a target arrives there exactly (a short run
// never reaches the run speed: a triangle). Decisions are made step by step,
// so a target, speed or stop that changes under way is taken from there on.
void AxisDynamics::StepProfile(const DriveInputs& in) {
  const RampShape& r = in.shape;
  double s = std::abs(rawV_);
  int sign = Sign(rawV_);
  const auto slower = [&](double speed) {
    const double next = r.accel > 0 ? speed - r.accel * kDt : 0;
    return next < r.startSpeed || next <= 0 ? 0.0 : next;
  };
  const auto toward = [&](double speed, double goal) {
    if (speed < goal) return r.accel > 0 ? std::min(std::max(speed, r.startSpeed) + r.accel * kDt, goal) : goal;
    return r.accel > 0 ? std::max(speed - r.accel * kDt, goal) : goal;
  };
  if (in.goal == Goal::kStand) {
    if (rawV_ != 0) rawP_ = std::round(rawP_);
    rawV_ = 0;
    return;
  }
  if (stopping_ || r.runSpeed <= 0) {
    s = slower(s);
  } else if (in.goal == Goal::kRun) {
    if (sign == -in.dir) {
      s = slower(s);
    } else {
      sign = in.dir;
      s = toward(s, r.runSpeed);
    }
  } else {
    const double left = static_cast<double>(in.target) - rawP_;
    const int dir = Sign(left);
    if (dir == 0 && s == 0) return;
    if (sign == -dir) {
      s = slower(s);
    } else {
      sign = dir;
      const double brake = r.accel > 0 && s > r.startSpeed ? (s * s - r.startSpeed * r.startSpeed) / (2 * r.accel) : 0;
      // Below the start speed the ramp ends; without one, one step's change.
      const double crawl = std::max(r.startSpeed, r.accel * kDt);
      s = std::abs(left) - s * kDt <= brake ? std::max(slower(s), crawl) : toward(s, r.runSpeed);
      if (s * kDt >= std::abs(left)) {  // arrives: exactly on the target
        rawP_ = static_cast<double>(in.target);
        rawV_ = 0;
        return;
      }
    }
  }
  if (s == 0) {
    // Stopped: a stop ends on a whole unit, where the motor will be held.
    rawP_ = std::round(rawP_);
    rawV_ = 0;
    return;
  }
  rawV_ = sign * s;
  rawP_ += rawV_ * kDt;
}

void AxisDynamics::Push(double rawPosition) {
  const auto q = static_cast<std::int64_t>(std::llround(rawPosition * kFixed));
  const std::size_t size = ring_.size();
  const std::int64_t newest = ring_[head_];
  head_ = (head_ + 1) % size;
  const std::int64_t leaving = ring_[(head_ + size - static_cast<std::size_t>(window_)) % size];
  ring_[head_] = q;
  sum_ += q - leaving;
  sameRun_ = q == newest ? std::min(sameRun_ + 1, kMaxWindow) : 1;
  pc_ = static_cast<double>(sum_) / window_ / kFixed;
  vc_ = static_cast<double>(q - leaving) / kFixed / (window_ * kDt);
}

void AxisDynamics::StepMotor(const DriveInputs& in) {
  const double demand = kPositionGain * (pc_ - x_) + kSpeedGain * (vc_ - v_);
  amps_ = std::clamp(demand, -in.maxAmps, in.maxAmps);
  double accel = 0;
  if (v_ == 0) {
    // Standing: dry friction holds the motor until the current overcomes it.
    if (std::abs(amps_) > load_.coulombAmps) accel = (amps_ - Sign(amps_) * load_.coulombAmps) * load_.accelPerAmp;
  } else {
    accel = (amps_ - Sign(v_) * load_.coulombAmps - load_.viscousAmpsPerUnitPerS * v_) * load_.accelPerAmp;
  }
  double v = v_ + accel * kDt;
  if (Sign(v) == -Sign(v_)) v = 0;  // friction stops the motor; it does not reverse it
  v_ = v;
  x_ += v_ * kDt;
  if (v_ != 0) lastSign_ = Sign(v_);
}

void AxisDynamics::CheckBand(const DriveInputs& in) {
  const double centre = in.bandTarget ? static_cast<double>(*in.bandTarget) : pc_;
  if (std::abs(centre - x_) > in.bandUnits) {
    bandSince_.reset();
  } else if (!bandSince_) {
    bandSince_ = t_;
  }
}

Event AxisDynamics::Advance(double now, const DriveInputs& in) {
  if (in.shape.smoothSteps != window_) {
    // A new filter: the window over the same history.
    window_ = std::clamp(in.shape.smoothSteps, 1, kMaxWindow);
    sum_ = 0;
    for (int i = 0; i < window_; ++i) sum_ += ring_[(head_ + ring_.size() - static_cast<std::size_t>(i)) % ring_.size()];
  }
  CheckBand(in);
  if (in.goal != Goal::kRun && in.goal != Goal::kRunTo) stopping_ = false;
  const bool idle = in.goal == Goal::kStand || (in.shape.runSpeed <= 0 && rawV_ == 0);
  if (rest_ && idle) {
    t_ = std::max(t_, now);
    return Event::kNone;
  }
  while (t_ + kDt <= now + 1e-12) {
    t_ += kDt;
    if (in.stopAt && !stopping_ && in.stopDir * (rounded_ - *in.stopAt) >= 0) {
      // The drive latches the edge the motor met and holds its command
      // there: the motor brakes through its loop, runs past a little and
      // settles back onto the edge, as a drive's own search and its limit
      // stop do (a sequence that searches for a sensor relies on standing
      // on it afterwards).
      Fill(*in.stopAt);
      stopping_ = true;
    }
    StepProfile(in);
    Push(rawP_);
    if (rawV_ != 0) lastSign_ = Sign(rawV_);
    StepMotor(in);
    if (ProfileStill() && std::abs(pc_ - x_) < 1 && std::abs(v_) < kRestSpeed) {
      if (!rest_) restSince_ = t_;
      x_ = pc_;  // a whole unit: the command stands on one
      v_ = 0;
      amps_ = 0;
      rest_ = true;
    } else {
      rest_ = false;
      busySeconds_ += kDt;
    }
    const std::int64_t r = std::llround(x_);
    unitsMoved_ += std::llabs(r - rounded_);
    rounded_ = r;
    CheckBand(in);
    if (in.alarmUnits > 0 && std::abs(pc_ - x_) > in.alarmUnits) return Event::kAlarm;
    const bool arrived = stopping_ || (in.goal == Goal::kRunTo && rawP_ == static_cast<double>(in.target));
    if (arrived && ProfileStill()) return Event::kProfileDone;
  }
  return Event::kNone;
}

}  // namespace sim::detail
