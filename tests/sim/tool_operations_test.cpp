// The tool's own drive operations against the simulator: every read returns
// the model's value, every write and command word reaches the model and has
// its effect, and each injected fault gives the result code the tool expects.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/drive_protocol.h"
#include "serial/serial_port.h"
#include "sim/tool_line.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/given_line.h"

namespace simtest {
namespace {

namespace p = protocol;
constexpr p::Slave kAxis = 2;

class ToolOperations : public ::testing::Test {
 protected:
  explicit ToolOperations(double timeScale = 1.0) : sim_([&] {
    sim::Options options;
    options.timeScale = timeScale;
    return options;
  }()) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.Ready());
    // Answers written whole: timed as the line that comes closest.
    serial::SetGivenLineKind(sim::ToolLineKind(sim::Delivery::kAtOnce));
    handle_ = serial::OpenPort(sim_->ComNumber(), 115200, 8, serial::kOneStopBit, serial::kEvenParity);
    ASSERT_NE(handle_, 0);
  }
  void TearDown() override {
    if (handle_ != 0) serial::ClosePort(handle_);
    serial::SetGivenLineKind(std::nullopt);
  }

  // An operation that is expected to succeed. A scheduling hiccup on a loaded
  // test machine can push one answer past the tool's read limit of about 20
  // ms; the tool then reports 1, and the leftover gives 2 once more before
  // the purge clears it. So a few tries, and the last result is reported.
  static p::Result Settled(const std::function<p::Result()>& op) {
    p::Result r = op();
    for (int i = 0; i < 4 && r != p::kOk; ++i) r = op();
    return r;
  }

  // A scenario that checks every result exactly, run whole up to three times
  // until one run comes out right; "" then, else what the last run saw. A
  // scheduling hiccup on a loaded test machine can push one answer past the
  // tool's read limit and spoil a run; a fault of the tool spoils every run
  // the same way, because each run sets up its own fault afresh. Before a new
  // run the line is brought back to a clean state (not checked: the runs are).
  std::string InOneOfThreeRuns(const std::function<std::string()>& run) {
    std::string seen;
    for (int i = 0; i < 3; ++i) {
      seen = run();
      if (seen.empty()) return seen;
      sim_->SetFaults(kAxis, {});
      sim_->SetPresent(kAxis, true);
      double ignored = 0;
      (void)Settled([&] { return p::ReadActualPosition(handle_, kAxis, ignored); });
    }
    return seen;
  }

  StartedSim sim_;
  serial::Handle handle_ = 0;
};

