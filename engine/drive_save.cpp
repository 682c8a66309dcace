#include "engine/drive_save.h"

#include <utility>

#include "engine/exchange_tries.h"
#include "engine/drive_session.h"
#include "engine/wait.h"

namespace engine {
namespace {

using WordWrite = protocol::Result (*)(serial::Handle, protocol::Slave, std::int32_t);
using QuantityWrite = protocol::Result (*)(serial::Handle, protocol::Slave, double);

// The word registers take a whole number; the others the quantity as is.
struct Writer {
  WordWrite word;
  QuantityWrite quantity;
};

Writer WriterOf(SavedRegister target) {
  switch (target) {
    case SavedRegister::kControlWord: return {protocol::WriteControlWord, nullptr};
    case SavedRegister::kInputBandwidth: return {nullptr, protocol::WriteInputBandwidth};
    case SavedRegister::kCurrentReduction: return {protocol::WriteCurrentReduction, nullptr};
    case SavedRegister::kReductionWait: return {protocol::WriteReductionWait, nullptr};
    case SavedRegister::kDriveCurrent: return {protocol::WriteDriveCurrent, nullptr};
    case SavedRegister::kRunSpeed: return {protocol::WriteRunSpeed, nullptr};
    case SavedRegister::kHomingSpeed: return {protocol::WriteHomingSpeed, nullptr};
    case SavedRegister::kStartSpeed: return {protocol::WriteStartSpeed, nullptr};
    case SavedRegister::kSpeedFilter: return {protocol::WriteSpeedFilter, nullptr};
    case SavedRegister::kHomingFilter: return {protocol::WriteHomingFilter, nullptr};
    case SavedRegister::kPulseLength: return {nullptr, protocol::WritePulseLength};
    case SavedRegister::kSensorConfig: return {nullptr, protocol::WriteSensorConfig};
  }
  return {nullptr, nullptr};
}

PortExchange ExchangeOf(const SaveWrite& write) {
  const Writer writer = WriterOf(write.target);
  if (writer.word) {
    return [word = writer.word, raw = static_cast<std::int32_t>(write.value)](
               serial::Handle h, protocol::Slave s) { return word(h, s, raw); };
  }
  return [quantity = writer.quantity, value = write.value](serial::Handle h, protocol::Slave s) {
    return quantity(h, s, value);
  };
}

}  // namespace

DriveSave::DriveSave(std::vector<SaveWrite> writes, std::function<bool()> closing)
    : writes_(std::move(writes)), closing_(std::move(closing)) {}

bool DriveSave::Closing() {
  if (closing_ && closing_()) outcome_.closing = true;
  return outcome_.closing;
}

bool DriveSave::Write() {
  for (const SaveWrite& write : writes_) {
    const std::optional<protocol::Result> result =
        TryExchange(kSaveTries, kSaveRetryPauseMs, ExchangeOf(write), [this] { return Closing(); });
    if (!result) return false;
    if (*result != protocol::kOk) outcome_.failed.push_back(write.target);
  }
  return true;
}

bool DriveSave::Store(const std::function<void()>& beforePause) {
  outcome_.store = protocol::CommandSaveParameters(Session().PortHandle.load(), Session().CurrentAxis.load());
  if (beforePause) {
    beforePause();
    if (Closing()) return false;
  }
  WaitMs(kStorePauseMs);
  return !Closing();
}

}  // namespace engine
