#include "ui/main_window/handshake.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/shared_state.h"
#include "engine/threads.h"
#include "engine/wait.h"
#include "numeric/number_format.h"
#include "protocol/drive_protocol.h"
#include "protocol/drive_scaling.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form_controls.h"
#include "ui/window_services/message_service.h"

namespace {

using protocol::Result;

constexpr int kReadTries = 10;
constexpr std::int32_t kReadPauseMs = 5;
// The sensor probe's writes are retried at once: a lost write costs one
// answer time-out, and a write that never gets through is simply ignored.
constexpr int kWriteTries = 11;

// The speed factor is a 16-bit signed quantity, and factor x 60000 is formed
// as a 32-bit product: up to 32767 both hold.
constexpr std::int32_t kLargestSpeedFactor = 32767;
// The pulses per revolution are taken as a 32-bit whole number wherever they
// are used (speed conversions, range checks of the parameter panel).
constexpr double kLargestPulsesPerRev = 2147483647.0;

constexpr std::int32_t kCoolestCpu = -40;
constexpr std::int32_t kHottestCpu = 125;

// The sensor polarity field (32 bits): origin normally closed on bit 19, the
// limits normally closed on bits 28 and 29 together. Bits 4, 12 and 13 are
// never written by the tool and must read 0 for a polarity to be recognised.
constexpr int kOriginClosedBit = 19;
constexpr int kOriginGuardBit = 4;
constexpr int kLimitClosedBitLow = 28;
constexpr int kLimitClosedBitHigh = 29;
constexpr int kLimitGuardBitLow = 12;
constexpr int kLimitGuardBitHigh = 13;
constexpr double kOriginClosedValue = 1u << kOriginClosedBit;  // the probe's value, 524288

// The status word's bit 2 is set while the motor is free; the control word's
// bits 13, 14 and 15 are "motor free at power-up", "motor direction reversed"
// and "application direction reversed".
constexpr int kStatusMotorFreeBit = 2;
constexpr int kControlInitiallyFreeBit = 13;
constexpr int kControlMotorReversedBit = 14;
constexpr int kControlAppReversedBit = 15;

constexpr int kListOpen = 0;    // "常开"
constexpr int kListClosed = 1;  // "常闭"

constexpr const char* kTipAway = "向远离马达方向移动";
constexpr const char* kTipToward = "向靠近马达方向移动";

bool Bit(std::int32_t value, int bit) {
  return ((static_cast<std::uint32_t>(value) >> bit) & 1u) != 0;
}

// The second digit of the identification names the device variant; an
// identification of 0 comes from devices of variant 3.
std::int32_t DeviceVariantOf(double id) {
  if (id == 0) return 3;
  const std::string digits = numeric::FormatInteger(static_cast<std::int64_t>(id));
  if (digits.size() < 2) return -1;
  switch (digits[1]) {
    case '0':
      return 0;
    case '1':
      return 1;
    case '3':
      return 3;
    default:
      return -1;
  }
}

// None of the bits that a recognised polarity uses is set: the drive may not
// keep the setting at all.
bool NoPolarityBits(std::int32_t polarity) {
  for (const int bit : {kLimitGuardBitLow, kLimitGuardBitHigh, kLimitClosedBitLow,
                        kLimitClosedBitHigh, kOriginGuardBit, kOriginClosedBit}) {
    if (Bit(polarity, bit)) return false;
  }
  return true;
}

bool OriginNormallyClosed(std::int32_t polarity) {
  return !Bit(polarity, kOriginGuardBit) && Bit(polarity, kOriginClosedBit);
}

bool OriginNormallyOpen(std::int32_t polarity) {
  return !Bit(polarity, kOriginGuardBit) && !Bit(polarity, kOriginClosedBit);
}

bool LimitsNormallyClosed(std::int32_t polarity) {
  return !Bit(polarity, kLimitGuardBitHigh) && !Bit(polarity, kLimitGuardBitLow) &&
         Bit(polarity, kLimitClosedBitHigh) && Bit(polarity, kLimitClosedBitLow);
}

bool LimitsNormallyOpen(std::int32_t polarity) {
  return !Bit(polarity, kLimitGuardBitHigh) && !Bit(polarity, kLimitGuardBitLow) &&
         !Bit(polarity, kLimitClosedBitHigh) && !Bit(polarity, kLimitClosedBitLow);
}

QString Shown(const std::string& text) {
  return QString::fromStdString(text);
}

// "轴1" + "    1不可用或者故障(" + "1" + ")，请检查硬件！"; only the first
// number has its four spaces.
QString FailureText(const QString& axis, int number, Result code) {
  const QString piece =
      number == 1 ? QStringLiteral("    1") : Shown(numeric::FormatInteger(number));
  return axis + piece + QStringLiteral("不可用或者故障(") + Shown(numeric::FormatInteger(code)) +
         QStringLiteral(")，请检查硬件！");
}

template <typename T>
using ReadOperation = Result (*)(serial::Handle, protocol::Slave, T&);

struct ReadOutcome {
  Result code = protocol::kNoAnswer;  // of the last try
  bool closing = false;               // the window began to close during a wait
  bool ok() const { return !closing && code == protocol::kOk; }
};

// One run of the handshake; holds the figures that later steps convert with.
class HandshakeRun {
 public:
  HandshakeRun(ConnectionCycle& cycle, FormControls& form)
      : cycle_(cycle), form_(form), ui_(form.ui) {}

