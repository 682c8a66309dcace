#include "engine/polling_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/axis_motion.h"
#include "engine/bit_string.h"
#include "engine/bus_queue.h"
#include "engine/form_view.h"
#include "engine/poll_record.h"
#include "engine/drive_session.h"
#include "engine/trend_feed.h"
#include "engine/wait.h"
#include "numeric/number_format.h"
#include "protocol/drive_bits.h"
#include "protocol/drive_protocol.h"

namespace engine {
namespace {

using protocol::kNoAnswer;
using protocol::kNoPort;
using protocol::kOk;
using protocol::Result;
using Clock = std::chrono::steady_clock;

// A read on a live line waits for its answer: at the least the 2 ms that end a
// read after its last byte, and 2 + 2 x n ms when nothing comes. One that fails
// sooner could not wait at all: the device has gone or the port is closed.
constexpr Clock::duration kInstantFailure = std::chrono::milliseconds(1);

struct ErrorTextEntry {
  std::int32_t code;
  std::string_view text;
};

// What the error box shows for each code the drive reports.
constexpr ErrorTextEntry kErrorTextTable[] = {
    {0, "驱动器正常"},
    {257, "驱动器内部固件程序紊乱"},
    {258, "驱动器内部固件看门狗溢出"},
    {259, "驱动器内部校准错误"},
    {260, "驱动器内部驱动电压欠压"},
    {261, "驱动器内部驱动电压过压"},
    {262, "驱动器内部CPU自检错"},
    {263, "驱动器内部主板自检错"},
    {264, "驱动器内部型号自检错"},
    {265, "驱动器内部硬件自检错"},
    {266, "驱动器内部固件自检错"},
    {267, "驱动器内部执行超时"},
    {268, "驱动器内部运算超时"},
    {278, "驱动器内部记忆数据丢失"},
    {513, "供电电压欠压"},
    {514, "供电电压过压"},
    {515, "驱动器低温报警"},
    {516, "驱动器高温报警"},
    {521, "电机错相"},
    {527, "电机开路"},
    {529, "电机A相开路"},
    {530, "电机B相开路"},
    {534, "电机制动超时"},
    {535, "位差超限"},
    {536, "位差超时"},
    {769, "电机短路"},
    {770, "电机启动时短路"},
    {771, "电机检查错相时短路"},
    {783, "电机过流"},
    {1041, "电机编码器错"},
    {1042, "正向堵转"},
    {1043, "反向堵转"},
};
constexpr std::string_view kUnknownErrorPrefix = "错误码：";

// Input bits of the port word that the port-state text names, lowest first.
// Bits 12 and 13 (PSL, PSH) are left out: nothing in the tool reads them and
// the operator has always seen the text end at BRK.
struct NamedBit {
  int bit;
  std::string_view name;
};
constexpr NamedBit kNamedPortBits[] = {
    {protocol::kPortStepBit, "Step"},  {protocol::kPortDirBit, "Dir"},
    {protocol::kPortFreeBit, "Free"},  {protocol::kPortZeroBit, "Zero"},
    {protocol::kPortReadyBit, "Ready"}, {protocol::kPortInPositionBit, "INP"},
    {protocol::kPortBrakeBit, "BRK"}};

constexpr std::int16_t kPortBytes = protocol::kPortWordBits / 8;

// The digit of `bit` in a ToBitString text, most significant first.
char PortDigit(const std::string& digits, int bit) {
  return digits[static_cast<std::size_t>(protocol::kPortWordBits - 1 - bit)];
}

bool PortBitSet(const std::string& digits, int bit) { return PortDigit(digits, bit) == '1'; }

protocol::Handle Port() { return Session().PortHandle.load(); }
protocol::Slave Axis() { return Session().CurrentAxis.load(); }

// Counts the answers of one cycle, and whether every read failed at once.
class CycleReads {
 public:
  bool Ok(Result result) {
    const Clock::time_point now = Clock::now();
    const bool ok = result == kOk;
    answered_ = answered_ || ok;
    // Nothing else runs between two reads of a cycle in which all failed, so
    // the time since the last one is this read's.
    const bool noWait = (result == kNoAnswer || result == kNoPort) && now - last_ < kInstantFailure;
    all_failed_at_once_ = all_failed_at_once_ && noWait;
    last_ = now;
    return ok;
  }
  bool answered() const { return answered_; }
  bool allFailedAtOnce() const { return all_failed_at_once_; }

