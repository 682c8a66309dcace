/*
 * Simulates a stepper drive that answers Modbus requests while its axis moves, on time passed in
 * by the caller instead of a clock. Advance first brings the state up to now; the request or
 * control call then reads or changes it; after a change that can affect motion, Replan works out
 * again where the running order must stop. Two motion models serve the same orders: a
 * constant-speed run in run_, and dynamics_ when Dynamic() is true. Both keep position_ and
 * target_ on a 64-bit axis scale, and shift_ converts these to the 32-bit numbers the registers
 * show. A move starts by hold, target write, then enable.
 */
#include "sim/drive_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace sim::detail {
namespace {

constexpr int kMaxReadCount = 125;   // Modbus limits of one request
constexpr int kMaxWriteCount = 123;
constexpr std::uint16_t kStatusFreeBit = 1u << 2;
constexpr std::uint16_t kControlInitiallyFree = 1u << 13;
constexpr std::uint32_t kOriginNormallyClosed = 1u << 19;
// Both bits have to be set for the limits to count as normally closed; with just one of them set
// they are treated as normally open.
constexpr std::uint32_t kLimitsNormallyClosed = (1u << 28) | (1u << 29);
constexpr std::uint16_t kIoReady = 1u << 8;
constexpr std::uint16_t kIoInPosition = 1u << 9;
constexpr std::uint16_t kIoBrake = 1u << 10;
// The drive's own error code for a position deviation beyond its alarm limit.
constexpr std::uint16_t kErrorDeviation = 535;

// High word first, as in the register map: 0x00012345 becomes 0x0001, 0x2345. The two spare words
// let 32-bit and 64-bit quantities share one array type.
std::array<std::uint16_t, 4> Split32(std::uint32_t v) {
  return {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF), 0, 0};
}
std::uint32_t Join32(std::uint16_t hi, std::uint16_t lo) { return (std::uint32_t{hi} << 16) | lo; }

int SensorIndex(Sensor s) { return static_cast<int>(s); }

