// Our requests and decodings against an independent Modbus implementation:
// libmodbus runs as an RTU server and answers the tool's operations.
//
// Both sides want a device path, so two pty pairs are bridged: the tool opens
// pty A's slave through a COM link, libmodbus opens pty B's slave, and a relay
// thread copies bytes between the two masters.

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/drive_protocol.h"
#include "pty_link.h"
#include "tests/support/wait_until.h"

namespace {

using namespace protocol;
using std::chrono::milliseconds;

constexpr Slave kSlave = 1;

// Copies everything between two pty masters until stopped.
class Relay {
 public:
  Relay(int toolSide, int serverSide)
      : tool_(toolSide), server_(serverSide) {
    thread_.Start([this] { Run(); });
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint64_t BytesToTool() const { return toTool_.load(); }

 private:
  void Run() {
    for (;;) {
      pollfd fds[3] = {{tool_, POLLIN, 0}, {server_, POLLIN, 0}, {thread_.wake(), POLLIN, 0}};
      // Sleeps until bytes come or the thread is stopped, which always happens.
      if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[2].revents != 0) return;
      if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR | POLLNVAL)) return;
      if (fds[0].revents & POLLIN) Copy(tool_, server_, nullptr);
      if (fds[1].revents & POLLIN) Copy(server_, tool_, &toTool_);
    }
  }
  static void Copy(int from, int to, std::atomic<std::uint64_t>* count) {
    std::uint8_t buf[256];
    const ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return;
    prototest::WriteAll(to, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
    if (count != nullptr) count->fetch_add(static_cast<std::uint64_t>(n));
  }

  const int tool_;
  const int server_;
  std::atomic<std::uint64_t> toTool_{0};
  prototest::WakeableThread thread_;  // last: stops first
};

// libmodbus as drive 1 on pty B, serving a register mapping in its own thread.
class LibmodbusDrive {
 public:
  LibmodbusDrive(const std::string& device, int holdingCount, int inputCount) {
    // Parity 'N': a pseudo-terminal drops even parity anyway, and the bytes
    // on a pty carry no parity bit either way.
    ctx_ = modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1);
    if (ctx_ == nullptr) throw std::runtime_error("modbus_new_rtu failed");
    modbus_set_slave(ctx_, kSlave);
    if (modbus_connect(ctx_) != 0) {
      modbus_free(ctx_);
      throw std::runtime_error("modbus_connect failed");
    }
    // Waiting for a request ends every 50 ms, so the loop sees a stop request.
    modbus_set_indication_timeout(ctx_, 0, 50000);
    modbus_set_byte_timeout(ctx_, 0, 100000);
    mapping_ = modbus_mapping_new(0, 0, holdingCount, inputCount);
    if (mapping_ == nullptr) throw std::runtime_error("modbus_mapping_new failed");
    thread_ = std::thread([this] { Serve(); });
  }
  ~LibmodbusDrive() {
    stop_.store(true);
    thread_.join();
    modbus_close(ctx_);
    modbus_free(ctx_);
    modbus_mapping_free(mapping_);
  }
  LibmodbusDrive(const LibmodbusDrive&) = delete;
  LibmodbusDrive& operator=(const LibmodbusDrive&) = delete;

  // The mapping is shared with the server thread: touch it only through here.
  template <class F>
  void WithMapping(F&& f) {
    std::lock_guard lock(mutex_);
    f(*mapping_);
  }
  std::uint16_t Holding(int reg) {
    std::lock_guard lock(mutex_);
    return mapping_->tab_registers[reg];
  }

  std::uint64_t Replies() const { return replies_.load(); }
  std::uint64_t ReplyBytes() const { return replyBytes_.load(); }

 private:
  void Serve() {
    std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_.load()) {
      const int length = modbus_receive(ctx_, query);
      if (length <= 0) continue;  // time-out, damaged frame, or another slave's request
      int sent = 0;
      {
        std::lock_guard lock(mutex_);
        sent = modbus_reply(ctx_, query, length, mapping_);
      }
      if (sent > 0) replyBytes_.fetch_add(static_cast<std::uint64_t>(sent));
      replies_.fetch_add(1);
    }
  }

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;  // guarded by mutex_ while the thread runs
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> replyBytes_{0};
  std::thread thread_;
};