  PollRecord record;

 private:
  bool answered_ = false;
  bool all_failed_at_once_ = true;
  Clock::time_point last_ = Clock::now();
};

struct Cycle {
  PollOutcome outcome = PollOutcome::kNoBus;
  Clock::time_point began{};   // when the cycle had the bus
  bool lineGone = false;       // every read failed without waiting
};

// A signed 32-bit position as decoded; anything else is not a position.
std::optional<std::int32_t> Pulses(double value) {
  if (value != std::trunc(value)) return std::nullopt;
  return numeric::RoundToInt32(value);
}

std::string TwoDigits(std::int64_t value) {
  std::string text = numeric::FormatInteger(value);
  if (text.size() < 2) text.insert(0, 1, '0');
  return text;
}

bool EndUnconfirmed(protocol::Slave axis) { return MotionOf(axis) == AxisMotion::kEndUnconfirmed; }

// One read of the cycle: its exchange, stamped in the record before and after.
template <class Exchange>
bool Read(CycleReads& reads, PollRead which, const Exchange& exchange) {
  ReadTiming& timing = reads.record.timing(which);
  timing.startUs = TrendNowUs();
  timing.answered = reads.Ok(exchange());
  timing.answeredUs = TrendNowUs();
  return timing.answered;
}

void ReadError(CycleReads& reads) {
  const protocol::Slave axis = Axis();
  std::int32_t code = 0;
  if (!Read(reads, PollRead::kError, [&] { return protocol::ReadErrorCode(Port(), axis, code); })) return;
  reads.record.errorCode = code;
  // While an end of motion of this axis is unconfirmed the box keeps saying
  // that the drive did not answer: the drive's own "no fault" must not hide
  // an axis that may run on.
  if (!EndUnconfirmed(axis)) reads.record.driveStatus = ErrorText(code);
  Session().DriveHealthy = code == 0;
}

using PulseRead = Result (*)(protocol::Handle, protocol::Slave, double&);

// A signed pulse count into its field and, where there is one, its shared value.
void ReadPulses(CycleReads& reads, PollRead which, PulseRead read, std::optional<std::int32_t>& field,
                std::atomic<std::int32_t>* last) {
  double value = 0;
  if (!Read(reads, which, [&] { return read(Port(), Axis(), value); })) return;
  const auto pulses = Pulses(value);
  if (!pulses) return;
  if (last != nullptr) *last = *pulses;
  field = *pulses;
}

void ReadPosition(CycleReads& reads) {
  ReadPulses(reads, PollRead::kPosition, protocol::ReadActualPosition, reads.record.position, &Session().LastPosition);
}

void ReadTarget(CycleReads& reads) {
  ReadPulses(reads, PollRead::kTarget, protocol::ReadTargetPosition, reads.record.target, &Session().LastTarget);
}

void ReadDeviation(CycleReads& reads) {
  ReadPulses(reads, PollRead::kDeviation, protocol::ReadPositionDeviation, reads.record.deviation, nullptr);
}

void ReadCurrent(CycleReads& reads) {
  std::int32_t raw = 0;
  if (!Read(reads, PollRead::kCurrent, [&] { return protocol::ReadActualCurrent(Port(), Axis(), raw); })) return;
  reads.record.currentAmps = protocol::CurrentAmps(raw);
}

void ReadSpeed(CycleReads& reads) {
  const protocol::Slave axis = Axis();
  double raw = 0;
  if (!Read(reads, PollRead::kSpeed, [&] { return protocol::ReadActualSpeed(Port(), axis, raw); })) return;
  // With pulses per revolution 0 (a failed read) the speed and travel boxes
  // keep what they show and polling goes on.
  reads.record.speedRpm = protocol::RawToRpm(raw, Session().SpeedFactor.load(), Session().PulsesPerRev.load());
  // A free motor may still be turned by hand: only an enabled motor that turns
  // counts as motion.
  const bool moving = Session().MotorEnabled.load() && raw != 0;
  reads.record.moving = moving;
  // The axis stands: a lost stop of this axis no longer leaves it running.
  SpeedRead(axis, raw != 0);
  Session().MotionBusy = moving;
  Session().MotionReadings.fetch_add(1);
}

void ReadTime(CycleReads& reads) {
  double seconds = 0;
  if (!Read(reads, PollRead::kTime, [&] { return protocol::ReadTotalTime(Port(), Axis(), seconds); })) return;
  reads.record.totalSeconds = seconds;
}

void ReadTravel(CycleReads& reads) {
  std::uint64_t pulses = 0;
  if (!Read(reads, PollRead::kTravel, [&] { return protocol::ReadTotalTravel(Port(), Axis(), pulses); })) return;
  reads.record.travelRevolutions = protocol::TravelRevolutions(pulses, Session().PulsesPerRev.load());
}

// After a move has ended on a limit, the drive's target still points past the
// limit; align it with the position, once per ended move. MoveEnded is taken
// before the exchanges, so a move that ends meanwhile is never lost.
void CorrectTargetOnLimit(CycleReads& reads) {
  if (!Session().MoveEnded.exchange(false)) return;
  ReadPosition(reads);
  const std::int32_t position = Session().LastPosition.load();
  if (position != Session().LastTarget.load()) {
    (void)protocol::WriteTargetPosition(Port(), Axis(), position);  // one try, by design
  }
}

void ReadPorts(CycleReads& reads) {
  std::int32_t value = 0;
  if (!Read(reads, PollRead::kPorts, [&] { return protocol::ReadIoPorts(Port(), Axis(), value); })) return;
  const PortInputs inputs = DecodePortInputs(value, Session().DeviceVariant.load());
  reads.record.sensors = inputs;
  reads.record.sensorLampsShown = Session().SensorLampsVisible.load();
  reads.record.ioPorts = value;

  Session().FarLimitActive = inputs.farLimit;
  if (inputs.farLimit) CorrectTargetOnLimit(reads);
  Session().NearLimitActive = inputs.nearLimit;
  if (inputs.nearLimit) CorrectTargetOnLimit(reads);
  Session().OriginActive = inputs.origin;
  Session().InPosition = ((value >> protocol::kPortInPositionBit) & 1) != 0;
}

// The cycle's findings to the window and the trend, once.
void Publish(const PollRecord& record) {
  View().ShowPoll(record);
  // A lost stop reported while the record was on its way must not be
  // overwritten by the drive's own text.
  if (record.driveStatus && EndUnconfirmed(record.axis)) View().SetText(Readout::DriveStatus, kNoAnswerText);
  FeedTrend(record);
}

}  // namespace

std::string ErrorText(std::int32_t code) {
  for (const ErrorTextEntry& entry : kErrorTextTable) {
    if (entry.code == code) return std::string(entry.text);
  }
  return std::string(kUnknownErrorPrefix) + numeric::FormatInteger(code);
}

std::string PortStateText(std::int32_t ioPorts) {
  const std::string digits = ToBitString(ioPorts, kPortBytes);
  std::string text;
  for (const NamedBit& named : kNamedPortBits) {
    text.append(named.name);
    text.push_back('=');
    text.push_back(PortDigit(digits, named.bit));
    text.append("  ");
  }
  return text;
}

PortInputs DecodePortInputs(std::int32_t ioPorts, std::int32_t deviceVariant) {
  const std::string digits = ToBitString(ioPorts, kPortBytes);
  return PortInputs{PortBitSet(digits, protocol::kPortFarLimitBit),
                    PortBitSet(digits, protocol::kPortNearLimitBit),
                    PortBitSet(digits, protocol::OriginPortBit(deviceVariant))};
}

std::string RunningTimeText(double seconds) {
  // Whole seconds, unsigned and wide enough for any count the drive can hold;
  // the cap only keeps a nonsense value from overflowing the conversion.
  constexpr double kCap = 1e15;
  std::int64_t s = 0;
  if (std::isfinite(seconds) && seconds > 0) {
    s = static_cast<std::int64_t>(std::floor(std::min(seconds, kCap)));
  }
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kMinute = 60;
  std::string text;
  if (const std::int64_t days = s / kDay; days != 0) {
    text = numeric::FormatInteger(days) + "天";
  }
  text += TwoDigits(s % kDay / kHour) + ":" + TwoDigits(s % kHour / kMinute) + ":" +
          TwoDigits(s % kMinute);
  return text;
}

namespace {

Cycle RunCycle() {
  const auto lock = LockBus();
  if (!lock.owns_lock()) return {};
  Cycle cycle;
  cycle.began = Clock::now();
  CycleReads reads;
  reads.record.axis = Axis();
  ReadError(reads);
  ReadPosition(reads);
  ReadTarget(reads);
  ReadDeviation(reads);
  ReadCurrent(reads);
  ReadSpeed(reads);
  ReadTime(reads);
  ReadTravel(reads);
  ReadPorts(reads);
  Publish(reads.record);
  cycle.outcome = reads.answered() ? PollOutcome::kAnswered : PollOutcome::kSilent;
  cycle.lineGone = reads.allFailedAtOnce();
  return cycle;
}

// Gives the drive up after kNoAnswerLimit of silent cycles, or at once when the
// line has gone; its first answer takes it back.
class AnswerWatch {
 public:
  AnswerWatch() { Session().DriveUnreachable = false; }