int SignOf(std::int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

// Loads the factory values. Live quantities are skipped because LiveWords computes them;
// parameters also go into saved_, the copy that Restart restores, so a drive that has never saved
// restarts with factory parameters.
Drive::Drive(Motion motion, int slave) : motion_(motion), dynamics_(AxisLoadOf(slave)) {
  for (const Quantity& q : Quantities()) {
    if (q.kind == Kind::Live) continue;
    for (std::uint16_t i = 0; i < q.count; ++i) {
      stored_[Key(q.table, static_cast<std::uint16_t>(q.first + i))] = q.factory[i];
      if (q.kind == Kind::Parameter)
        saved_[Key(q.table, static_cast<std::uint16_t>(q.first + i))] = q.factory[i];
    }
  }
  // Has to follow the loop, since it reads the control word from stored_.
  free_ = (Stored(Id::ControlWord) & kControlInitiallyFree) != 0;
}

// Bit 16 tells the tables apart, so the same register number can exist in both: 0x0010 is key
// 0x10010 in the long table and 0x00010 in the word table.
std::uint32_t Drive::Key(Table table, std::uint16_t reg) {
  return (table == Table::Long ? 0x10000u : 0u) | reg;
}

// Index counts registers from the quantity's first one. Live quantities have no entry here and
// give 0, so their value has to come from LiveWords.
std::uint16_t Drive::Stored(Id id, int index) const {
  const Quantity& q = QuantityOf(id);
  const auto it = stored_.find(Key(q.table, static_cast<std::uint16_t>(q.first + index)));
  return it == stored_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------- sensors

std::uint32_t Drive::SensorField() const {
  return Join32(Stored(Id::SensorConfig, 2), Stored(Id::SensorConfig, 3));
}

bool Drive::NormallyClosed(Sensor sensor) const {
  const std::uint32_t field = SensorField();
  if (sensor == Sensor::Origin) return (field & kOriginNormallyClosed) != 0;
  return (field & kLimitsNormallyClosed) == kLimitsNormallyClosed;
}

// Where the input reads active. The switches themselves close when the axis is
// on them; a normally-closed setting makes the drive read the opposite, and an
// unwired input (never closed) then reads active everywhere.
ActiveSet Drive::Reading(Sensor sensor) const {
  const bool nc = NormallyClosed(sensor);
  switch (modes_[SensorIndex(sensor)]) {
    // The stuck modes fix the final reading, so the polarity setting does not invert them, unlike
    // the unwired case below.
    case SensorMode::StuckActive:
      return Everywhere();
    case SensorMode::StuckInactive:
      return Nowhere();
    case SensorMode::Unwired:
      return nc ? Everywhere() : Nowhere();
    case SensorMode::Normal:
      break;
  }
  // A limit switch stays closed from its edge outwards, so an axis placed beyond the edge still
  // reads as on the limit. The origin is a window with two edges and can be passed on either side.
  ActiveSet closed;
  switch (sensor) {
    case Sensor::FarLimit: closed = Range(kFarBelow, layout_.farLimitAt); break;
    case Sensor::NearLimit: closed = Range(layout_.nearLimitAt, kFarAbove); break;
    case Sensor::Origin: closed = Range(layout_.originLow, layout_.originHigh); break;
  }
  return nc ? Complement(closed) : closed;
}

bool Drive::ReadsActive(Sensor sensor) const {
  // The search includes its starting point, so it returns position_ itself exactly when the input
  // is active there.
  return FirstActive(Reading(sensor), position_, +1) == position_;
}

// The tool picks the origin bit by the identification's second decimal digit:
// "1" means bit 2, anything else (and an identification of 0) bit 3.
int Drive::OriginBit() const {
  const std::uint32_t id = Join32(Stored(Id::DeviceId, 0), Stored(Id::DeviceId, 1));
  const std::string digits = std::to_string(id);
  // An identification of 517 has '1' as its second digit and gives bit 2; 527 gives bit 3, and so
  // does the single-digit 5.
  return id != 0 && digits.size() >= 2 && digits[1] == '1' ? 2 : 3;
}

// ---------------------------------------------------------------- motion

bool Drive::Running() const { return order_ != Order::None && run_.unitsPerS > 0; }

std::uint16_t Drive::SpeedRaw() const {
  // A homing speed of 0 means not set, and the search then uses the run speed. Inputs applies the
  // same test to choose the filter, so the two have to change together.
  if (order_ == Order::Seek && Stored(Id::HomingSpeed) != 0) return Stored(Id::HomingSpeed);
  return Stored(Id::RunSpeed);
}

// raw x speed factor is pulses per millisecond; a position unit is one pulse
// length of pulses. This is rpm / 60 x steps per revolution.
double Drive::UnitsPerSecond() const { return RawToUnitsPerSecond(SpeedRaw()); }

double Drive::RawToUnitsPerSecond(std::uint16_t raw) const {
  const double pulseLength = Join32(Stored(Id::PulseLength, 0), Stored(Id::PulseLength, 1));
  // A pulse length of 0 can be written over the bus; the axis then stands still instead of
  // dividing by zero.
  if (pulseLength <= 0) return 0;
  // With raw 100, factor 10 and pulse length 500 this is 100 x 10 x 1000 / 500 = 2000 units per
  // second.
  return static_cast<double>(raw) * Stored(Id::SpeedFactor) * 1000.0 / pulseLength;
}

std::int32_t Drive::Reported(std::int64_t axis) const {
  // Going through unsigned makes a difference beyond 32 bits wrap around instead of depending on a
  // signed conversion.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(axis - shift_));
}

// Callers run this before they change any state, so that the time already passed is played out
// under the old order, speed and layout. Calling it again with the same now adds nothing to the
// totals.
void Drive::Advance(double now) {
  if (Dynamic()) {
    AdvanceDynamic(now);
    return;
  }
  if (order_ == Order::None) return;
  const RunState s = RunAt(run_, now);
  const std::uint64_t pulseLength = Join32(Stored(Id::PulseLength, 0), Stored(Id::PulseLength, 1));
  const std::int64_t moved = s.position > position_ ? s.position - position_ : position_ - s.position;
  // Travel is summed in units times pulse length, using the pulse length in force now, and counts
  // distance in both directions: 10 units out and 10 back add 20.
  travel_ += static_cast<std::uint64_t>(moved) * pulseLength;
  position_ = s.position;
  reachedAt_ = s.reachedAt;
  if (run_.unitsPerS > 0) {
    // A run that ended at 2.0 s and is polled at 5.0 s counts busy time only up to 2.0.
    // accountedUntil_ marks what is already in the total, so overlapping polls do not count it
    // twice.
    const double until = s.ended ? s.endTime : now;
    if (until > accountedUntil_) {
      runSeconds_ += until - accountedUntil_;
      accountedUntil_ = until;
    }
  }
  // Jogs and searches have no destination, so their target follows the axis and reads as reached
  // when they end.
  if (order_ == Order::Jog || order_ == Order::Seek) target_ = position_;
  if (s.ended) order_ = Order::None;  // a move stopped short keeps its target
}

void Drive::StartOrder(Order order, int dir, double now) {
  Advance(now);
  order_ = order;
  orderDir_ = dir;
  // Passing fresh skips a second Advance, which would otherwise play the new order against the old
  // run_.
  Replan(now, true);
  if (Dynamic() && order_ != Order::None) {
    // Clears a stop still under way from an earlier enable command, so that it does not brake the
    // new order.
    dynamics_.ClearStopping();
    dynamics_.Wake(order == Order::Move ? SignOf(target_ - position_) : dir);
  }
}

void Drive::StopOrder() {
  // A move keeps its target here; callers that want it dropped set target_ themselves.
  if (order_ == Order::Jog || order_ == Order::Seek) target_ = position_;
  order_ = Order::None;
}

// Recomputes the run from the current position after anything that may alter its direction, speed
// or stopping point. It is harmless when nothing changed, so callers need not work out whether a
// write mattered.
void Drive::Replan(double now, bool fresh) {
  if (!fresh) Advance(now);  // a fresh order starts where the caller brought the axis
  if (Dynamic()) {
    ReplanDynamic();
    return;
  }
  if (order_ == Order::None) return;
  const int dir = order_ == Order::Move ? (target_ > position_ ? 1 : target_ < position_ ? -1 : 0)
                                        : orderDir_;
  if (dir == 0) {
    order_ = Order::None;
    return;
  }
  // The reported position must stay a 32-bit number.
  std::int64_t length = dir > 0 ? std::int64_t{std::numeric_limits<std::int32_t>::max()} + shift_ - position_
                                : position_ - (std::int64_t{std::numeric_limits<std::int32_t>::min()} + shift_);
  const auto limitTo = [&](std::optional<std::int64_t> at) {
    // Keeps the shortest distance: from 100 going up, a limit at 500 and a target of 300 leave
    // min(400, 200) = 200. An input already active at the start gives 0.
    if (at) length = std::min(length, dir > 0 ? *at - position_ : position_ - *at);
  };
  limitTo(FirstActive(Reading(dir > 0 ? Sensor::NearLimit : Sensor::FarLimit), position_, dir));
  if (order_ == Order::Seek) limitTo(FirstActive(Reading(Sensor::Origin), position_, dir));
  if (order_ == Order::Move) limitTo(target_);
  // The 32-bit bound can lie behind the axis after a change of shift_; a negative length would
  // mean running backwards.
  length = std::max<std::int64_t>(length, 0);

  const double speed = UnitsPerSecond();
  // Carry the fraction of a unit already covered when nothing but the stop
  // point changed, so that frequent requests do not slow the axis down.
  const bool same = !fresh && dir == run_.dir && speed == run_.unitsPerS;
  // reachedAt_ is when the axis arrived at its present whole unit. At 10 units per second a unit
  // takes 0.1 s; restarting from now at a poll every 0.05 s would never complete one.
  run_ = Run{same ? reachedAt_ : now, position_, dir, speed, length};
  reachedAt_ = run_.startTime;
  accountedUntil_ = std::max(accountedUntil_, run_.startTime);
  // Ends the order at once when the way is blocked. A blocked move still reports its old target,
  // so it does not read as in position.
  if (length == 0) StopOrder();
}

// ---------------------------------------------------------------- dynamics

DriveInputs Drive::Inputs() const {
  // Translates registers and order into what one step of the dynamics needs. It is rebuilt for
  // each pass in AdvanceDynamic, so an order that ended is seen as standing on the next pass.
  DriveInputs in;
  const bool homing = order_ == Order::Seek && Stored(Id::HomingSpeed) != 0;
  in.shape = ShapeFor(RawToUnitsPerSecond(Stored(Id::StartSpeed)), UnitsPerSecond(),
                      Stored(homing ? Id::HomingFilter : Id::SpeedFilter));
  switch (order_) {
    case Order::None: in.goal = Goal::kStand; break;
    case Order::Move: in.goal = Goal::kRunTo; break;
    case Order::Jog: case Order::Seek: in.goal = Goal::kRun; break;
  }
  in.target = target_;
  in.dir = orderDir_;
  in.stopAt = stopAt_;
  in.stopDir = stopDir_;
  // The current register counts hundredths: 350 gives 3.5.
  in.maxAmps = Stored(Id::DriveCurrent) / 100.0;
  in.alarmUnits = Join32(Stored(Id::DeviationAlarm, 0), Stored(Id::DeviationAlarm, 1));
  in.bandUnits = Join32(Stored(Id::InPositionDeviation, 0), Stored(Id::InPositionDeviation, 1));
  // A JOG's or a search's target is its command.
  if (order_ != Order::Jog && order_ != Order::Seek) in.bandTarget = target_;
  return in;
}

void Drive::AdvanceDynamic(double now) {
  // now_ does not run backwards; InPosition and DynamicCurrent measure their waiting times against
  // it.
  now_ = std::max(now_, now);
  const std::uint64_t pulseLength = Join32(Stored(Id::PulseLength, 0), Stored(Id::PulseLength, 1));
  // Every event comes after at least one step, so this ends at now.
  for (;;) {
    // Advance returns early at an event, so the order can be ended at that moment and the
    // remaining time is then simulated with the motor standing.
    const Event event = dynamics_.Advance(now, Inputs());
    travel_ += static_cast<std::uint64_t>(dynamics_.TakeUnitsMoved()) * pulseLength;
    runSeconds_ += dynamics_.TakeBusySeconds();
    position_ = dynamics_.Position();
    const bool follows = order_ == Order::Jog || order_ == Order::Seek;
    // The target follows the command and not the motor, so lag behind the command does not show as
    // a target error.
    if (follows) target_ = dynamics_.CommandedRounded();
    if (event == Event::kNone) return;
    if (event == Event::kAlarm) {
      // The drive gives up the order and holds the motor where the alarm
      // found it; a move keeps its target, as one stopped short by a limit.
      stored_[Key(Table::Word, QuantityOf(Id::ErrorCode).first)] = kErrorDeviation;
      dynamics_.HaltAtMotor();
    }
    // Read after the halt, since an alarm moves the standing command to where the motor is.
    if (follows) target_ = dynamics_.CommandStand();
    order_ = Order::None;
    stopAt_.reset();
  }
}

// Where the running order must stop: the first position in its direction
// where a limit (or, for a search, the origin) reads active, as the motor
// meets it; the drive holds its command on that edge and the motor settles
// back onto it.
void Drive::ReplanDynamic() {
  stopAt_.reset();
  stopDir_ = 0;
  if (order_ == Order::None) return;
  // A move's direction comes from where the command would come to rest, not from the motor, which
  // may lag behind it or swing past it.
  const int dir = order_ == Order::Move ? SignOf(target_ - dynamics_.CommandStand()) : orderDir_;
  if (dir == 0) return;
  stopDir_ = dir;
  const auto nearer = [&](std::optional<std::int64_t> at) {
    // Multiplying by dir makes smaller mean nearer both ways: going down with a stop at -500, a
    // candidate at -200 gives -1 x 300 = -300 and replaces it.
    if (at && (!stopAt_ || dir * (*at - *stopAt_) < 0)) stopAt_ = at;
  };
  nearer(FirstActive(Reading(dir > 0 ? Sensor::NearLimit : Sensor::FarLimit), position_, dir));
  if (order_ == Order::Seek) nearer(FirstActive(Reading(Sensor::Origin), position_, dir));
  // The reported position must stay a 32-bit number: begin to stop early
  // enough for the ramp, the smoothing and the motor's overshoot.
  const RampShape shape = Inputs().shape;
  // Braking distance from run speed to start speed: 10000 down to 0 at 50000 per second squared
  // takes 100000000 / 100000 = 1000 units. Without an acceleration there is no ramp to allow for.
  const double brake = shape.accel > 0 ? (shape.runSpeed * shape.runSpeed - shape.startSpeed * shape.startSpeed) /
                                             (2 * shape.accel)
                                       : 0;
  const auto margin = static_cast<std::int64_t>(brake + shape.runSpeed * shape.smoothSteps * kDynamicsStepSeconds) + 100000;
  nearer(dir > 0 ? std::int64_t{std::numeric_limits<std::int32_t>::max()} + shift_ - margin
                 : std::int64_t{std::numeric_limits<std::int32_t>::min()} + shift_ + margin);
}

// Restarts the dynamics at position_ and drops the order, so position_ has to be final before the
// call.
void Drive::PlaceDynamic(double now) {
  dynamics_.Place(position_, now);
  order_ = Order::None;
  stopAt_.reset();
}

bool Drive::AtRest() const { return Dynamic() ? dynamics_.AtRest() : !Running(); }

// A free motor is never in position, even when it stands exactly on its target.
bool Drive::InPosition() const {
  if (free_) return false;
  if (!Dynamic()) return !Running() && position_ == target_;
  // Settled in the window for the in-position time, the command complete.
  const std::optional<double> since = dynamics_.InBandSince();
  // The time register is in milliseconds. The tiny allowance keeps rounding in the subtraction
  // from delaying the signal when a poll falls exactly on the limit.
  return order_ == Order::None && since && now_ - *since >= Stored(Id::InPositionTime) / 1000.0 - 1e-9;
}

// In motion this is the motor's actual current, capped at the set one. At rest the full current
// lasts for the reduction wait, then drops to a percentage: 400 at 50 percent reads 200.
std::uint32_t Drive::DynamicCurrent() const {
  const std::uint32_t current = Stored(Id::DriveCurrent);
  if (!dynamics_.AtRest()) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::lround(std::abs(dynamics_.Amps()) * 100)), current);
  }
  const bool waiting = now_ - dynamics_.RestSince() < Stored(Id::ReductionWait) / 1000.0 - 1e-9;
  return waiting ? current : current * Stored(Id::CurrentReduction) / 100;
}