TEST_F(ToolOperations, EveryReadReturnsTheModelsValue) {
  struct WordRead {
    const char* name;
    p::Result (*read)(p::Handle, p::Slave, std::int32_t&);
    std::uint16_t reg;
  };
  const WordRead words[] = {
      {"StatusWord", p::ReadStatusWord, 0x0000},       {"ErrorCode", p::ReadErrorCode, 0x0002},
      {"ControlWord", p::ReadControlWord, 0x0008},     {"CurrentMax", p::ReadCurrentMax, 0x0010},
      {"CurrentMin", p::ReadCurrentMin, 0x0011},       {"DriveCurrent", p::ReadDriveCurrent, 0x0012},
      {"CurrentReduction", p::ReadCurrentReduction, 0x0013},
      {"ReductionWait", p::ReadReductionWait, 0x0014}, {"ActualCurrent", p::ReadActualCurrent, 0x0015},
      {"InPositionTime", p::ReadInPositionTime, 0x0034}, {"RunSpeed", p::ReadRunSpeed, 0x0040},
      {"StartSpeed", p::ReadStartSpeed, 0x0041},       {"SpeedFactor", p::ReadSpeedFactor, 0x0043},
      {"SpeedFilter", p::ReadSpeedFilter, 0x0044},     {"HomingSpeed", p::ReadHomingSpeed, 0x0046},
      {"HomingFilter", p::ReadHomingFilter, 0x0047},   {"IoPorts", p::ReadIoPorts, 0x0080},
      {"CpuTemperature", p::ReadCpuTemperature, 0x0300},
  };
  // Values of our own, so that a read of the wrong register cannot pass.
  for (const WordRead& w : words) sim_->SetWordRegister(kAxis, w.reg, static_cast<std::uint16_t>(1000 + w.reg));
  sim_->SetErrorCode(kAxis, 0x0217);
  sim_->SetPosition(kAxis, 10000);  // on the origin: the I/O word is not 0
  for (const WordRead& w : words) {
    std::int32_t value = -1;
    ASSERT_EQ(Settled([&] { return w.read(handle_, kAxis, value); }), p::kOk) << w.name;
    EXPECT_EQ(value, sim_->WordRegister(kAxis, w.reg)) << w.name;
  }

  struct LongRead {
    const char* name;
    p::Result (*read)(p::Handle, p::Slave, double&);
    std::uint16_t reg;
    bool isSigned;
  };
  const LongRead longs[] = {
      {"DeviceId", p::ReadDeviceId, 0x0004, false},
      {"ResolutionBase", p::ReadResolutionBase, 0x0028, false},
      {"PulseLength", p::ReadPulseLength, 0x002A, false},
      {"ActualPosition", p::ReadActualPosition, 0x002C, true},
      {"TargetPosition", p::ReadTargetPosition, 0x002E, true},
      {"DeviationAlarm", p::ReadDeviationAlarm, 0x0030, false},
      {"InPositionDeviation", p::ReadInPositionDeviation, 0x0032, false},
      {"PositionDeviation", p::ReadPositionDeviation, 0x003C, true},
      {"ActualSpeed", p::ReadActualSpeed, 0x0045, true},
      {"InputBandwidth", p::ReadInputBandwidth, 0x0090, false},
      {"TotalTime", p::ReadTotalTime, 0x1006, false},
  };
  sim_->SetLongRegister(kAxis, 0x0004, 3000000123u);
  sim_->SetLongRegister(kAxis, 0x0028, 256);
  sim_->SetLongRegister(kAxis, 0x002A, 64);
  sim_->SetPosition(kAxis, -123456);
  sim_->SetLongRegister(kAxis, 0x002E, static_cast<std::uint32_t>(-654321));
  sim_->SetLongRegister(kAxis, 0x0030, 4000000000u);
  sim_->SetLongRegister(kAxis, 0x0032, 77);
  sim_->SetLongRegister(kAxis, 0x003C, static_cast<std::uint32_t>(-5));
  sim_->SetLongRegister(kAxis, 0x0090, 1500);
  sim_->SetTotals(kAxis, 90061, 0x123456789ABCull);
  for (const LongRead& l : longs) {
    double value = -1;
    ASSERT_EQ(Settled([&] { return l.read(handle_, kAxis, value); }), p::kOk) << l.name;
    const std::uint32_t raw = sim_->LongRegister(kAxis, l.reg);
    EXPECT_EQ(value, l.isSigned ? double(static_cast<std::int32_t>(raw)) : double(raw)) << l.name;
  }

  std::int32_t factor = -1;
  sim_->SetWordRegister(kAxis, 0x0050, 0);  // not in the 16-bit table: ignored
  sim_->SetLongRegister(kAxis, 0x0050, 0x00320000);
  ASSERT_EQ(Settled([&] { return p::ReadResolutionFactor(handle_, kAxis, factor); }), p::kOk);
  EXPECT_EQ(factor, 50);
  std::int32_t polarity = -1;
  sim_->SetLongRegister(kAxis, 0x0086, 0x300B0000);
  ASSERT_EQ(Settled([&] { return p::ReadSensorConfig(handle_, kAxis, polarity); }), p::kOk);
  EXPECT_EQ(polarity, 0x300B0000);
  std::uint64_t travel = 0;
  ASSERT_EQ(Settled([&] { return p::ReadTotalTravel(handle_, kAxis, travel); }), p::kOk);
  EXPECT_EQ(travel, 0x123456789ABCull);
}