  void Steps() {
    form_.Timer1.stop();
    ui_.Combo5->setCurrentIndex(0);
    ui_.Text5->clear();
    engine::DeviceVariant = -1;
    if (!Identify()) return;
    if (!ReadScalings()) return;
    if (!ProbeSensorPolarity()) return;
    if (!ReadCurrents()) return;
    if (!ReadSpeeds()) return;
    if (!ReadFiltersAndPositioning()) return;
    if (!ReadStatusAndControl()) return;
    Finish();
  }

 private:
  // Up to ten tries, each with the port and axis of its moment, and a 5 ms
  // wait after every failed one, the tenth included.
  template <typename T>
  ReadOutcome RetryRead(ReadOperation<T> operation, T& value) {
    const std::optional<Result> code = cycle_.TryOnPort(
        kReadTries, kReadPauseMs,
        [&](serial::Handle handle, protocol::Slave slave) { return operation(handle, slave, value); });
    ReadOutcome outcome;
    if (code) {
      outcome.code = *code;
    } else {
      outcome.closing = true;
    }
    return outcome;
  }

  // A read the handshake cannot do without. When it fails for good: reset
  // (the shared value that must not keep an old drive's figure), failure
  // message `number`, the parameter panel disabled. False: the run ends.
  template <typename T>
  bool Required(int number, ReadOperation<T> operation, T& value,
                const std::function<void()>& reset = {}) {
    const ReadOutcome read = RetryRead(operation, value);
    if (read.ok()) return true;
    if (read.closing) return false;
    if (reset) reset();
    Messages().Show(form_.owner(), QStringLiteral("错误信息"),
                    FailureText(AxisName(), number, read.code), MessageIcon::Error);
    if (!cycle_.closing()) {
      ui_.Picture2->setEnabled(false);
      // A save disables Command1 for its writes and leaves it to this run to
      // give it back. A drive that has gone fails every run, so without this
      // the port could only be closed with the window.
      cycle_.SetCycleControlEnabled(ui_.Command1, true);
    }
    return false;
  }

  // The message names the axis as the list shows it (empty after a reopen,
  // when the list shows no selection).
  QString AxisName() const { return ui_.Combo6->currentText(); }

  // Tried without pause; a write that still fails is let go.
  void WriteSensorConfigWithRetry(double value) {
    cycle_.TryOnPort(kWriteTries, 0, [value](serial::Handle handle, protocol::Slave slave) {
      return protocol::WriteSensorConfig(handle, slave, value);
    });
  }

  void SetBox(int index, const std::string& text) { form_.Text2[index]->setText(Shown(text)); }
  void ShowUnit(int index) { form_.Label1[index]->show(); }
  // A box whose figure no conversion can give shows nothing, nor its unit.
  void Blank(int box, int unit = -1) {
    form_.Text2[box]->clear();
    if (unit >= 0) form_.Label1[unit]->hide();
  }

  // rpm of a raw speed; nullopt when the speed factor or the pulses per
  // revolution cannot take part in a conversion.
  std::optional<double> Rpm(std::int32_t raw) const {
    if (!speed_factor_ || !pulses_per_rev_) return std::nullopt;
    return protocol::RawToRpm(raw, *speed_factor_, *pulses_per_rev_);
  }

  // Never fatal: a drive that cannot be identified is variant -1.
  bool Identify() {
    double id = 0;
    const ReadOutcome read = RetryRead(protocol::ReadDeviceId, id);
    if (read.closing) return false;
    if (read.ok()) engine::DeviceVariant = DeviceVariantOf(id);
    return true;
  }

