#include "bench/masters.h"

#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "bench/poll_reads.h"
#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "protocol/drive_protocol.h"
#include "serial/serial_port.h"

namespace bench {
namespace {

constexpr int kSlave = 1;
// Texts that a cycle shows when every read succeeded: one per read.
constexpr std::uint64_t kTextsPerCycle = std::size(kPollReads);
// Settling: a quiet spell this long ends it; at most this many spells are
// waited for (a line that keeps talking is left as it is).
constexpr int kQuietMs = 20;
constexpr int kMaxSettleWaits = 50;

class ToolMaster : public Master {
 public:
  ToolMaster(int comNumber, const LatestView& view, int baud, std::optional<serial::LineKind> kind)
      : com_(comNumber), view_(view), baud_(baud), kind_(std::move(kind)) {}
  ~ToolMaster() override { Close(); }

  const char* Name() const override { return "tool"; }

  bool Open() override {
    // The port takes its kind when it opens; later opens find their own again.
    serial::SetGivenLineKind(kind_);
    const serial::Handle handle =
        serial::OpenPort(com_, baud_, 8, serial::kOneStopBit, serial::kEvenParity);
    serial::SetGivenLineKind(std::nullopt);
    engine::Session().PortHandle = handle;
    // Bytes the other master left unread must not open this round.
    if (handle != 0) serial::PurgePort(handle, true, true);
    return handle != 0;
  }

  void Close() override {
    const serial::Handle handle = engine::Session().PortHandle.exchange(0);
    if (handle != 0) serial::ClosePort(handle);
  }

  bool Cycle() override {
    const std::uint64_t before = view_.Texts();
    const engine::PollOutcome outcome = engine::PollCycle();
    return outcome == engine::PollOutcome::kAnswered && view_.Texts() - before == kTextsPerCycle;
  }

  bool Exchange() override {
    std::int32_t code = -1;
    return protocol::ReadErrorCode(engine::Session().PortHandle.load(), kSlave, code) == protocol::kOk;
  }

  void Settle() override {
    // A read of 9 bytes that gets none has waited 2 + 2 x 9 = 20 ms.
    static_assert(kQuietMs == 20);
    std::array<std::uint8_t, 9> sink{};
    for (int i = 0; i < kMaxSettleWaits; ++i) {
      if (serial::ReadBytes(engine::Session().PortHandle.load(), sink) == 0) return;
    }
  }

 private:
  int com_;
  const LatestView& view_;
  int baud_;
  std::optional<serial::LineKind> kind_;
};

class LibmodbusMaster : public Master {
 public:
  LibmodbusMaster(std::string devicePath, int baud, LibmodbusTimeouts timeouts)
      : path_(std::move(devicePath)), baud_(baud), timeouts_(timeouts) {}
  ~LibmodbusMaster() override { Close(); }

  const char* Name() const override { return "libmodbus"; }

  bool Open() override {
    Close();
    // Pseudo-terminals drop parity, so ask for none; the bytes are the same.
    ctx_ = modbus_new_rtu(path_.c_str(), baud_, 'N', 8, 1);
    if (ctx_ == nullptr) return false;
    // Half a second for the answer to begin and between its bytes: either only
    // matters for a missing answer; a complete frame returns at once.
    const bool halfSecond = timeouts_ == LibmodbusTimeouts::kHalfSecond;
    if (modbus_set_slave(ctx_, kSlave) != 0 ||
        (halfSecond && (modbus_set_response_timeout(ctx_, 0, kHalfSecondUs) != 0 ||
                        modbus_set_byte_timeout(ctx_, 0, kHalfSecondUs) != 0)) ||
        modbus_connect(ctx_) != 0) {
      modbus_free(ctx_);
      ctx_ = nullptr;
      return false;
    }
    modbus_flush(ctx_);  // bytes the other master left unread must not open this round
    return true;
  }

  void Close() override {
    if (ctx_ == nullptr) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
  }

  bool Cycle() override {
    bool all = true;
    for (const PollRead& read : kPollReads) {
      std::array<std::uint16_t, 4> registers{};
      const int got = read.function == 4
                          ? modbus_read_input_registers(ctx_, read.reg, read.count, registers.data())
                          : modbus_read_registers(ctx_, read.reg, read.count, registers.data());
      all = all && got == read.count;
    }
    return all;
  }

  bool Exchange() override {
    const PollRead& read = kPollReads[0];
    std::array<std::uint16_t, 4> registers{};
    return modbus_read_input_registers(ctx_, read.reg, read.count, registers.data()) == read.count;
  }

  void Settle() override {
    const int fd = modbus_get_socket(ctx_);
    std::array<std::uint8_t, 256> sink{};
    for (int i = 0; i < kMaxSettleWaits; ++i) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, kQuietMs) <= 0 || read(fd, sink.data(), sink.size()) <= 0) return;
    }
  }

 private:
  static constexpr std::uint32_t kHalfSecondUs = 500000;
  std::string path_;
  int baud_;
  LibmodbusTimeouts timeouts_;
  modbus_t* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<Master> MakeToolMaster(int comNumber, const LatestView& view, int baud,
                                       std::optional<serial::LineKind> kind) {
  return std::make_unique<ToolMaster>(comNumber, view, baud, std::move(kind));
}

std::unique_ptr<Master> MakeLibmodbusMaster(const std::string& devicePath, int baud, LibmodbusTimeouts timeouts) {
  return std::make_unique<LibmodbusMaster>(devicePath, baud, timeouts);
}

LibmodbusDefaultTimeouts LibmodbusDefaults() {
  LibmodbusDefaultTimeouts defaults;
  // No device is opened: modbus_new_rtu only fills in the context.
  modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  if (ctx == nullptr) return defaults;
  std::uint32_t seconds = 0;
  std::uint32_t micros = 0;
  if (modbus_get_response_timeout(ctx, &seconds, &micros) == 0) defaults.responseUs = seconds * 1000000 + micros;
  if (modbus_get_byte_timeout(ctx, &seconds, &micros) == 0) defaults.byteUs = seconds * 1000000 + micros;
  modbus_free(ctx);
  return defaults;
}

void LoadPollingValues() {
  engine::ResetSession();
  engine::Session().CurrentAxis = kSlave;
  engine::Session().SpeedFactor = 1;
  engine::Session().PulsesPerRev = 3840000.0;
  engine::Session().DeviceVariant = 3;
  engine::Session().SensorLampsVisible = true;
  engine::Session().MoveEnded = false;  // no limit correction: exactly nine reads
}

}  // namespace bench
