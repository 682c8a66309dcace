/*
 * Sends a list of values to the drive one by one, then the command that makes it save them, and
 * gathers the results in one outcome. Each target is resolved to a word or quantity write and
 * wrapped as an exchange for the retry loop. Both steps end early with false once closing is seen.
 */
#include "engine/drive_save.h"

#include <utility>

#include "engine/exchange_tries.h"
#include "engine/drive_session.h"
#include "engine/wait.h"

namespace engine {
namespace {

// The word registers take a whole number; the others the quantity as is.
struct Writer {
  WordWrite word;
  LongWrite quantity;
};

Writer WriterOf(const SaveTarget& target) {
  if (const ParameterId* id = std::get_if<ParameterId>(&target)) {
    const Parameter& parameter = ParameterOf(*id);
    return {parameter.writeWord, parameter.writeLong};
  }
  if (std::get<SavedWord>(target) == SavedWord::kControlWord)
    return {protocol::WriteControlWord, nullptr};
  return {nullptr, protocol::WriteSensorConfig};
}

PortExchange ExchangeOf(const SaveWrite& write) {
  const Writer writer = WriterOf(write.target);
  if (writer.word) {
    // The cast drops a fraction: 2.9 is sent as 2. The captures are copies because `writer` is
    // gone when the exchange runs.
    return [word = writer.word, raw = static_cast<std::int32_t>(write.value)](
               serial::Handle h, protocol::Slave s) { return word(h, s, raw); };
  }
  // A parameter the table gives no write sends nothing and fails as an
  // unanswered write would.
  if (!writer.quantity) return [](serial::Handle, protocol::Slave) { return protocol::kNoAnswer; };
  return [quantity = writer.quantity, value = write.value](serial::Handle h, protocol::Slave s) {
    return quantity(h, s, value);
  };
}

}  // namespace

DriveSave::DriveSave(std::vector<SaveWrite> writes, std::function<bool()> closing)
    : writes_(std::move(writes)), closing_(std::move(closing)) {}

// Latches: once the callback has answered true, later calls stay true whatever it answers.
bool DriveSave::Closing() {
  if (closing_ && closing_()) outcome_.closing = true;
  return outcome_.closing;
}

bool DriveSave::Write() {
  for (const SaveWrite& write : writes_) {
    const std::optional<protocol::Result> result =
        TryExchange(kSaveTries, kSaveRetryPauseMs, ExchangeOf(write), [this] { return Closing(); });
    if (!result) return false;
    // A failed write does not stop the rest, so true can still come with failed targets.
    if (*result != protocol::kOk) outcome_.failed.push_back(write.target);
  }
  return true;
}

bool DriveSave::Store(const std::function<void()>& beforePause) {
  // Sent once; a failure is only recorded, and the pause follows all the same.
  outcome_.store = protocol::CommandSaveParameters(Session().PortHandle.load(), Session().CurrentAxis.load());
  if (beforePause) {
    beforePause();
    if (Closing()) return false;
  }
  WaitMs(kStorePauseMs);
  return !Closing();
}

}  // namespace engine