class Libmodbus : public testing::Test {
 protected:
  explicit Libmodbus(int holdingCount = 0x1010, int inputCount = 0x0310)
      : relay_(tool_.master, server_.master), drive_(server_.slavePath, holdingCount, inputCount) {
    folder_.Link(7, tool_.slavePath);
    handle_ = serial::OpenPort(7, 9600, 8, serial::kOneStopBit, serial::kEvenParity);
  }
  ~Libmodbus() override { serial::ClosePort(handle_); }

  void SetUp() override { ASSERT_NE(handle_, 0); }

  // Two threads and a library stand between request and answer here, so an
  // answer may miss the tool's read limit on a loaded machine. Such an attempt
  // is made again once libmodbus has answered and the relay has delivered the
  // answer, which is then cleared; the values are what is under test here.
  Result Patiently(const std::function<Result()>& exchange) {
    Result result = kNoAnswer;
    for (int attempt = 0; attempt < 5 && result == kNoAnswer; ++attempt) {
      const std::uint64_t before = drive_.Replies();
      result = exchange();
      if (result == kNoAnswer) Settle(before);
    }
    return result;
  }

  // Waits (bounded) until libmodbus has answered once more than `before` and
  // the relay has delivered every answer byte, then clears the tool's line.
  // True when that answer came.
  bool Settle(std::uint64_t before) {
    const bool answered = testing_support::WaitUntil(
        [&] { return drive_.Replies() > before && relay_.BytesToTool() >= drive_.ReplyBytes(); },
        milliseconds(1000));
    serial::PurgePort(handle_, true, true);
    return answered;
  }

  prototest::PtyPair tool_;
  prototest::PtyPair server_;
  prototest::PortFolder folder_;
  Relay relay_;
  LibmodbusDrive drive_;
  serial::Handle handle_ = 0;
};

