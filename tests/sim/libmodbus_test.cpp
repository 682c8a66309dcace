// libmodbus, an independent Modbus master, against the simulator: if its CRC,
// lengths and exception handling accept our answers, the tool's own tests
// against the simulator test the tool and not a shared mistake.

#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

// One libmodbus RTU context on the simulator's device. Parity 'N': a
// pseudo-terminal refuses parity settings.
class Master {
 public:
  // Failure to create or open the context doesn't throw; it only leaves connected_ false, so a
  // caller must check connected() before sending anything. The timeout is 0 s plus 300000 us, so a
  // request nobody answers costs 0.3 s.
  explicit Master(const std::string& device) : ctx_(modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1)) {
    connected_ = ctx_ != nullptr && modbus_connect(ctx_) == 0;
    if (connected_) modbus_set_response_timeout(ctx_, 0, 300000);
  }
  ~Master() {
    if (ctx_ == nullptr) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
  // The destructor frees ctx_, so a copy would free the same context twice.
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  bool connected() const { return connected_; }
  // Readdresses the one shared context and returns it, so the pointer keeps the slave of the
  // latest call. Call this anew for each request instead of storing pointers for two slaves.
  modbus_t* operator()(int slave) {
    modbus_set_slave(ctx_, slave);
    return ctx_;
  }

 private:
  modbus_t* ctx_;
  bool connected_ = false;
};

class LibmodbusPeer : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use both members
  // unchecked.
  void SetUp() override {
    ASSERT_TRUE(sim_.Ready());
    ASSERT_TRUE(master_.connected()) << modbus_strerror(errno);
  }
  // Order matters: master_ takes its device path from sim_, so sim_ must be built first.
  // Destruction runs in reverse, closing the master before the simulator goes away.
  StartedSim sim_;
  Master master_{sim_->DevicePath()};
};

TEST_F(LibmodbusPeer, ReadsBothTables) {
  sim_->SetWordRegister(2, 0x0041, 150);
  sim_->SetLongRegister(2, 0x0004, 11000042);
  std::uint16_t r[4] = {};
  ASSERT_EQ(modbus_read_input_registers(master_(2), 0x0041, 1, r), 1) << modbus_strerror(errno);
  EXPECT_EQ(r[0], 150);
  ASSERT_EQ(modbus_read_input_registers(master_(2), 0x0010, 3, r), 3) << "consecutive 16-bit registers";
  EXPECT_EQ(r[0], 600);
  EXPECT_EQ(r[1], 50);
  EXPECT_EQ(r[2], 300);
  ASSERT_EQ(modbus_read_registers(master_(2), 0x0028, 2, r), 2);
  EXPECT_EQ((r[0] << 16) | r[1], 38400);
  ASSERT_EQ(modbus_read_registers(master_(2), 0x0004, 4, r), 4);
  // A 32-bit value spans two registers, high word first: 11000042 arrives as 167 and 55530, and
  // 167 * 65536 + 55530 gives it back.
  EXPECT_EQ((std::uint32_t{r[0]} << 16) | r[1], 11000042u);
  // The other drives keep their own values.
  ASSERT_EQ(modbus_read_input_registers(master_(5), 0x0041, 1, r), 1);
  EXPECT_EQ(r[0], 128);
}

TEST_F(LibmodbusPeer, TheTwoTablesAreSeparateAddressSpaces) {
  sim_->SetWordRegister(1, 0x0046, 4321);
  std::uint16_t r[2] = {};
  ASSERT_EQ(modbus_read_input_registers(master_(1), 0x0046, 1, r), 1);
  EXPECT_EQ(r[0], 4321);
  // Reading two registers from 0x0045 puts holding register 0x0046 in r[1]. If the tables shared
  // storage, the 4321 set above would show up there.
  ASSERT_EQ(modbus_read_registers(master_(1), 0x0045, 2, r), 2);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0) << "actual speed of a standing axis";
}

TEST_F(LibmodbusPeer, WritesBothTables) {
  ASSERT_EQ(modbus_write_register(master_(3), 0x0040, 1234), 1) << modbus_strerror(errno);
  EXPECT_EQ(sim_->WordRegister(3, 0x0040), 1234);
  // High word first, 0xFFFFFC18 is -1000 in two's complement, so this also checks that the sign
  // survives.
  const std::uint16_t target[2] = {0xFFFF, 0xFC18};
  ASSERT_EQ(modbus_write_registers(master_(3), 0x002E, 2, target), 2) << modbus_strerror(errno);
  EXPECT_EQ(sim_->Target(3), -1000);
  // Four registers from 0x0084 cover two 32-bit values; the third is the high half of 0x0086,
  // hence 0x30030000.
  const std::uint16_t polarity[4] = {0, 0, 0x3003, 0};
  ASSERT_EQ(modbus_write_registers(master_(3), 0x0084, 4, polarity), 4);
  EXPECT_EQ(sim_->LongRegister(3, 0x0086), 0x30030000u);
  ASSERT_EQ(modbus_write_register(master_(3), 0x0000, 0x0004), 1) << "CommandFree";
  EXPECT_FALSE(sim_->MotorEnabled(3));
}

