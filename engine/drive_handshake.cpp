#include "engine/drive_handshake.h"

#include <algorithm>
#include <vector>

#include "engine/form_view.h"
#include "engine/drive_session.h"
#include "engine/parameters_in_effect.h"
#include "numeric/number_format.h"
#include "protocol/drive_scaling.h"

namespace engine {

namespace {

using protocol::Result;
using P = ParameterId;

constexpr int kReadTries = 10;
constexpr std::int32_t kReadPauseMs = 5;
// The sensor probe's writes are retried at once: a lost write costs one
// answer time-out, and a write that never gets through is simply ignored.
constexpr int kWriteTries = 11;
constexpr std::int32_t kWritePauseMs = 0;

}  // namespace

HandshakeFigures ComputeHandshakeFigures(const HandshakeReadings& r) {
  HandshakeFigures f;
  HandshakeBoxes& boxes = f.boxes;
  if (r.deviceId) f.deviceVariant = protocol::DeviceVariantOf(*r.deviceId);

  // The figures the speed conversions use; empty when no conversion can use them.
  std::optional<std::int32_t> factor;
  if (r.speedFactor) {
    if (*r.speedFactor <= kLargestSpeedFactor) factor = *r.speedFactor;
    f.speedFactor = factor.value_or(0);
  }
  std::optional<double> pulsesPerRev;
  if (r.resolutionFactor && r.resolutionBase) {
    const double pulses = protocol::PulsesPerRevolution(*r.resolutionBase, *r.resolutionFactor);
    if (pulses <= kLargestPulsesPerRev) pulsesPerRev = pulses;
    // The box and PulsesPerRev stay one number; 0 and empty mean "unknown"
    // to the polling thread, the homing and the parameter checks alike.
    f.pulsesPerRev = pulsesPerRev.value_or(0);
    boxes[P::kPulsesPerRev] = BoxFigure::NumberOrEmpty(pulsesPerRev);
  }
  if (const std::optional<double>& length = r[P::kPulseLength]) {
    f.pulseLength = *length;
    std::optional<double> steps;
    if (pulsesPerRev && *pulsesPerRev == 0 && *length > 0) {
      // 0 pulses per revolution over a real pulse length is 0; the motion
      // panel takes a figure of 0 for "nothing to compute with".
      steps = 0.0;
    } else if (pulsesPerRev) {
      steps = protocol::StepsPerRevolution(*pulsesPerRev, *length);
    }
    boxes[P::kStepsPerRev] = BoxFigure::NumberOrEmpty(steps);
  }

  if (r.keepsPolarity) f.polarityListsShown = *r.keepsPolarity;
  if (r.polarity) {
    f.originContact = protocol::OriginContact(*r.polarity);
    f.limitsContact = protocol::LimitsContact(*r.polarity);
  }

  f.driveCurrentMax = r.currentMax;
  f.driveCurrentMin = r.currentMin;

  // rpm of a raw speed; empty when the speed factor or the pulses per
  // revolution cannot take part in a conversion.
  const auto rpm = [&](double raw) -> std::optional<double> {
    if (!factor || !pulsesPerRev) return std::nullopt;
    return protocol::RawToRpm(raw, *factor, *pulsesPerRev);
  };
  // Halves to even.
  const auto wholeRpm = [&](double raw) -> std::optional<std::int32_t> {
    const std::optional<double> value = rpm(raw);
    return value ? numeric::RoundToInt32(*value) : std::nullopt;
  };
  for (const Parameter& parameter : Parameters()) {
    const std::optional<double>& reading = r[parameter.id];
    if (!reading) continue;
    BoxFigure& box = boxes[parameter.id];
    switch (parameter.scaling) {
      case Scaling::kNone:
        box = BoxFigure::Number(*reading);
        break;
      case Scaling::kCentiamps:
        box = BoxFigure::Number(protocol::CurrentAmps(static_cast<std::int32_t>(*reading)));
        break;
      case Scaling::kSpeed:
        box = BoxFigure::NumberOrEmpty(rpm(*reading));
        break;
      case Scaling::kWholeSpeed:
        box = BoxFigure::NumberOrEmpty(wholeRpm(*reading));
        break;
      case Scaling::kSensorCelsius:
        // A reading outside the sensor's range is not a temperature: the box keeps what it showed.
        if (*reading >= kCoolestCpu && *reading <= kHottestCpu) box = BoxFigure::Number(*reading);
        break;
      case Scaling::kPulsesPerRev:
      case Scaling::kStepsPerRev:
        break;  // formed above
    }
  }

  // The figures the threads share; 0 where no conversion gives one.
  if (const std::optional<double>& run = r[P::kRunSpeed]) f.runSpeedRpm = rpm(*run).value_or(0);
  if (const std::optional<double>& homing = r[P::kHomingSpeed]) {
    f.homingSpeedRpm = wholeRpm(*homing).value_or(0);
  }
  if (const std::optional<double>& filter = r[P::kHomingFilter]) {
    f.homingFilter = static_cast<std::int32_t>(*filter);
  }
  // The boxes show the readings as they come (pulses, ms); the shared limits
  // are those same numbers, so the trend judges a motion by what the operator sees.
  f.deviationAlarm = r[P::kDeviationAlarm];
  f.inPositionWindow = r[P::kInPositionDeviation];
  if (const std::optional<double>& time = r[P::kInPositionTime]) {
    f.inPositionTimeMs = static_cast<std::int32_t>(*time);
  }

  if (r.statusWord) f.motorEnabled = !protocol::BitSet(*r.statusWord, protocol::kStatusMotorFreeBit);
  if (r.controlWord) f.control = protocol::DecodeControlWord(*r.controlWord);
  return f;
}

void PublishHandshakeFigures(const HandshakeFigures& f) {
  Session().DeviceVariant = f.deviceVariant;
  if (f.speedFactor) Session().SpeedFactor = *f.speedFactor;
  if (f.pulsesPerRev) Session().PulsesPerRev = *f.pulsesPerRev;
  if (f.pulseLength) Session().PulseLength = *f.pulseLength;
  if (f.runSpeedRpm) Session().RunSpeedRpm = *f.runSpeedRpm;
  if (f.homingSpeedRpm) Session().HomingSpeedRpm = *f.homingSpeedRpm;
  if (f.homingFilter) Session().HomingFilter = *f.homingFilter;
  if (f.driveCurrentMax) Session().DriveCurrentMax = *f.driveCurrentMax;
  if (f.driveCurrentMin) Session().DriveCurrentMin = *f.driveCurrentMin;
  if (f.deviationAlarm) Session().DeviationAlarmPulses = *f.deviationAlarm;
  if (f.inPositionWindow) Session().InPositionWindowPulses = *f.inPositionWindow;
  if (f.inPositionTimeMs) Session().InPositionTimeMs = *f.inPositionTimeMs;
}

template <typename T>
std::optional<Result> DriveHandshake::TryRead(ReadOperation<T> operation, T& value) {
  // Each try with the port and axis of its moment, a 5 ms wait after every
  // failed one, the tenth included.
  const std::optional<Result> code = tries_(
      kReadTries, kReadPauseMs,
      [&](serial::Handle handle, protocol::Slave slave) { return operation(handle, slave, value); });
  if (!code) closing_ = true;
  return code;
}

template <typename T, typename Reading>
bool DriveHandshake::MayFail(ReadOperation<T> operation, std::optional<Reading>& reading) {
  T value{};
  const std::optional<Result> code = TryRead(operation, value);
  if (!code) return false;
  if (*code == protocol::kOk) {
    reading = value;
    Publish();
  }
  return true;
}

template <typename T, typename Reading>
bool DriveHandshake::Required(int number, ReadOperation<T> operation,
                              std::optional<Reading>& reading, void (*reset)()) {
  T value{};
  const std::optional<Result> code = TryRead(operation, value);
  if (!code) return false;
  if (*code != protocol::kOk) {
    if (reset) reset();
    failure_ = HandshakeFailure{number, *code};
    return false;
  }
  reading = value;
  Publish();
  return true;
}

bool DriveHandshake::ReadTable(HandshakeShows stage, int& number) {
  std::vector<const Parameter*> reads;
  for (const Parameter& parameter : Parameters()) {
    if (parameter.stage == stage && parameter.read.order > 0) reads.push_back(&parameter);
  }
  std::sort(reads.begin(), reads.end(),
            [](const Parameter* a, const Parameter* b) { return a->read.order < b->read.order; });
  for (const Parameter* parameter : reads) {
    std::optional<double>& reading = readings_[parameter->id];
    bool goesOn = false;
    const bool word = parameter->width == Width::kWord;
    if (!parameter->read.required) {
      goesOn = word ? MayFail(parameter->readWord, reading) : MayFail(parameter->readLong, reading);
    } else {
      ++number;
      goesOn = word ? Required(number, parameter->readWord, reading, parameter->read.reset)
                    : Required(number, parameter->readLong, reading, parameter->read.reset);
    }
    if (!goesOn) return false;
  }
  return true;
}

void DriveHandshake::Publish() {
  figures_ = ComputeHandshakeFigures(readings_);
  PublishHandshakeFigures(figures_);
  RecordParametersInEffect(Session().CurrentAxis.load(), figures_.boxes);
}

void DriveHandshake::WriteSensorConfig(double value) {
  // Tried without pause, so never cut short; a write that still fails is let go.
  (void)tries_(kWriteTries, kWritePauseMs, [value](serial::Handle handle, protocol::Slave slave) {
    return protocol::WriteSensorConfig(handle, slave, value);
  });
}

HandshakeStage DriveHandshake::End(bool completed) const {
  if (completed) return HandshakeStage::kDone;
  return closing_ ? HandshakeStage::kClosing : HandshakeStage::kFailed;
}

// A drive whose field holds none of the polarity bits may not keep the
// setting: the origin's bit is written and read back, then 0 restored.
bool DriveHandshake::ProbeSensorPolarity() {
  bool kept = false;
  std::int32_t field = 0;
  std::optional<Result> code = TryRead(protocol::ReadSensorConfig, field);
  if (!code) return false;
  if (*code == protocol::kOk) {
    if (protocol::HoldsNoPolarityBits(field)) {
      WriteSensorConfig(protocol::kOriginClosedWord);
      code = TryRead(protocol::ReadSensorConfig, field);
      if (!code) return false;
      if (*code != protocol::kOk) {
        // The drive may hold the probe's bit now, an inverted origin that the
        // next save would store: it is written back as after a kept probe, and
        // the operator learns that the setting could not be read.
        WriteSensorConfig(0);
        readings_.polarityUnreadable = true;
      } else if (protocol::OriginContact(field) == protocol::Contact::kNormallyClosed) {
        kept = true;
        WriteSensorConfig(0);
      }
    } else {
      kept = true;
    }
  }
  readings_.keepsPolarity = kept;
  Publish();
  if (!kept) return true;

  code = TryRead(protocol::ReadSensorConfig, field);
  if (!code) return false;
  if (*code == protocol::kOk) {
    readings_.polarity = field;
  } else {
    readings_.polarityUnreadable = true;
  }
  Publish();
  return true;
}

HandshakeStage DriveHandshake::ReadScalings() {
  ForgetParametersInEffect(Session().CurrentAxis.load());
  Publish();  // no identification yet: DeviceVariant is unknown
  int number = 3;  // the table's reads come after the resolution's
  // Never fatal: a drive that cannot be identified is of no known variant.
  const bool completed = MayFail(protocol::ReadDeviceId, readings_.deviceId) &&
                         Required(1, protocol::ReadSpeedFactor, readings_.speedFactor) &&
                         Required(2, protocol::ReadResolutionFactor, readings_.resolutionFactor) &&
                         Required(3, protocol::ReadResolutionBase, readings_.resolutionBase,
                                  [] { Session().PulsesPerRev = 0; }) &&
                         ReadTable(HandshakeShows::kScalings, number) && ProbeSensorPolarity();
  return End(completed);
}

HandshakeStage DriveHandshake::ReadParameters() {
  HandshakeReadings& r = readings_;
  int number = 7;  // the table's reads come after the current limits
  bool completed = Required(6, protocol::ReadCurrentMax, r.currentMax) &&
                   Required(7, protocol::ReadCurrentMin, r.currentMin) &&
                   ReadTable(HandshakeShows::kParameters, number) &&
                   Required(number + 1, protocol::ReadStatusWord, r.statusWord);
  if (!completed) return End(false);
  SetMotorEnabled(*figures_.motorEnabled);
  completed = Required(number + 2, protocol::ReadControlWord, r.controlWord);
  return End(completed);
}

}  // namespace engine