TEST_F(ToolOperations, EveryWriteReachesTheModel) {
  struct WordWrite {
    const char* name;
    p::Result (*write)(p::Handle, p::Slave, std::int32_t);
    std::uint16_t reg;
    std::int32_t value;
    std::uint16_t held;  // what the register then holds
  };
  const WordWrite words[] = {
      {"ControlWord, low byte first", p::WriteControlWord, 0x0008, 0x08E0, 0xE008},
      {"DriveCurrent", p::WriteDriveCurrent, 0x0012, 350, 350},
      {"CurrentReduction", p::WriteCurrentReduction, 0x0013, 70, 70},
      {"ReductionWait", p::WriteReductionWait, 0x0014, 65535, 65535},
      {"RunSpeed", p::WriteRunSpeed, 0x0040, 9600, 9600},
      {"StartSpeed", p::WriteStartSpeed, 0x0041, 192, 192},
      {"SpeedFilter", p::WriteSpeedFilter, 0x0044, 31, 31},
      {"HomingSpeed", p::WriteHomingSpeed, 0x0046, 3840, 3840},
      {"HomingFilter", p::WriteHomingFilter, 0x0047, 12, 12},
  };
  for (const WordWrite& w : words) {
    ASSERT_EQ(Settled([&] { return w.write(handle_, kAxis, w.value); }), p::kOk) << w.name;
    EXPECT_EQ(sim_->WordRegister(kAxis, w.reg), w.held) << w.name;
  }
  struct LongWrite {
    const char* name;
    p::Result (*write)(p::Handle, p::Slave, double);
    std::uint16_t reg;
    double value;
    std::uint32_t held;
  };
  const LongWrite longs[] = {
      {"PulseLength", p::WritePulseLength, 0x002A, 4294967295.0, 0xFFFFFFFF},
      {"InputBandwidth", p::WriteInputBandwidth, 0x0090, 2000, 2000},
      {"TargetPosition", p::WriteTargetPosition, 0x002E, -2147483648.0, 0x80000000},
      {"SensorConfig", p::WriteSensorConfig, 0x0086, 0x300B0000, 0x300B0000},
  };
  for (const LongWrite& l : longs) {
    ASSERT_EQ(Settled([&] { return l.write(handle_, kAxis, l.value); }), p::kOk) << l.name;
    EXPECT_EQ(sim_->LongRegister(kAxis, l.reg), l.held) << l.name;
  }
  EXPECT_EQ(sim_->LongRegister(kAxis, 0x0084), 0u) << "the sensor block's first half is written 0";
}

TEST_F(ToolOperations, TheLogNamesTheToolsOperations) {
  struct Case {
    std::function<p::Result(p::Handle)> op;
    const char* meaning;
  };
  std::int32_t word = 0;
  double number = 0;
  const Case cases[] = {
      {[](p::Handle h) { return p::CommandHold(h, kAxis); }, "CommandHold"},
      {[](p::Handle h) { return p::WriteTargetPosition(h, kAxis, -1000); }, "WriteTargetPosition -1000"},
      {[](p::Handle h) { return p::CommandEnable(h, kAxis); }, "CommandEnable"},
      {[](p::Handle h) { return p::WriteRunSpeed(h, kAxis, 3840); }, "WriteRunSpeed 3840"},
      {[](p::Handle h) { return p::WriteControlWord(h, kAxis, 0x0820); }, "WriteControlWord 8200"},
      {[](p::Handle h) { return p::WriteSensorConfig(h, kAxis, 524288); }, "WriteSensorConfig 524288"},
      {[&](p::Handle h) { return p::ReadIoPorts(h, kAxis, word); }, "ReadIoPorts"},
      {[&](p::Handle h) { return p::ReadActualSpeed(h, kAxis, number); }, "ReadActualSpeed"},
      {[&](p::Handle h) { return p::ReadDeviceId(h, kAxis, number); }, "ReadDeviceId"},
      {[](p::Handle h) { return p::CommandSetZero(h, kAxis); }, "CommandSetZero"},
  };
  for (const Case& c : cases) {
    sim_->ClearLog();
    ASSERT_EQ(c.op(handle_), p::kOk) << c.meaning;
    const auto log = sim_->Log();
    ASSERT_FALSE(log.empty()) << c.meaning;
    EXPECT_EQ(log.back().meaning, c.meaning);
    EXPECT_EQ(log.back().slave, kAxis);
  }
}