// The motor's own speed; away from rest never 0, so that one move reads as
// one motion to a poller that looks for a speed other than 0.
std::int32_t Drive::DynamicSpeedRaw() const {
  if (dynamics_.AtRest()) return 0;
  const double pulseLength = Join32(Stored(Id::PulseLength, 0), Stored(Id::PulseLength, 1));
  const double perRaw = Stored(Id::SpeedFactor) * 1000.0;
  // Reverses RawToUnitsPerSecond, so a motor at full run speed reads back about the raw value that
  // was written. The clamp below keeps the result within 32 bits.
  const double raw = perRaw > 0 ? dynamics_.MotorSpeed() * pulseLength / perRaw : 0;
  const double bounded = std::clamp(raw, -2e9, 2e9);
  const auto speed = static_cast<std::int32_t>(std::lround(bounded));
  return speed != 0 ? speed : dynamics_.MotionSign();
}

// ---------------------------------------------------------------- registers

std::array<std::uint16_t, 4> Drive::LiveWords(Id id) const {
  // Gives the words in register order; callers index them by the offset from the quantity's first
  // register, and words the quantity does not use are 0.
  switch (id) {
    case Id::StatusWord:
      return {static_cast<std::uint16_t>(free_ ? kStatusFreeBit : 0), 0, 0, 0};
    case Id::ActualCurrent: {
      const std::uint32_t current = Stored(Id::DriveCurrent);
      const std::uint32_t value = free_       ? 0
                                  : Dynamic() ? DynamicCurrent()
                                  : Running() ? current
                                              : current * Stored(Id::CurrentReduction) / 100;
      return {static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF)), 0, 0, 0};
    }
    case Id::IoPorts: {
      std::uint16_t v = 0;
      if (ReadsActive(Sensor::FarLimit)) v |= 1u << 0;
      if (ReadsActive(Sensor::NearLimit)) v |= 1u << 1;
      if (ReadsActive(Sensor::Origin)) v |= static_cast<std::uint16_t>(1u << OriginBit());
      if (Stored(Id::ErrorCode) == 0) v |= kIoReady;
      if (InPosition()) v |= kIoInPosition;
      if (free_) v |= kIoBrake;
      return {v, 0, 0, 0};
    }
    case Id::ActualPosition:
      return Split32(static_cast<std::uint32_t>(Reported(position_)));
    case Id::TargetPosition:
      return Split32(static_cast<std::uint32_t>(Reported(target_)));
    case Id::ActualSpeed: {
      const std::int32_t speed = Dynamic() ? DynamicSpeedRaw() : Running() ? run_.dir * std::int32_t{SpeedRaw()} : 0;
      return Split32(static_cast<std::uint32_t>(speed));
    }
    case Id::TotalTime:
      // Stops at the largest 32-bit number instead of wrapping to 0; part seconds are dropped.
      return Split32(static_cast<std::uint32_t>(
          std::min(std::floor(runSeconds_), double{std::numeric_limits<std::uint32_t>::max()})));
    case Id::TotalTravel:
      return {static_cast<std::uint16_t>(travel_ >> 48), static_cast<std::uint16_t>(travel_ >> 32),
              static_cast<std::uint16_t>(travel_ >> 16), static_cast<std::uint16_t>(travel_)};
    default:
      return {0, 0, 0, 0};
  }
}