  bool ReadScalings() {
    std::int32_t factor = 0;
    if (!Required(1, protocol::ReadSpeedFactor, factor)) return false;
    if (factor <= kLargestSpeedFactor) {
      speed_factor_ = factor;
      engine::SpeedFactor = factor;
    } else {
      // 0 is what the engine knows as "no usable factor" (its homing refuses it).
      engine::SpeedFactor = 0;
    }

    std::int32_t resolution_factor = 0;
    if (!Required(2, protocol::ReadResolutionFactor, resolution_factor)) return false;

    double base = 0;
    if (!Required(3, protocol::ReadResolutionBase, base, [] { engine::PulsesPerRev = 0; })) {
      return false;
    }
    const double pulses = protocol::PulsesPerRevolution(base, resolution_factor);
    if (pulses <= kLargestPulsesPerRev) {
      pulses_per_rev_ = pulses;
      engine::PulsesPerRev = pulses;
      SetBox(10, numeric::FormatGrouped(pulses));
    } else {
      // The box and PulsesPerRev stay one number; 0 and empty mean "unknown"
      // to the polling thread, the homing and the parameter checks alike.
      engine::PulsesPerRev = 0;
      Blank(10);
    }

    double pulse_length = 0;
    if (!Required(4, protocol::ReadPulseLength, pulse_length, [] { engine::PulseLength = 0; })) {
      return false;
    }
    engine::PulseLength = pulse_length;
    SetBox(9, numeric::FormatGrouped(pulse_length));
    std::optional<double> steps;
    if (pulses_per_rev_ && *pulses_per_rev_ == 0 && pulse_length > 0) {
      // 0 pulses per revolution over a real pulse length is 0; the motion
      // panel takes a figure of 0 for "nothing to compute with".
      steps = 0.0;
    } else if (pulses_per_rev_) {
      steps = protocol::StepsPerRevolution(*pulses_per_rev_, pulse_length);
    }
    if (steps) {
      SetBox(8, numeric::FormatPlain(*steps));
    } else {
      Blank(8);
    }

    double bandwidth = 0;
    if (!Required(5, protocol::ReadInputBandwidth, bandwidth)) return false;
    SetBox(14, numeric::FormatGrouped(bandwidth));
    return true;
  }

  // Never fatal. A drive whose field holds none of the polarity bits may not
  // keep the setting: bit 19 is written and read back, then 0 restored.
  bool ProbeSensorPolarity() {
    bool supported = false;
    std::int32_t polarity = 0;
    ReadOutcome read = RetryRead(protocol::ReadSensorConfig, polarity);
    if (read.closing) return false;
    if (read.ok()) {
      if (NoPolarityBits(polarity)) {
        WriteSensorConfigWithRetry(kOriginClosedValue);
        read = RetryRead(protocol::ReadSensorConfig, polarity);
        if (read.closing) return false;
        if (read.ok() && OriginNormallyClosed(polarity)) {
          supported = true;
          WriteSensorConfigWithRetry(0);
        }
      } else {
        supported = true;
      }
    }

    for (QWidget* control :
         {static_cast<QWidget*>(form_.Label1[55]), static_cast<QWidget*>(form_.Label1[56]),
          static_cast<QWidget*>(ui_.Combo3), static_cast<QWidget*>(ui_.Combo7)}) {
      control->setVisible(supported);
    }
    if (!supported) return true;

    read = RetryRead(protocol::ReadSensorConfig, polarity);
    if (read.closing) return false;
    if (read.ok()) {
      if (LimitsNormallyClosed(polarity)) {
        ui_.Combo7->setCurrentIndex(kListClosed);
      } else if (LimitsNormallyOpen(polarity)) {
        ui_.Combo7->setCurrentIndex(kListOpen);
      }
      if (OriginNormallyClosed(polarity)) {
        ui_.Combo3->setCurrentIndex(kListClosed);
      } else if (OriginNormallyOpen(polarity)) {
        ui_.Combo3->setCurrentIndex(kListOpen);
      }
      return true;
    }
    ui_.Combo3->setCurrentIndex(-1);
    ui_.Combo7->setCurrentIndex(-1);
    Messages().Show(form_.owner(), QStringLiteral("提示信息"),
                    QStringLiteral("未能正确读取传感器有效状态参数"), MessageIcon::Information);
    return !cycle_.closing();
  }

  bool ReadCurrents() {
    std::int32_t value = 0;
    if (!Required(6, protocol::ReadCurrentMax, value)) return false;
    engine::DriveCurrentMax = value;
    if (!Required(7, protocol::ReadCurrentMin, value)) return false;
    engine::DriveCurrentMin = value;
    if (!Required(8, protocol::ReadDriveCurrent, value)) return false;
    SetBox(0, numeric::FormatFixed(protocol::CurrentAmps(value), 2));
    ShowUnit(20);

    // The current reduction may fail without consequence: its box keeps what it showed.
    const ReadOutcome reduction = RetryRead(protocol::ReadCurrentReduction, value);
    if (reduction.closing) return false;
    if (reduction.ok()) {
      SetBox(1, numeric::FormatPlain(value));
      ShowUnit(21);
    }

    if (!Required(9, protocol::ReadReductionWait, value)) return false;
    SetBox(2, numeric::FormatGrouped(value));
    ShowUnit(22);
    return true;
  }

