#pragma once
// The drive side of the connection handshake: reads the selected drive's
// identity and parameters with their retries, probes whether it keeps a sensor
// polarity, publishes the shared values (SpeedFactor, PulsesPerRev, ...) as
// each comes, and tells its caller what the boxes and lists are to show. The
// window runs it in two stages, showing each stage's figures before it goes on:
// the operator's message about an unreadable sensor polarity comes between them.
//
// ComputeHandshakeFigures is the pure part: it turns the readings into the
// shared values and the boxes' figures. Test fixtures that load the simulated
// drive's registers directly go through it as well.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "engine/parameter_table.h"
#include "protocol/drive_bits.h"
#include "protocol/drive_protocol.h"

namespace engine {

// One exchange with the port and axis of its moment.
using HandshakeExchange = std::function<protocol::Result(serial::Handle, protocol::Slave)>;
// The caller's retry loop: up to `tries` tries of the exchange, a pause of
// `pauseMs` after each failed one (none when 0); the last try's result, or
// nullopt when the caller began to close during a pause: then nothing more may
// be sent and the handshake ends at once.
using HandshakeTries =
    std::function<std::optional<protocol::Result>(int tries, std::int32_t pauseMs, const HandshakeExchange&)>;

// What the drive answered, in the handshake's units; empty when the read did
// not succeed or the handshake ended before it.
struct HandshakeReadings {
  std::optional<double> deviceId;
  std::optional<std::int32_t> speedFactor;
  std::optional<std::int32_t> resolutionFactor;
  std::optional<double> resolutionBase;
  // The table's parameters as read, by id (raw speeds, 0.01 A; the word
  // registers' whole numbers are exact here). A figure formed from other
  // registers stays empty.
  std::array<std::optional<double>, kParameterCount> parameters{};
  // Whether the drive keeps a sensor polarity, once the probe has ended; the
  // field as read after the probe (only when it keeps one); and whether the
  // setting could not be read: the probe's read-back or that last read failed
  // for good.
  std::optional<bool> keepsPolarity;
  std::optional<std::int32_t> polarity;
  bool polarityUnreadable = false;
  std::optional<std::int32_t> currentMax;
  std::optional<std::int32_t> currentMin;
  std::optional<std::int32_t> statusWord;
  std::optional<std::int32_t> controlWord;  // as the drive holds it

  std::optional<double>& operator[](ParameterId id) {
    return parameters[static_cast<std::size_t>(id)];
  }
  const std::optional<double>& operator[](ParameterId id) const {
    return parameters[static_cast<std::size_t>(id)];
  }
};

// What one box shows after the handshake: unchanged (its reading did not
// come, or is no figure the box shows), emptied with its unit hidden (no
// conversion can give its figure), or a number with its unit shown.
struct BoxFigure {
  enum class Kind { kKeep, kEmpty, kNumber };
  Kind kind = Kind::kKeep;
  double number = 0;

  static BoxFigure Number(double value) { return {Kind::kNumber, value}; }
  // A number, or kEmpty when there is none.
  static BoxFigure NumberOrEmpty(std::optional<double> value) {
    return value ? Number(*value) : BoxFigure{Kind::kEmpty, 0};
  }
  friend bool operator==(const BoxFigure&, const BoxFigure&) = default;
};

// The figures the parameters' boxes show, by parameter, in the table's
// units and scalings (the homing speed in whole rpm).
struct HandshakeBoxes {
  std::array<BoxFigure, kParameterCount> figures{};