TEST_F(ToolOperations, JogMovesUntilEnable) {
  ASSERT_EQ(Settled([&] { return p::CommandJogToward(handle_, kAxis); }), p::kOk);
  EXPECT_TRUE(sim_->Moving(kAxis));
  ASSERT_TRUE(WaitUntil([&] { return sim_->Position(kAxis) > 2000; }, 2s));
  double speed = 0;
  ASSERT_EQ(Settled([&] { return p::ReadActualSpeed(handle_, kAxis, speed); }), p::kOk);
  EXPECT_EQ(speed, 7680);
  ASSERT_EQ(Settled([&] { return p::CommandEnable(handle_, kAxis); }), p::kOk);
  EXPECT_FALSE(sim_->Moving(kAxis)) << "stopped before the answer came";
  const std::int32_t stopped = sim_->Position(kAxis);
  double position = 0;
  ASSERT_EQ(Settled([&] { return p::ReadActualPosition(handle_, kAxis, position); }), p::kOk);
  EXPECT_EQ(position, stopped);
  ASSERT_EQ(Settled([&] { return p::ReadActualSpeed(handle_, kAxis, speed); }), p::kOk);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(sim_->Position(kAxis), stopped);
}

TEST_F(ToolOperations, HoldEnablesAFreeMotor) {
  std::int32_t status = -1;
  ASSERT_EQ(Settled([&] { return p::CommandFree(handle_, kAxis); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadStatusWord(handle_, kAxis, status); }), p::kOk);
  EXPECT_EQ(status, 0x0004);
  ASSERT_EQ(Settled([&] { return p::CommandHold(handle_, kAxis); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadStatusWord(handle_, kAxis, status); }), p::kOk);
  EXPECT_EQ(status, 0);
}

TEST_F(ToolOperations, SetZeroAndSaveWithRestart) {
  sim_->SetPosition(kAxis, 1234);
  ASSERT_EQ(Settled([&] { return p::CommandSetZero(handle_, kAxis); }), p::kOk);
  double position = -1, target = -1;
  ASSERT_EQ(Settled([&] { return p::ReadActualPosition(handle_, kAxis, position); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadTargetPosition(handle_, kAxis, target); }), p::kOk);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(target, 0);

  ASSERT_EQ(Settled([&] { return p::WriteRunSpeed(handle_, kAxis, 1000); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::CommandSaveParameters(handle_, kAxis); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::WriteRunSpeed(handle_, kAxis, 2000); }), p::kOk);
  sim_->RestartDrive(kAxis);
  std::int32_t speed = 0;
  ASSERT_EQ(Settled([&] { return p::ReadRunSpeed(handle_, kAxis, speed); }), p::kOk);
  EXPECT_EQ(speed, 1000);
}

// Motion to a sensor, four times faster than real time.
class ToolMotion : public ToolOperations {
 protected:
  ToolMotion() : ToolOperations(4.0) {}
  bool AtRest() { return WaitUntil([&] { return !sim_->Moving(kAxis); }, 5s); }
};

TEST_F(ToolMotion, SearchStopsOnTheOrigin) {
  const sim::Layout layout;
  ASSERT_EQ(Settled([&] { return p::CommandSeekToward(handle_, kAxis); }), p::kOk);
  ASSERT_TRUE(AtRest());
  EXPECT_EQ(sim_->Position(kAxis), layout.originLow);
  double position = 0, target = 0;
  std::int32_t io = 0;
  ASSERT_EQ(Settled([&] { return p::ReadActualPosition(handle_, kAxis, position); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadTargetPosition(handle_, kAxis, target); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadIoPorts(handle_, kAxis, io); }), p::kOk);
  EXPECT_EQ(position, layout.originLow);
  EXPECT_EQ(target, layout.originLow);
  EXPECT_EQ(io & 0x000F, 0x0008) << "origin on bit 3, no limit";
}

