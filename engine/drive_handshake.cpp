#include "engine/drive_handshake.h"

#include "engine/form_view.h"
#include "engine/drive_session.h"
#include "numeric/number_format.h"
#include "protocol/drive_scaling.h"

namespace engine {

namespace {

using protocol::Result;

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
    boxes.pulsesPerRev = BoxFigure::NumberOrEmpty(pulsesPerRev);
  }
  if (r.pulseLength) {
    const double length = *r.pulseLength;
    f.pulseLength = length;
    boxes.pulseLength = BoxFigure::Number(length);
    std::optional<double> steps;
    if (pulsesPerRev && *pulsesPerRev == 0 && length > 0) {
      // 0 pulses per revolution over a real pulse length is 0; the motion
      // panel takes a figure of 0 for "nothing to compute with".
      steps = 0.0;
    } else if (pulsesPerRev) {
      steps = protocol::StepsPerRevolution(*pulsesPerRev, length);
    }
    boxes.stepsPerRev = BoxFigure::NumberOrEmpty(steps);
  }
  if (r.inputBandwidth) boxes.inputBandwidth = BoxFigure::Number(*r.inputBandwidth);

  if (r.keepsPolarity) f.polarityListsShown = *r.keepsPolarity;
  if (r.polarity) {
    f.originContact = protocol::OriginContact(*r.polarity);
    f.limitsContact = protocol::LimitsContact(*r.polarity);
  }

  f.driveCurrentMax = r.currentMax;
  f.driveCurrentMin = r.currentMin;
  if (r.driveCurrent) boxes.driveCurrentAmps = BoxFigure::Number(protocol::CurrentAmps(*r.driveCurrent));
  if (r.currentReduction) boxes.currentReduction = BoxFigure::Number(*r.currentReduction);
  if (r.reductionWait) boxes.reductionWait = BoxFigure::Number(*r.reductionWait);

  // rpm of a raw speed; empty when the speed factor or the pulses per
  // revolution cannot take part in a conversion.
  const auto rpm = [&](std::int32_t raw) -> std::optional<double> {
    if (!factor || !pulsesPerRev) return std::nullopt;
    return protocol::RawToRpm(raw, *factor, *pulsesPerRev);
  };
  if (r.runSpeed) {
    const std::optional<double> run = rpm(*r.runSpeed);
    f.runSpeedRpm = run.value_or(0);
    boxes.runSpeedRpm = BoxFigure::NumberOrEmpty(run);
  }
  if (r.homingSpeed) {
    const std::optional<double> homing = rpm(*r.homingSpeed);
    const std::optional<std::int32_t> whole = homing ? numeric::RoundToInt32(*homing) : std::nullopt;
    f.homingSpeedRpm = whole.value_or(0);
    boxes.homingSpeedRpm = BoxFigure::NumberOrEmpty(whole);
  }
  if (r.startSpeed) boxes.startSpeedRpm = BoxFigure::NumberOrEmpty(rpm(*r.startSpeed));

  if (r.speedFilter) boxes.speedFilter = BoxFigure::Number(*r.speedFilter);
  if (r.homingFilter) {
    f.homingFilter = *r.homingFilter;
    boxes.homingFilter = BoxFigure::Number(*r.homingFilter);
  }
  // The boxes show the readings as they come (pulses, ms); the shared limits
  // are those same numbers, so the trend judges a motion by what the operator sees.
  f.deviationAlarm = r.deviationAlarm;
  f.inPositionWindow = r.inPositionDeviation;
  f.inPositionTimeMs = r.inPositionTime;
  if (r.deviationAlarm) boxes.deviationAlarm = BoxFigure::Number(*r.deviationAlarm);
  if (r.inPositionDeviation) boxes.inPositionDeviation = BoxFigure::Number(*r.inPositionDeviation);
  if (r.inPositionTime) boxes.inPositionTime = BoxFigure::Number(*r.inPositionTime);
  // A reading outside the sensor's range is not a temperature: the box keeps what it showed.
  if (r.cpuTemperature && *r.cpuTemperature >= kCoolestCpu && *r.cpuTemperature <= kHottestCpu) {
    boxes.cpuTemperature = BoxFigure::Number(*r.cpuTemperature);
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

template <typename T>
bool DriveHandshake::MayFail(ReadOperation<T> operation, std::optional<T>& reading) {
  T value{};
  const std::optional<Result> code = TryRead(operation, value);
  if (!code) return false;
  if (*code == protocol::kOk) {
    reading = value;
    Publish();
  }
  return true;
}

template <typename T>
bool DriveHandshake::Required(int number, ReadOperation<T> operation, std::optional<T>& reading,
                              void (*reset)()) {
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

void DriveHandshake::Publish() {
  figures_ = ComputeHandshakeFigures(readings_);
  PublishHandshakeFigures(figures_);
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
  Publish();  // no identification yet: DeviceVariant is unknown
  // Never fatal: a drive that cannot be identified is of no known variant.
  const bool completed =
      MayFail(protocol::ReadDeviceId, readings_.deviceId) &&
      Required(1, protocol::ReadSpeedFactor, readings_.speedFactor) &&
      Required(2, protocol::ReadResolutionFactor, readings_.resolutionFactor) &&
      Required(3, protocol::ReadResolutionBase, readings_.resolutionBase, [] { Session().PulsesPerRev = 0; }) &&
      Required(4, protocol::ReadPulseLength, readings_.pulseLength, [] { Session().PulseLength = 0; }) &&
      Required(5, protocol::ReadInputBandwidth, readings_.inputBandwidth) && ProbeSensorPolarity();
  return End(completed);
}

HandshakeStage DriveHandshake::ReadParameters() {
  HandshakeReadings& r = readings_;
  bool completed =
      Required(6, protocol::ReadCurrentMax, r.currentMax) &&
      Required(7, protocol::ReadCurrentMin, r.currentMin) &&
      Required(8, protocol::ReadDriveCurrent, r.driveCurrent) &&
      // The current reduction may fail without consequence: its box keeps what it showed.
      MayFail(protocol::ReadCurrentReduction, r.currentReduction) &&
      Required(9, protocol::ReadReductionWait, r.reductionWait) &&
      Required(10, protocol::ReadRunSpeed, r.runSpeed, [] { Session().RunSpeedRpm = 0; }) &&
      Required(11, protocol::ReadHomingSpeed, r.homingSpeed, [] { Session().HomingSpeedRpm = 0; }) &&
      Required(12, protocol::ReadStartSpeed, r.startSpeed) &&
      Required(13, protocol::ReadSpeedFilter, r.speedFilter) &&
      Required(14, protocol::ReadHomingFilter, r.homingFilter, [] { Session().HomingFilter = 0; }) &&
      Required(15, protocol::ReadDeviationAlarm, r.deviationAlarm) &&
      Required(16, protocol::ReadInPositionDeviation, r.inPositionDeviation) &&
      Required(17, protocol::ReadInPositionTime, r.inPositionTime) &&
      Required(18, protocol::ReadCpuTemperature, r.cpuTemperature) &&
      Required(19, protocol::ReadStatusWord, r.statusWord);
  if (!completed) return End(false);
  SetMotorEnabled(*figures_.motorEnabled);
  completed = Required(20, protocol::ReadControlWord, r.controlWord);
  return End(completed);
}

}  // namespace engine