std::optional<std::uint16_t> Drive::Read(Table table, std::uint16_t reg) const {
  const Quantity* q = FindQuantity(table, reg);
  // An empty result means the register does not exist, which Execute turns into an address
  // exception. A register that exists but has no stored value reads 0.
  if (q == nullptr) return std::nullopt;
  if (q->kind == Kind::Live) return LiveWords(q->id)[reg - q->first];
  // The deviation is kept as a stored quantity for the constant-speed model; under the dynamics
  // the measured value takes its place.
  if (Dynamic() && q->id == Id::PositionDeviation) {
    const double deviation = std::clamp(dynamics_.Deviation(), -2e9, 2e9);
    return Split32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(deviation))))[reg - q->first];
  }
  const auto it = stored_.find(Key(table, reg));
  return it == stored_.end() ? 0 : it->second;
}

void Drive::SetLive(Id id, std::array<std::uint16_t, 4> w, double now) {
  switch (id) {
    case Id::ActualPosition:
      // Writing the actual position redefines the axis: it cancels the order and sets shift_ to 0.
      SetPosition(static_cast<std::int32_t>(Join32(w[0], w[1])), now);
      break;
    case Id::TargetPosition:
      // The written number is on the reported scale: with shift_ at 1000, writing 500 gives an
      // axis target of 1500, which reads back as 500. Nothing starts here, but a move already
      // running is redirected by the Replan that follows.
      target_ = shift_ + static_cast<std::int32_t>(Join32(w[0], w[1]));
      break;
    case Id::TotalTime:
      runSeconds_ = Join32(w[0], w[1]);
      break;
    case Id::TotalTravel:
      travel_ = (std::uint64_t{Join32(w[0], w[1])} << 32) | Join32(w[2], w[3]);
      break;
    default:
      break;  // computed from the model
  }
}