  BoxFigure& operator[](ParameterId id) { return figures[static_cast<std::size_t>(id)]; }
  const BoxFigure& operator[](ParameterId id) const {
    return figures[static_cast<std::size_t>(id)];
  }
};

// The speed factor is a 16-bit signed quantity, and factor x 60000 is formed
// as a 32-bit product: up to 32767 both hold.
inline constexpr std::int32_t kLargestSpeedFactor = 32767;
// The pulses per revolution are taken as a 32-bit whole number wherever they
// are used (speed conversions, range checks of the parameter panel).
inline constexpr double kLargestPulsesPerRev = 2147483647.0;
// The CPU sensor's range; a reading outside it is not a temperature.
inline constexpr std::int32_t kCoolestCpu = -40;
inline constexpr std::int32_t kHottestCpu = 125;

// What the handshake makes of its readings. The shared values are empty until
// the readings they come from are there; a 0 among them means "none that a
// conversion can use", as the engine knows it.
struct HandshakeFigures {
  std::int32_t deviceVariant = protocol::kVariantUnknown;
  std::optional<std::int32_t> speedFactor;  // 0 above kLargestSpeedFactor
  std::optional<double> pulsesPerRev;       // 0 above kLargestPulsesPerRev
  std::optional<double> pulseLength;
  std::optional<double> runSpeedRpm;          // 0 when no conversion gives it
  std::optional<std::int32_t> homingSpeedRpm;  // whole rpm (halves to even); 0 likewise
  std::optional<std::int32_t> homingFilter;
  std::optional<std::int32_t> driveCurrentMax;
  std::optional<std::int32_t> driveCurrentMin;
  // The positioning limits, the numbers their boxes show: pulses and ms.
  std::optional<double> deviationAlarm;
  std::optional<double> inPositionWindow;
  std::optional<std::int32_t> inPositionTimeMs;
  std::optional<bool> motorEnabled;

  HandshakeBoxes boxes;
  // The sensor polarity lists: shown once the probe found the setting kept;
  // each sensor's contact once the field was read (kUnknown: the list keeps its choice).
  std::optional<bool> polarityListsShown;
  std::optional<protocol::Contact> originContact;
  std::optional<protocol::Contact> limitsContact;
  std::optional<protocol::ControlFlags> control;
};

HandshakeFigures ComputeHandshakeFigures(const HandshakeReadings& readings);

// Stores every shared value that figures hold (DeviceVariant always). The
// motor state is left out: it goes with the enable button's caption through
// SetMotorEnabled.
void PublishHandshakeFigures(const HandshakeFigures& figures);

// A read the handshake cannot do without failed at every try: its number in
// the operator's message (1 to 20) and the last try's result.
struct HandshakeFailure {
  int number = 0;
  protocol::Result code = protocol::kNoAnswer;
};

enum class HandshakeStage { kDone, kFailed, kClosing };

// One run. Its reads go through the caller's tries; runs on the caller's
// thread without the bus lock (no other thread may run meanwhile). A failed
// required read resets the shared value that must not keep an earlier drive's
// figure (pulses per revolution, pulse length, run and homing speed, homing
// filter) and ends the run.
class DriveHandshake {
 public:
  explicit DriveHandshake(HandshakeTries tries) : tries_(std::move(tries)) {}

  // DeviceVariant reset, the identification (never fatal), reads 1 to 5 (the
  // scalings and the input bandwidth) and the sensor polarity probe (never
  // fatal: see readings().polarityUnreadable).
  HandshakeStage ReadScalings();
  // Reads 6 to 20: currents, speeds, filters, positioning, CPU temperature,
  // the status word (published at once as the motor state) and the control
  // word. Only after ReadScalings ended kDone.
  HandshakeStage ReadParameters();

  const HandshakeReadings& readings() const { return readings_; }
  const HandshakeFigures& figures() const { return figures_; }
  const std::optional<HandshakeFailure>& failure() const { return failure_; }

 private:
  template <typename T>
  using ReadOperation = protocol::Result (*)(serial::Handle, protocol::Slave, T&);

  // nullopt: the caller is closing.
  template <typename T>
  std::optional<protocol::Result> TryRead(ReadOperation<T> operation, T& value);
  // A read the run survives failing. False: the caller is closing.
  template <typename T, typename Reading>
  bool MayFail(ReadOperation<T> operation, std::optional<Reading>& reading);
  // A read the run cannot do without. False: it failed for good (failure_
  // set, `reset` applied) or the caller is closing (closing_ set).
  template <typename T, typename Reading>
  bool Required(int number, ReadOperation<T> operation, std::optional<Reading>& reading,
                void (*reset)() = nullptr);
  // The table's reads of a stage in their order, the required ones numbered
  // on from `number` (which ends at the last number given). False as Required.
  bool ReadTable(HandshakeShows stage, int& number);
  bool ProbeSensorPolarity();
  void WriteSensorConfig(double value);
  // Computes the figures from the readings so far and publishes them.
  void Publish();
  HandshakeStage End(bool completed) const;

  HandshakeTries tries_;
  HandshakeReadings readings_;
  HandshakeFigures figures_;
  std::optional<HandshakeFailure> failure_;
  bool closing_ = false;
};

}  // namespace engine