TEST_F(LibmodbusPeer, RefusedRequestsGetTheirException) {
  struct Case {
    const char* name;
    std::function<int(modbus_t*)> request;
    int error;
  };
  std::uint16_t r[4];
  std::uint8_t bits[4];
  // 0x0040 is a valid 16-bit register, as the write test shows, but is refused here when read as a
  // 32-bit one. The order of the rows matters: the log checks below pick entries by index.
  const Case cases[] = {
      {"unknown 16-bit register", [&](modbus_t* m) { return modbus_read_input_registers(m, 0x0001, 1, r); },
       EMBXILADD},
      {"unknown 32-bit register", [&](modbus_t* m) { return modbus_read_registers(m, 0x0040, 2, r); }, EMBXILADD},
      {"read-only register", [&](modbus_t* m) { return modbus_write_register(m, 0x0002, 1); }, EMBXILADD},
      {"unknown command word", [&](modbus_t* m) { return modbus_write_register(m, 0x0000, 0x1234); }, EMBXILVAL},
      {"unsupported function", [&](modbus_t* m) { return modbus_read_bits(m, 0, 1, bits); }, EMBXILFUN},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case can't satisfy the check.
    errno = 0;
    EXPECT_EQ(c.request(master_(1)), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name << ": " << modbus_strerror(errno);
  }
  const auto log = sim_->Log();
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0].exception, 2);
  EXPECT_EQ(log[3].exception, 3);
  EXPECT_TRUE(log[4].answered);
}

TEST_F(LibmodbusPeer, AFunctionOfUnknownLengthEndsAtSilenceAndIsRefused) {
  const std::uint8_t raw[] = {1, 0x41, 0x12, 0x34, 0x56};
  // libmodbus appends the two CRC bytes itself, so 5 raw bytes go out as 7.
  ASSERT_EQ(modbus_send_raw_request(master_(1), raw, sizeof raw), static_cast<int>(sizeof raw + 2));
  std::uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
  // An exception answer has 5 bytes: slave, function with its top bit set (0x41 becomes 0xC1),
  // code and two CRC bytes.
  ASSERT_EQ(modbus_receive_confirmation(master_(1), answer), 5) << modbus_strerror(errno);
  EXPECT_EQ(answer[1], 0xC1);
  EXPECT_EQ(answer[2], 1) << "illegal function";
}

TEST_F(LibmodbusPeer, DeviceFailureWhenTheDriveAnswersExceptions) {
  sim::Faults faults;
  faults.exception = true;
  sim_->SetFaults(4, faults);
  errno = 0;
  EXPECT_EQ(modbus_write_register(master_(4), 0x0040, 99), -1);
  EXPECT_EQ(errno, EMBXSFAIL);
  EXPECT_EQ(sim_->WordRegister(4, 0x0040), 7680) << "a refused write changes nothing";
}

TEST_F(LibmodbusPeer, SilenceWhereNoDriveShouldAnswer) {
  sim_->SetPresent(3, false);
  sim::Faults absent;
  absent.absent = true;
  sim_->SetFaults(6, absent);
  std::uint16_t r[1];
  // Three kinds of silence: a drive taken away, one with the absent fault, and an address this
  // test never sets up. Each waits out the timeout, about 0.9 s together.
  for (const int slave : {3, 6, 7}) {
    errno = 0;
    EXPECT_EQ(modbus_read_input_registers(master_(slave), 0x0040, 1, r), -1) << slave;
    EXPECT_EQ(errno, ETIMEDOUT) << slave;
  }
  // The line is in order afterwards.
  EXPECT_EQ(modbus_read_input_registers(master_(1), 0x0040, 1, r), 1);
}

TEST_F(LibmodbusPeer, BadAnswersAreSeenAsSuch) {
  struct Case {
    const char* name;
    sim::Faults faults;
    int error;
  };
  sim::Faults badCrc;
  badCrc.badCrc = true;
  sim::Faults cut;
  cut.cutShortBytes = 1;
  sim::Faults otherSlave;
  otherSlave.answerAs = 3;
  std::uint16_t r[2];
  // A short answer shows as a timeout because libmodbus keeps waiting for the length it expects.
  for (const Case& c : {Case{"bad CRC", badCrc, EMBBADCRC}, Case{"cut short", cut, ETIMEDOUT},
                        Case{"another slave's address", otherSlave, EMBBADSLAVE}}) {
    sim_->SetFaults(2, c.faults);
    errno = 0;
    EXPECT_EQ(modbus_read_registers(master_(2), 0x002C, 2, r), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name << ": " << modbus_strerror(errno);
  }
  sim_->SetFaults(2, {});
  // Drops bytes still unread from the faulty answers, which would otherwise be taken as the start
  // of the next one.
  modbus_flush(master_(2));
  EXPECT_EQ(modbus_read_registers(master_(2), 0x002C, 2, r), 2);
}

TEST_F(LibmodbusPeer, ALateAnswerComesNoEarlierThanAsked) {
  sim::Faults late;
  // Must stay well below the master's 300 ms timeout, or the read fails instead of being late.
  late.lateMs = 80;
  sim_->SetFaults(1, late);
  std::uint16_t r[1];
  const auto start = Clock::now();
  ASSERT_EQ(modbus_read_input_registers(master_(1), 0x0043, 1, r), 1) << modbus_strerror(errno);
  EXPECT_GE(Clock::now() - start, 80ms);
  EXPECT_EQ(r[0], 1);
}

}  // namespace
}  // namespace simtest