std::uint8_t Drive::WriteRegisters(Table table, std::uint16_t reg,
                                   const std::vector<std::uint16_t>& values, double now) {
  // Check every register first: a refused write changes nothing.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t r = std::uint32_t{reg} + i;
    const Quantity* q = r > 0xFFFF ? nullptr : FindQuantity(table, static_cast<std::uint16_t>(r));
    if (q == nullptr || !q->writable) return kIllegalDataAddress;
  }
  bool sensorConfigWritten = false;
  for (std::size_t i = 0; i < values.size();) {
    const auto r = static_cast<std::uint16_t>(reg + i);
    const Quantity& q = *FindQuantity(table, r);
    if (q.kind == Kind::Live) {
      // Merge the written part into the quantity's present value.
      std::array<std::uint16_t, 4> w = LiveWords(q.id);
      // Takes all words of one quantity together, so SetLive sees both halves at once and not a
      // half-updated target. With 0x00012345 present, writing 0 to the low word alone gives
      // 0x00010000.
      for (; i < values.size() && reg + i < std::size_t{q.first} + q.count; ++i)
        w[reg + i - q.first] = values[i];
      SetLive(q.id, w, now);
      continue;
    }
    stored_[Key(table, r)] = values[i];
    sensorConfigWritten = sensorConfigWritten || q.id == Id::SensorConfig;
    ++i;
  }
  if (sensorConfigWritten && !keepsOriginBit_) {
    const std::uint16_t highReg = QuantityOf(Id::SensorConfig).first + 2;  // holds bits 16..31
    // Unless told to keep it, the drive accepts the write but drops the origin polarity bit. Bit
    // 19 is bit 3 of the high word, so 0x0008 is cleared there and the other bits stay.
    stored_[Key(Table::Long, highReg)] &= static_cast<std::uint16_t>(~(kOriginNormallyClosed >> 16));
  }
  return 0;
}