  bool ReadSpeeds() {
    std::int32_t raw = 0;
    if (!Required(10, protocol::ReadRunSpeed, raw, [] { engine::RunSpeedRpm = 0; })) return false;
    if (const std::optional<double> rpm = Rpm(raw)) {
      engine::RunSpeedRpm = *rpm;
      SetBox(4, numeric::FormatPlain(*rpm));
      ShowUnit(24);
    } else {
      engine::RunSpeedRpm = 0;
      Blank(4, 24);
    }

    if (!Required(11, protocol::ReadHomingSpeed, raw, [] { engine::HomingSpeedRpm = 0; })) {
      return false;
    }
    const std::optional<double> homing_rpm = Rpm(raw);
    const std::optional<std::int32_t> homing_whole =
        homing_rpm ? numeric::RoundToInt32(*homing_rpm) : std::nullopt;
    if (homing_whole) {
      engine::HomingSpeedRpm = *homing_whole;
      SetBox(17, numeric::FormatPlain(*homing_whole));
      ShowUnit(17);
    } else {
      engine::HomingSpeedRpm = 0;
      Blank(17, 17);
    }

    if (!Required(12, protocol::ReadStartSpeed, raw)) return false;
    if (const std::optional<double> rpm = Rpm(raw)) {
      SetBox(5, numeric::FormatPlain(*rpm));
      ShowUnit(25);
    } else {
      Blank(5, 25);
    }
    return true;
  }

  bool ReadFiltersAndPositioning() {
    std::int32_t word = 0;
    if (!Required(13, protocol::ReadSpeedFilter, word)) return false;
    SetBox(6, numeric::FormatPlain(word));
    if (!Required(14, protocol::ReadHomingFilter, word, [] { engine::HomingFilter = 0; })) {
      return false;
    }
    engine::HomingFilter = word;
    SetBox(21, numeric::FormatPlain(word));

    double quantity = 0;
    if (!Required(15, protocol::ReadDeviationAlarm, quantity)) return false;
    SetBox(11, numeric::FormatPlain(quantity));
    ShowUnit(33);
    if (!Required(16, protocol::ReadInPositionDeviation, quantity)) return false;
    SetBox(12, numeric::FormatPlain(quantity));
    ShowUnit(34);
    if (!Required(17, protocol::ReadInPositionTime, word)) return false;
    SetBox(13, numeric::FormatPlain(word));
    ShowUnit(35);

    if (!Required(18, protocol::ReadCpuTemperature, word)) return false;
    // A reading outside the sensor's range is not a temperature: the box keeps what it showed.
    if (word >= kCoolestCpu && word <= kHottestCpu) {
      SetBox(16, numeric::FormatPlain(word));
      ShowUnit(32);
    }
    return true;
  }

  bool ReadStatusAndControl() {
    std::int32_t status = 0;
    if (!Required(19, protocol::ReadStatusWord, status)) return false;
    engine::SetMotorEnabled(!Bit(status, kStatusMotorFreeBit));
    cycle_.FlushEngineUpdates();  // the caption shows at once, not at the next refresh

    std::int32_t control = 0;
    if (!Required(20, protocol::ReadControlWord, control)) return false;
    form_.ShowSensorControls(true);
    ui_.Check2->setChecked(Bit(control, kControlInitiallyFreeBit));
    ui_.Check1->setChecked(Bit(control, kControlMotorReversedBit));
    // With the application's direction reversed, the left buttons move toward the motor.
    const bool reversed = Bit(control, kControlAppReversedBit);
    ui_.Check3->setChecked(reversed);
    const QString left = QString::fromUtf8(reversed ? kTipToward : kTipAway);
    const QString right = QString::fromUtf8(reversed ? kTipAway : kTipToward);
    form_.Command5[0]->setToolTip(left);
    form_.Command6[0]->setToolTip(left);
    form_.Command5[1]->setToolTip(right);
    form_.Command6[1]->setToolTip(right);
    return true;
  }

  void Finish() {
    if (!ui_.Picture1->isEnabled()) {
      ui_.Picture1->setEnabled(true);
      ui_.Picture2->setEnabled(true);
      cycle_.SetCycleControlEnabled(ui_.Command1, true);
    }
    engine::StartThread(engine::PollingThread);
  }

  ConnectionCycle& cycle_;
  FormControls& form_;
  Ui::Form1& ui_;
  // The figures the speed conversions use; empty when no conversion can use them.
  std::optional<std::int32_t> speed_factor_;
  std::optional<double> pulses_per_rev_;
};

}  // namespace

void Handshake::Run() {
  HandshakeRun(cycle_, form_).Steps();
}