TEST_F(ToolMotion, MoveStopsAtALimitWithTheTargetUnreached) {
  sim::Layout layout;
  layout.nearLimitAt = 20000;
  sim_->SetLayout(kAxis, layout);
  ASSERT_EQ(Settled([&] { return p::CommandHold(handle_, kAxis); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::WriteTargetPosition(handle_, kAxis, 50000); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::CommandEnable(handle_, kAxis); }), p::kOk);
  EXPECT_TRUE(sim_->Moving(kAxis));
  ASSERT_TRUE(AtRest());
  EXPECT_EQ(sim_->Position(kAxis), 20000);
  double target = 0;
  std::int32_t io = 0;
  ASSERT_EQ(Settled([&] { return p::ReadTargetPosition(handle_, kAxis, target); }), p::kOk);
  ASSERT_EQ(Settled([&] { return p::ReadIoPorts(handle_, kAxis, io); }), p::kOk);
  EXPECT_EQ(target, 50000);
  EXPECT_EQ(io & 0x0003, 0x0002) << "near-motor-end limit active";
}

TEST_F(ToolOperations, FaultsGiveTheToolsResultCodes) {
  struct Case {
    const char* name;
    sim::Faults faults;
    bool present;
    p::Result read;
    p::Result write;
  };
  sim::Faults absent, cut, badCrc, exception, otherSlave, wrongEcho, noise;
  absent.absent = true;
  cut.cutShortBytes = 1;
  badCrc.badCrc = true;
  exception.exception = true;
  otherSlave.answerAs = kAxis + 1;
  wrongEcho.wrongEcho = true;
  noise.noise = true;
  const Case cases[] = {
      {"absent", absent, true, p::kNoAnswer, p::kNoAnswer},
      {"switched off", {}, false, p::kNoAnswer, p::kNoAnswer},
      {"cut short", cut, true, p::kNoAnswer, p::kNoAnswer},
      {"bad CRC", badCrc, true, p::kWrongAnswer, p::kWrongAnswer},
      {"exception", exception, true, p::kWrongAnswer, p::kWrongAnswer},
      {"another slave's address", otherSlave, true, p::kWrongAnswer, p::kWrongAnswer},
      {"wrong echo", wrongEcho, true, p::kOk, p::kWrongAnswer},
      {"noise", noise, true, p::kWrongAnswer, p::kWrongAnswer},
  };
  sim_->SetPosition(kAxis, 4321);
  for (const Case& c : cases) {
    const std::string failure = InOneOfThreeRuns([&] {
      std::string seen;
      sim_->SetFaults(kAxis, c.faults);
      sim_->SetPresent(kAxis, c.present);
      double value = 12345;
      const p::Result read = p::ReadActualPosition(handle_, kAxis, value);
      const double want = c.read == p::kOk ? 4321 : c.read == p::kWrongAnswer ? 0 : 12345;
      if (read != c.read || value != want) {
        seen += "read " + std::to_string(read) + " value " + std::to_string(value) + "; ";
      }
      const p::Result write = p::WriteRunSpeed(handle_, kAxis, 5000);
      if (write != c.write) seen += "write " + std::to_string(write) + "; ";
      sim_->SetFaults(kAxis, {});
      sim_->SetPresent(kAxis, true);
      // Whatever the fault left on the line spoils nothing: the next read is clean.
      value = -1;
      const p::Result clean = p::ReadActualPosition(handle_, kAxis, value);
      if (clean != p::kOk || value != 4321) {
        seen += "next read " + std::to_string(clean) + " value " + std::to_string(value);
      }
      return seen;
    });
    EXPECT_EQ(failure, "") << c.name;
  }
}