std::uint8_t Drive::Command(std::uint16_t word, double now) {
  Advance(now);
  switch (word) {
    case kCommandEnable:
      free_ = false;
      // Enable ends a jog or a search but leaves a running move alone.
      if (order_ == Order::Jog || order_ == Order::Seek) {
        if (Dynamic()) {
          dynamics_.BeginStopping();  // down the ramp; the order ends at rest
        } else {
          StopOrder();
        }
      }
      if (held_) {
        held_ = false;
        // Hold set the target to the standing position, so a difference here means a target was
        // written since; without one, enable only releases the hold.
        if (target_ != (Dynamic() ? dynamics_.CommandStand() : position_)) StartOrder(Order::Move, 0, now);
      }
      return 0;
    case kCommandSaveParameters:
      // Copies only the parameters, whose keys the constructor put into saved_. Other stored
      // values are not part of what is saved.
      for (auto& [key, value] : saved_) value = stored_[key];
      return 0;
    case kCommandFree:
      // Has to come before the target is set, so that the command no longer leads the motor when
      // the holding torque goes.
      if (Dynamic()) PlaceDynamic(now);
      StopOrder();
      target_ = position_;
      free_ = true;
      held_ = false;
      return 0;
    case kCommandHold:
      if (Dynamic()) {
        dynamics_.Halt();
        order_ = Order::None;
        stopAt_.reset();
        // Read after Halt, because halting is what decides where the command stands.
        target_ = dynamics_.CommandStand();
      } else {
        StopOrder();
        target_ = position_;
      }
      free_ = false;
      held_ = true;
      return 0;
    case kCommandSetZero:
      if (Dynamic()) PlaceDynamic(now);
      StopOrder();
      // Moves the reporting origin, not the axis: position_ and the switches stay where they are,
      // while the reported position becomes 0. A hold stays in force.
      shift_ = position_;
      target_ = position_;
      return 0;
    case kCommandJogAway: case kCommandJogToward:
    case kCommandSeekAway: case kCommandSeekToward:
      // The reply is still a success, so the sender learns of it only by reading the status word.
      if (free_) return 0;  // a free motor cannot run; the order is ignored
      held_ = false;
      StartOrder(word == kCommandJogAway || word == kCommandJogToward ? Order::Jog : Order::Seek,
                 word == kCommandJogAway || word == kCommandSeekAway ? -1 : +1, now);
      return 0;
    default:
      return kIllegalDataValue;
  }
}