TEST_F(Libmodbus, WordReadsTakeTheInputRegisters) {
  struct Row {
    const char* name;
    Result (*read)(Handle, Slave, std::int32_t&);
    int reg;
    std::uint16_t value;
  };
  const std::vector<Row> rows = {
      {"ReadStatusWord", ReadStatusWord, 0x0000, 0x0004},
      {"ReadDriveCurrent", ReadDriveCurrent, 0x0012, 350},
      {"ReadHomingSpeed", ReadHomingSpeed, 0x0046, 0xFFFF},
      {"ReadIoPorts", ReadIoPorts, 0x0080, 0x070B},
      {"ReadCpuTemperature", ReadCpuTemperature, 0x0300, 25},
  };
  drive_.WithMapping([&](modbus_mapping_t& m) {
    for (const Row& row : rows) {
      m.tab_input_registers[row.reg] = row.value;
      m.tab_registers[row.reg] = 0x5A5A;  // the other table must not be read
    }
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::int32_t value = -1;
    EXPECT_EQ(Patiently([&] { return row.read(handle_, kSlave, value); }), kOk);
    EXPECT_EQ(value, row.value);
  }
}

TEST_F(Libmodbus, WordWritesAndCommandsLandInTheirRegister) {
  EXPECT_EQ(Patiently([&] { return WriteRunSpeed(handle_, kSlave, 1234); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0040), 1234);
  EXPECT_EQ(Patiently([&] { return WriteHomingSpeed(handle_, kSlave, 65535); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0046), 65535);
  EXPECT_EQ(Patiently([&] { return CommandHold(handle_, kSlave); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0000), 0x0008);
  EXPECT_EQ(Patiently([&] { return CommandSetZero(handle_, kSlave); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0000), 0x0100);
}

// The control word is sent low byte first, so a saved 0x0800 + 32 arrives as
// 0x2008 and reads back with bit 13 set.
TEST_F(Libmodbus, ControlWordArrivesByteSwappedAndReadsBack) {
  struct Row {
    std::int32_t composed;
    std::uint16_t registerValue;
  };
  for (const Row& row : {Row{0x0800 + 32, 0x2008}, Row{0x0800 + 32 + 64 + 128, 0xE008}, Row{0x0800, 0x0008}}) {
    SCOPED_TRACE(row.composed);
    EXPECT_EQ(Patiently([&] { return WriteControlWord(handle_, kSlave, row.composed); }), kOk);
    EXPECT_EQ(drive_.Holding(0x0008), row.registerValue);
    // The drive shows the register it holds in its 16-bit read table.
    drive_.WithMapping([](modbus_mapping_t& m) { m.tab_input_registers[0x0008] = m.tab_registers[0x0008]; });
    std::int32_t value = -1;
    EXPECT_EQ(Patiently([&] { return ReadControlWord(handle_, kSlave, value); }), kOk);
    EXPECT_EQ(value, row.registerValue);
  }
}

TEST_F(Libmodbus, SignedTargetPositionRoundTrips) {
  struct Row {
    double value;
    std::uint16_t high;
    std::uint16_t low;
  };
  for (const Row& row : {Row{-123456, 0xFFFE, 0x1DC0}, Row{-1, 0xFFFF, 0xFFFF}, Row{-2147483648.0, 0x8000, 0x0000},
                         Row{2147483647.0, 0x7FFF, 0xFFFF}, Row{0, 0, 0}}) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(Patiently([&] { return WriteTargetPosition(handle_, kSlave, row.value); }), kOk);
    EXPECT_EQ(drive_.Holding(0x002E), row.high);
    EXPECT_EQ(drive_.Holding(0x002F), row.low);
    double back = 42;
    EXPECT_EQ(Patiently([&] { return ReadTargetPosition(handle_, kSlave, back); }), kOk);
    EXPECT_EQ(back, row.value);
  }
}

TEST_F(Libmodbus, UnsignedLongsRoundTripAndSignedReadsDecode) {
  EXPECT_EQ(Patiently([&] { return WritePulseLength(handle_, kSlave, 4294967295.0); }), kOk);
  double value = 0;
  EXPECT_EQ(Patiently([&] { return ReadPulseLength(handle_, kSlave, value); }), kOk);
  EXPECT_EQ(value, 4294967295.0);
  EXPECT_EQ(Patiently([&] { return WriteInputBandwidth(handle_, kSlave, 524288); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0090), 0x0008);
  EXPECT_EQ(drive_.Holding(0x0091), 0x0000);

  drive_.WithMapping([](modbus_mapping_t& m) {
    m.tab_registers[0x0045] = 0xFFFF;  // actual speed -100
    m.tab_registers[0x0046] = 0xFF9C;
    m.tab_registers[0x1006] = 0x8000;  // total time 2^31 + 1 s
    m.tab_registers[0x1007] = 0x0001;
    m.tab_input_registers[0x0046] = 600;  // homing speed: the other address space
  });
  EXPECT_EQ(Patiently([&] { return ReadActualSpeed(handle_, kSlave, value); }), kOk);
  EXPECT_EQ(value, -100);
  EXPECT_EQ(Patiently([&] { return ReadTotalTime(handle_, kSlave, value); }), kOk);
  EXPECT_EQ(value, 2147483649.0);
  std::int32_t homing = 0;
  EXPECT_EQ(Patiently([&] { return ReadHomingSpeed(handle_, kSlave, homing); }), kOk);
  EXPECT_EQ(homing, 600);
}

TEST_F(Libmodbus, FourRegisterOperations) {
  drive_.WithMapping([](modbus_mapping_t& m) {
    m.tab_registers[0x0084] = 0xFFFF;  // the write must clear these two
    m.tab_registers[0x0085] = 0xFFFF;
  });
  EXPECT_EQ(Patiently([&] { return WriteSensorConfig(handle_, kSlave, 0x300B0000); }), kOk);
  EXPECT_EQ(drive_.Holding(0x0084), 0);
  EXPECT_EQ(drive_.Holding(0x0085), 0);
  EXPECT_EQ(drive_.Holding(0x0086), 0x300B);
  EXPECT_EQ(drive_.Holding(0x0087), 0x0000);
  std::int32_t sensors = 0;
  EXPECT_EQ(Patiently([&] { return ReadSensorConfig(handle_, kSlave, sensors); }), kOk);
  EXPECT_EQ(sensors, 0x300B0000);

  drive_.WithMapping([](modbus_mapping_t& m) {
    const std::uint16_t block[] = {
        0x0001, 0xE240, 0xFFFF, 0xFFFF,  // 0x0004 device id 123456, then two ignored registers
    };
    std::copy(std::begin(block), std::end(block), m.tab_registers + 0x0004);
    m.tab_registers[0x0050] = 100;  // resolution factor, then three ignored registers
    m.tab_registers[0x0051] = 0xFFFF;
    m.tab_registers[0x0052] = 0xFFFF;
    m.tab_registers[0x0053] = 0xFFFF;
    m.tab_registers[0x0086] = 0x8008;  // a drive's own bit 31 set
    const std::uint16_t travel[] = {0x0123, 0x4567, 0x89AB, 0xCDEF};
    std::copy(std::begin(travel), std::end(travel), m.tab_registers + 0x1008);
  });
  double id = 0;
  EXPECT_EQ(Patiently([&] { return ReadDeviceId(handle_, kSlave, id); }), kOk);
  EXPECT_EQ(id, 123456);
  std::int32_t factor = 0;
  EXPECT_EQ(Patiently([&] { return ReadResolutionFactor(handle_, kSlave, factor); }), kOk);
  EXPECT_EQ(factor, 100);
  EXPECT_EQ(Patiently([&] { return ReadSensorConfig(handle_, kSlave, sensors); }), kOk);
  EXPECT_EQ(static_cast<std::uint32_t>(sensors), 0x80080000u);
  std::uint64_t travelPulses = 0;
  EXPECT_EQ(Patiently([&] { return ReadTotalTravel(handle_, kSlave, travelPulses); }), kOk);
  EXPECT_EQ(travelPulses, 0x0123456789ABCDEFull);
}

// A mapping that ends before the travel registers: libmodbus answers with an
// exception, which fails the read as a wrong answer (its value 0); a slave
// that nobody plays leaves the read without an answer (its value untouched).
class LibmodbusSmallMap : public Libmodbus {
 protected:
  LibmodbusSmallMap() : Libmodbus(0x0100, 0x0100) {}
};

TEST_F(LibmodbusSmallMap, ExceptionAnswerGivesTwoAndSilentSlaveOne) {
  std::uint64_t travel = 42;
  EXPECT_EQ(Patiently([&] { return ReadTotalTravel(handle_, kSlave, travel); }), kWrongAnswer);
  EXPECT_EQ(travel, 0u);

  std::int32_t temperature = 42;
  // 0x0300 is not mapped.
  EXPECT_EQ(Patiently([&] { return ReadCpuTemperature(handle_, kSlave, temperature); }), kWrongAnswer);
  EXPECT_EQ(temperature, 0);

  std::int32_t value = 42;
  EXPECT_EQ(ReadStatusWord(handle_, 2, value), kNoAnswer);  // nobody is slave 2
  EXPECT_EQ(value, 42);
  // The line is in order afterwards.
  EXPECT_EQ(Patiently([&] { return ReadStatusWord(handle_, kSlave, value); }), kOk);
}

}  // namespace