  void After(const Cycle& cycle) {
    switch (cycle.outcome) {
      case PollOutcome::kAnswered:
        silent_ = false;
        Session().DriveUnreachable = false;
        return;
      case PollOutcome::kNoBus:
        return;  // others had the line: this says nothing about the drive
      case PollOutcome::kSilent:
        if (!silent_) {
          silent_ = true;
          silent_since_ = cycle.began;
        }
        if (cycle.lineGone || Clock::now() - silent_since_ >= kNoAnswerLimit) {
          if (!Session().DriveUnreachable.load()) GiveUpDrive();
        }
        return;
    }
  }

 private:
  bool silent_ = false;
  Clock::time_point silent_since_{};
};

}  // namespace

void GiveUpDrive() {
  // Given up while turning: no reading says it has stopped.
  if (Session().MotionBusy.exchange(false)) MarkPossiblyMoving(Axis());
  Session().DriveHealthy = false;
  View().SetText(Readout::DriveStatus, kNoAnswerText);
  Session().DriveUnreachable = true;
}

void MotionEndLost(protocol::Slave axis) {
  EndLost(axis);
  // The error box shows the selected axis; the lost end of another axis is
  // told when the operator leaves it or closes.
  if (axis == Session().CurrentAxis.load()) View().SetText(Readout::DriveStatus, kNoAnswerText);
}

void MotionEndConfirmed(protocol::Slave axis) { EndConfirmed(axis); }

PollOutcome PollCycle() { return RunCycle().outcome; }

void PollingThread() {
  AnswerWatch watch;
  // StopRequested is looked at between cycles only: a cycle always completes
  // and has released the bus before the thread ends.
  while (!Session().StopRequested.load()) {
    const Cycle cycle = RunCycle();
    watch.After(cycle);
    const int pauseMs = cycle.outcome == PollOutcome::kSilent ? kSilentPauseMs : kCyclePauseMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  // No reading will change the motion flag any more: an axis last read
  // turning is possibly moving from here on, and nothing waits on a flag
  // that only a reading could clear.
  if (Session().MotionBusy.exchange(false)) MarkPossiblyMoving(Axis());
}

}  // namespace engine