Drive::Reply Drive::Execute(const Pdu& pdu, double now) {
  Advance(now);
  Reply reply;
  switch (pdu.function) {
    case 3: case 4: {
      // The function code picks the table: 3 reads and 16 writes the long one, 4 reads and 6
      // writes the word one.
      const Table table = pdu.function == 3 ? Table::Long : Table::Word;
      if (pdu.count < 1 || pdu.count > kMaxReadCount) return {kIllegalDataValue, {}};
      // The 32-bit counter keeps a request at the end of the address space from wrapping: register
      // 0xFFFF with count 2 reaches 0x10000 and is refused. One unknown register refuses the whole
      // read.
      for (std::uint32_t r = pdu.reg; r < std::uint32_t{pdu.reg} + pdu.count; ++r) {
        const auto v = r > 0xFFFF ? std::nullopt : Read(table, static_cast<std::uint16_t>(r));
        if (!v) return {kIllegalDataAddress, {}};
        reply.words.push_back(*v);
      }
      return reply;
    }
    case 6:
      // Word register 0 is not stored: its value is a command, carried out once.
      if (pdu.reg == 0x0000) {
        reply.exception = Command(pdu.values.at(0), now);
      } else {
        reply.exception = WriteRegisters(Table::Word, pdu.reg, pdu.values, now);
      }
      break;
    case 16:
      // The byte count must agree with the register count at two bytes each, so 3 registers need
      // 6.
      if (pdu.count < 1 || pdu.count > kMaxWriteCount || pdu.byteCount != 2 * pdu.count ||
          pdu.values.size() != pdu.count)
        return {kIllegalDataValue, {}};
      reply.exception = WriteRegisters(Table::Long, pdu.reg, pdu.values, now);
      break;
    default:
      return {kIllegalFunction, {}};
  }
  // Speed, target, polarity and filter writes reach a running order only through this call.
  Replan(now, false);
  return reply;
}