TEST_F(ToolOperations, ALateAnswerFailsAndIsClearedBeforeTheNextRead) {
  sim_->SetPosition(kAxis, 4321);
  const std::string failure = InOneOfThreeRuns([&] {
    std::string seen;
    sim::Faults late;
    late.lateMs = 100;
    sim_->SetFaults(kAxis, late);
    std::int32_t speed = -1;
    const p::Result lateRead = p::ReadRunSpeed(handle_, kAxis, speed);
    if (lateRead != p::kNoAnswer || speed != -1) {
      seen += "late read " + std::to_string(lateRead) + " speed " + std::to_string(speed) + "; ";
    }
    sim_->SetFaults(kAxis, {});
    // The 7 bytes come 100 ms after the request; wait until they are there, so
    // that the next read finds them on the line and must clear them itself.
    if (!WaitUntil([&] { return sim_->PendingAtTool() == 7; }, 2s)) {
      return seen + "the late answer never came: " + std::to_string(sim_->PendingAtTool()) + " bytes";
    }
    double position = -1;
    const p::Result next = p::ReadActualPosition(handle_, kAxis, position);
    if (next != p::kOk || position != 4321) {
      seen += "next read " + std::to_string(next) + " position " + std::to_string(position) +
              " (the late bytes were not cleared before the request)";
    }
    return seen;
  });
  EXPECT_EQ(failure, "");
}

// On a line that carries bytes at a real pace, a late answer reaches the tool
// as the next exchange begins. Within one more read limit of the failed read
// it is let in and cleared, and spoils nothing. Later than that it spoils the
// one read it lands in (Modbus answers name nothing the tool could tell them
// apart by), and that read lets the rest of its own answer in before it
// purges, so that the read after it is clean again.
//
// The simulator paces its bytes with sleeps; on a loaded test machine one of
// its threads can be held off the processor for longer than the tool's 2 ms
// gap limit, and an answer then arrives in two pieces and fails for a reason
// that has nothing to do with the late answer. So the scenario gets a few
// fresh tries and must come out exactly right in one of them.
std::string PacedLateAnswerScenario(int lateMs, const std::string& expected) {
  sim::Options options;
  options.paceBaud = 19200;  // a 9-byte answer takes 5.2 ms, well inside its 20 ms limit
  StartedSim sim(options);
  if (!sim.Ready()) return "the simulator did not start";
  const testing_support::GivenLine line(sim::ToolLineKind(options));
  const serial::Handle handle =
      serial::OpenPort(sim->ComNumber(), 19200, 8, serial::kOneStopBit, serial::kEvenParity);
  if (handle == 0) return "the port did not open";
  struct Closer {
    serial::Handle h;
    ~Closer() { serial::ClosePort(h); }
  } closer{handle};

  sim::Faults late;
  late.lateMs = lateMs;
  sim->SetFaults(kAxis, late);
  std::int32_t speed = -1;
  std::string seen;
  seen += "late read " + std::to_string(p::ReadRunSpeed(handle, kAxis, speed));
  sim->SetFaults(kAxis, {});
  double position = -1;
  // Straight on, while the late answer is still on its way.
  for (int i = 0; i < 4; ++i) seen += ", then " + std::to_string(p::ReadActualPosition(handle, kAxis, position));
  return seen == expected ? std::string() : seen;
}

TEST(PacedLine, ALateAnswerSpoilsAtMostTheOneReadItLandsIn) {
  // The 8-byte request is on the line for 4.6 ms; the 7-byte answer's limit
  // ends 16 ms later, and the next exchange waits for it up to 16 ms more.
  const struct {
    int lateMs;
    const char* expected;
  } rows[] = {
      {22, "late read 1, then 0, then 0, then 0, then 0"},  // comes while it is waited for
      {40, "late read 1, then 2, then 0, then 0, then 0"},  // comes after that wait
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.lateMs << " ms late");
    std::vector<std::string> failedTries;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string outcome = PacedLateAnswerScenario(row.lateMs, row.expected);
      if (outcome.empty()) break;
      failedTries.push_back(outcome);
    }
    if (failedTries.size() < 4) continue;
    std::string all;
    for (const std::string& t : failedTries) all += "\n  " + t;
    ADD_FAILURE() << "no try came out as " << row.expected << ":" << all;
  }
}

}  // namespace
}  // namespace simtest