// ---------------------------------------------------------------- control

void Drive::SetLayout(const Layout& layout, double now) {
  // Motion up to now is played out against the old switch positions before they move; otherwise
  // the axis might be stopped in the past by a switch that was not there yet.
  Advance(now);
  layout_ = layout;
  Replan(now, false);
}

void Drive::SetSensorMode(Sensor sensor, SensorMode mode, double now) {
  Advance(now);
  modes_[SensorIndex(sensor)] = mode;
  Replan(now, false);
}

void Drive::SetPosition(std::int32_t position, double now) {
  Advance(now);
  order_ = Order::None;
  // Dropping the hold keeps a later enable from starting a move.
  held_ = false;
  position_ = position;
  shift_ = 0;
  target_ = position;
  if (Dynamic()) PlaceDynamic(now);
}

void Drive::SetKeepsOriginPolarityBit(bool keeps, double now) {
  Advance(now);
  keepsOriginBit_ = keeps;
}

// Sets a register from the simulator's side: it ignores whether the register is writable over the
// bus, leaves the origin polarity bit as given, and does nothing for an unknown register.
void Drive::SetRegister(Table table, std::uint16_t reg, std::uint16_t value, double now) {
  Advance(now);
  const Quantity* q = FindQuantity(table, reg);
  if (q == nullptr) return;
  if (q->kind == Kind::Live) {
    std::array<std::uint16_t, 4> w = LiveWords(q->id);
    w[reg - q->first] = value;
    SetLive(q->id, w, now);
  } else {
    stored_[Key(table, reg)] = value;
    // Goes into the saved copy as well, so the value outlasts a Restart without a save command.
    if (q->kind == Kind::Parameter) saved_[Key(table, reg)] = value;
  }
  Replan(now, false);
}

void Drive::SetTotals(std::uint32_t seconds, std::uint64_t travel, double now) {
  Advance(now);
  runSeconds_ = seconds;
  travel_ = travel;
}

void Drive::Restart(double now) {
  Advance(now);
  if (Dynamic()) PlaceDynamic(now);
  StopOrder();
  // Parameters written over the bus but not saved are lost here. shift_ is not touched, so the
  // reported position stays the same.
  for (const auto& [key, value] : saved_) stored_[key] = value;
  target_ = position_;
  held_ = false;
  // Depends on the control word just restored, so it has to come after the loop.
  free_ = (Stored(Id::ControlWord) & kControlInitiallyFree) != 0;
}

// ---------------------------------------------------------------- inspection

std::uint16_t Drive::Register(Table table, std::uint16_t reg, double now) {
  Advance(now);
  // An unknown register gives 0 here, where a bus read would give an exception.
  return Read(table, reg).value_or(0);
}

std::int32_t Drive::Position(double now) {
  Advance(now);
  return Reported(position_);
}

std::int32_t Drive::Target(double now) {
  Advance(now);
  return Reported(target_);
}

// The position without shift_, on the scale of the layout's switch positions; setting zero over
// the bus does not change it.
std::int64_t Drive::AxisPosition(double now) {
  Advance(now);
  return position_;
}

bool Drive::Moving(double now) {
  Advance(now);
  return !AtRest();
}

bool Drive::SensorActive(Sensor sensor, double now) {
  Advance(now);
  return ReadsActive(sensor);
}

}  // namespace sim::detail
