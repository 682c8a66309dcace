// What the handshake makes of the drive's readings: the shared values and the
// boxes' figures, at the edges of the conversions (rounding of the homing
// speed, the largest speed factor and pulses per revolution, 0 or unknown
// pulses per revolution), and for readings that never came. Then the same on
// the simulated line: a handshake over the line and the test fixture's direct
// load from the simulator's registers publish the same values.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "engine/drive_handshake.h"
#include "engine/move_figures.h"
#include "engine/drive_session.h"
#include "tests/support/sim_bus.h"

namespace engine {
// Failure output names the figure.
inline void PrintTo(const BoxFigure& figure, std::ostream* out) {
  switch (figure.kind) {
    case BoxFigure::Kind::kKeep:
      *out << "keep";
      return;
    case BoxFigure::Kind::kEmpty:
      *out << "empty";
      return;
    case BoxFigure::Kind::kNumber:
      *out << figure.number;
      return;
  }
}
}  // namespace engine

namespace {

using engine::BoxFigure;
using P = engine::ParameterId;
using engine::ComputeHandshakeFigures;
using engine::HandshakeFigures;
using engine::HandshakeReadings;

BoxFigure Num(double value) { return BoxFigure::Number(value); }
const BoxFigure kEmpty{BoxFigure::Kind::kEmpty, 0};
const BoxFigure kKeep{};

struct Drive {
  std::int32_t speedFactor;
  std::int32_t resolutionFactor;
  double resolutionBase;
  double pulseLength;
  std::int32_t runSpeed;  // raw
  std::int32_t homingSpeed;
  std::int32_t startSpeed;
};

struct Shared {
  std::int32_t speedFactor;
  double pulsesPerRev;
  double runSpeedRpm;
  std::int32_t homingSpeedRpm;
};

struct Boxes {
  BoxFigure pulsesPerRev;
  BoxFigure stepsPerRev;
  BoxFigure runSpeedRpm;
  BoxFigure homingSpeedRpm;
  BoxFigure startSpeedRpm;
};

struct ConversionCase {
  const char* name;
  Drive drive;
  Shared shared;
  Boxes boxes;
};

HandshakeReadings ReadingsOf(const Drive& d) {
  HandshakeReadings r;
  r.speedFactor = d.speedFactor;
  r.resolutionFactor = d.resolutionFactor;
  r.resolutionBase = d.resolutionBase;
  r[P::kPulseLength] = d.pulseLength;
  r[P::kRunSpeed] = d.runSpeed;
  r[P::kHomingSpeed] = d.homingSpeed;
  r[P::kStartSpeed] = d.startSpeed;
  return r;
}

// clang-format off
const ConversionCase kConversions[] = {
    // 3,840,000 pulses per revolution: 1/64 rpm per raw unit.
    {"SimulatorFactory", {1, 100, 38400, 200, 7680, 5760, 128},
     {1, 3840000, 120, 90}, {Num(3840000), Num(19200), Num(120), Num(90), Num(2)}},
    // A resolution factor of 0 counts as 50; 562.5 rpm is stored as 562.
    {"HomingHalfToEvenBelow", {10, 0, 256, 64, 100, 12, 1},
     {10, 12800, 4687.5, 562}, {Num(12800), Num(200), Num(4687.5), Num(562), Num(46.875)}},
    {"HomingHalfToEvenAbove", {10, 0, 256, 64, 0, 4, 0},
     {10, 12800, 0, 188}, {Num(12800), Num(200), Num(0), Num(188), Num(0)}},
    // The rpm of one raw unit times the raw value lands just below 487.5.
    {"HomingFormedPerRawUnit", {1, 100, 112, 1, 91, 91, 91},
     {1, 11200, 60000.0 / 11200 * 91, 487},
     {Num(11200), Num(11200), Num(60000.0 / 11200 * 91), Num(487), Num(60000.0 / 11200 * 91)}},
    {"SpeedFactorLargest", {32767, 0, 256, 64, 1, 0, 1},
     {32767, 12800, 153595.3125, 0}, {Num(12800), Num(200), Num(153595.3125), Num(0), Num(153595.3125)}},
    {"SpeedFactorAbove16BitsSigned", {32768, 0, 256, 64, 100, 12, 1},
     {0, 12800, 0, 0}, {Num(12800), Num(200), kEmpty, kEmpty, kEmpty}},
    {"PulsesPerRevLargest", {1, 1, 2147483647, 1, 0, 0, 0},
     {1, 2147483647, 0, 0}, {Num(2147483647), Num(2147483647), Num(0), Num(0), Num(0)}},
    {"PulsesPerRevBeyond32Bits", {10, 1, 2147483648.0, 64, 100, 12, 1},
     {10, 0, 0, 0}, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
    {"PulsesPerRevBeyond32BitsByTheFactor", {10, 0, 42949673, 64, 100, 12, 1},
     {10, 0, 0, 0}, {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
    // 0 pulses per revolution shows as 0 and gives 0 steps over a real pulse
    // length, but no speed.
    {"PulsesPerRevZero", {10, 0, 0, 64, 100, 12, 1},
     {10, 0, 0, 0}, {Num(0), Num(0), kEmpty, kEmpty, kEmpty}},
    {"PulsesPerRevAndPulseLengthZero", {10, 0, 0, 0, 100, 12, 1},
     {10, 0, 0, 0}, {Num(0), kEmpty, kEmpty, kEmpty, kEmpty}},
    {"PulseLengthZero", {10, 0, 256, 0, 100, 12, 1},
     {10, 12800, 4687.5, 562}, {Num(12800), kEmpty, Num(4687.5), Num(562), Num(46.875)}},
    {"HomingRpmBeyond32Bits", {32767, 1, 1, 1, 1, 65535, 1},
     {32767, 1, 1966020000, 0}, {Num(1), Num(1), Num(1966020000), kEmpty, Num(1966020000)}},
};
// clang-format on

TEST(HandshakeFigures, ConversionsAtTheirEdges) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.name);
    const HandshakeFigures f = ComputeHandshakeFigures(ReadingsOf(c.drive));
    EXPECT_EQ(f.speedFactor, c.shared.speedFactor);
    EXPECT_EQ(f.pulsesPerRev, c.shared.pulsesPerRev);
    EXPECT_EQ(f.pulseLength, c.drive.pulseLength);
    EXPECT_EQ(f.runSpeedRpm, c.shared.runSpeedRpm);
    EXPECT_EQ(f.homingSpeedRpm, c.shared.homingSpeedRpm);
    EXPECT_EQ(f.boxes[P::kPulsesPerRev], c.boxes.pulsesPerRev);
    EXPECT_EQ(f.boxes[P::kPulseLength], Num(c.drive.pulseLength));
    EXPECT_EQ(f.boxes[P::kStepsPerRev], c.boxes.stepsPerRev);
    EXPECT_EQ(f.boxes[P::kRunSpeed], c.boxes.runSpeedRpm);
    EXPECT_EQ(f.boxes[P::kHomingSpeed], c.boxes.homingSpeedRpm);
    EXPECT_EQ(f.boxes[P::kStartSpeed], c.boxes.startSpeedRpm);
  }
}

TEST(HandshakeFigures, ReadingsThatNeverCameLeaveEverythingAsItWas) {
  const HandshakeFigures none = ComputeHandshakeFigures({});
  EXPECT_EQ(none.deviceVariant, -1);
  EXPECT_FALSE(none.speedFactor || none.pulsesPerRev || none.pulseLength || none.runSpeedRpm ||
               none.homingSpeedRpm || none.homingFilter || none.driveCurrentMax ||
               none.driveCurrentMin || none.deviationAlarm || none.inPositionWindow ||
               none.inPositionTimeMs || none.motorEnabled || none.polarityListsShown ||
               none.originContact || none.limitsContact || none.control);
  for (const engine::Parameter& parameter : engine::Parameters()) {
    EXPECT_EQ(none.boxes[parameter.id], kKeep) << static_cast<int>(parameter.id);
  }

  // A handshake that ended after the speed factor: that value only, and no
  // conversion from it yet.
  HandshakeReadings factorOnly;
  factorOnly.speedFactor = 10;
  factorOnly[P::kRunSpeed] = 100;  // even with a speed, nothing to convert it with
  const HandshakeFigures partial = ComputeHandshakeFigures(factorOnly);
  EXPECT_EQ(partial.speedFactor, 10);
  EXPECT_FALSE(partial.pulsesPerRev.has_value());
  EXPECT_FALSE(partial.pulseLength.has_value());
  EXPECT_EQ(partial.boxes[P::kPulsesPerRev], kKeep);
  EXPECT_EQ(partial.boxes[P::kStepsPerRev], kKeep);
  EXPECT_EQ(partial.runSpeedRpm, 0.0);
  EXPECT_EQ(partial.boxes[P::kRunSpeed], kEmpty);
}

TEST(HandshakeFigures, CpuTemperatureOnlyWithinTheSensorsRange) {
  struct Row {
    std::int32_t reading;
    BoxFigure shown;
  };
  for (const Row& row : {Row{-41, kKeep}, Row{-40, Num(-40)}, Row{0, Num(0)}, Row{125, Num(125)},
                         Row{126, kKeep}, Row{65535, kKeep}}) {
    HandshakeReadings r;
    r[P::kCpuTemperature] = row.reading;
    EXPECT_EQ(ComputeHandshakeFigures(r).boxes[P::kCpuTemperature], row.shown) << row.reading;
  }
}

TEST(HandshakeFigures, WordsPolarityAndIdentification) {
  HandshakeReadings r;
  r.deviceId = 11000000;
  r.statusWord = 0x0004;
  r.controlWord = 0xE008;
  r.keepsPolarity = true;
  r.polarity = 806027264;  // both normally closed
  r[P::kDriveCurrent] = 1234;
  r.currentMax = 600;
  r.currentMin = 50;
  HandshakeFigures f = ComputeHandshakeFigures(r);
  EXPECT_EQ(f.deviceVariant, 1);
  EXPECT_EQ(f.motorEnabled, false);
  EXPECT_EQ(f.control, (protocol::ControlFlags{true, true, true}));
  EXPECT_EQ(f.polarityListsShown, true);
  EXPECT_EQ(f.originContact, protocol::Contact::kNormallyClosed);
  EXPECT_EQ(f.limitsContact, protocol::Contact::kNormallyClosed);
  EXPECT_EQ(f.boxes[P::kDriveCurrent], Num(12.34));
  EXPECT_EQ(f.driveCurrentMax, 600);
  EXPECT_EQ(f.driveCurrentMin, 50);

  // A drive that does not keep a polarity: the lists are hidden and nothing is decoded.
  r.deviceId = 0;
  r.statusWord = 0xFFFB;
  r.controlWord = 0x0008;
  r.keepsPolarity = false;
  r.polarity.reset();
  f = ComputeHandshakeFigures(r);
  EXPECT_EQ(f.deviceVariant, 3);
  EXPECT_EQ(f.motorEnabled, true);
  EXPECT_EQ(f.control, protocol::ControlFlags{});
  EXPECT_EQ(f.polarityListsShown, false);
  EXPECT_FALSE(f.originContact.has_value());
  EXPECT_FALSE(f.limitsContact.has_value());
}

// The trend judges a motion by the limits the operator sees in the boxes: the
// shared values are the boxes' numbers (pulses, ms), and the move limits carry
// the time in microseconds.
TEST(HandshakeFigures, PositioningLimitsAreTheNumbersTheBoxesShow) {
  engine::ResetSession();
  HandshakeReadings r;
  r[P::kDeviationAlarm] = 38400;
  r[P::kInPositionDeviation] = 10;
  r[P::kInPositionTime] = 20;
  const HandshakeFigures f = ComputeHandshakeFigures(r);
  EXPECT_EQ(f.boxes[P::kDeviationAlarm], Num(*f.deviationAlarm));
  EXPECT_EQ(f.boxes[P::kInPositionDeviation], Num(*f.inPositionWindow));
  EXPECT_EQ(f.boxes[P::kInPositionTime], Num(*f.inPositionTimeMs));
  engine::PublishHandshakeFigures(f);
  const engine::MoveLimits limits = engine::CurrentMoveLimits();
  EXPECT_EQ(limits.deviationAlarm, 38400.0);
  EXPECT_EQ(limits.inPositionWindow, 10.0);
  EXPECT_EQ(limits.inPositionTimeUs, 20'000);

  // A handshake that ended before them leaves the limits as they were.
  engine::PublishHandshakeFigures(ComputeHandshakeFigures({}));
  EXPECT_EQ(engine::CurrentMoveLimits().inPositionTimeUs, 20'000);
  engine::ResetSession();
}

// ---- On the simulated line ------------------------------------------------------

struct SharedSnapshot {
  std::int32_t deviceVariant, speedFactor, homingSpeedRpm, homingFilter, currentMax, currentMin,
      inPositionTimeMs;
  double pulsesPerRev, pulseLength, runSpeedRpm, deviationAlarm, inPositionWindow;
  bool motorEnabled;
  friend bool operator==(const SharedSnapshot&, const SharedSnapshot&) = default;
};

SharedSnapshot Snapshot() {
  return {engine::Session().DeviceVariant.load(),   engine::Session().SpeedFactor.load(),
          engine::Session().HomingSpeedRpm.load(),  engine::Session().HomingFilter.load(),
          engine::Session().DriveCurrentMax.load(), engine::Session().DriveCurrentMin.load(),
          engine::Session().InPositionTimeMs.load(), engine::Session().PulsesPerRev.load(),
          engine::Session().PulseLength.load(),     engine::Session().RunSpeedRpm.load(),
          engine::Session().DeviationAlarmPulses.load(), engine::Session().InPositionWindowPulses.load(),
          engine::Session().MotorEnabled.load()};
}

// The window's retry loop without a window: nothing ever closes.
std::optional<protocol::Result> Tries(int tries, std::int32_t pauseMs,
                                      const engine::HandshakeExchange& exchange) {
  protocol::Result result = protocol::kNoAnswer;
  for (int i = 0; i < tries; ++i) {
    result = exchange(engine::Session().PortHandle.load(), engine::Session().CurrentAxis.load());
    if (result == protocol::kOk) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return result;
}

TEST(HandshakeOnTheLine, FixtureLoadPublishesWhatTheHandshakePublishes) {
  testing_support::SimBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  // Figures where a rounding of its own would show: 562.5 rpm homing speed.
  bus.Sim().SetWordRegister(1, 0x0043, 10);
  bus.Sim().SetLongRegister(1, 0x0050, 0);
  bus.Sim().SetLongRegister(1, 0x0028, 256);
  bus.Sim().SetLongRegister(1, 0x002A, 64);
  bus.Sim().SetWordRegister(1, 0x0040, 100);
  bus.Sim().SetWordRegister(1, 0x0046, 12);
  bus.Sim().SetWordRegister(1, 0x0047, 7);
  bus.Sim().SetLongRegister(1, 0x0030, 5000);
  bus.Sim().SetLongRegister(1, 0x0032, 25);
  bus.Sim().SetWordRegister(1, 0x0034, 40);

  engine::DriveHandshake handshake(Tries);
  ASSERT_EQ(handshake.ReadScalings(), engine::HandshakeStage::kDone);
  ASSERT_EQ(handshake.ReadParameters(), engine::HandshakeStage::kDone);
  EXPECT_FALSE(handshake.failure().has_value());
  const SharedSnapshot overTheLine = Snapshot();
  EXPECT_EQ(overTheLine.homingSpeedRpm, 562);
  EXPECT_EQ(overTheLine.deviceVariant, 3);  // the simulator's identification 13240501
  EXPECT_EQ(overTheLine.deviationAlarm, 5000);
  EXPECT_EQ(overTheLine.inPositionWindow, 25);
  EXPECT_EQ(overTheLine.inPositionTimeMs, 40);

  engine::ResetSession();
  bus.Sim().ClearLog();
  bus.LoadHandshakeValues();
  EXPECT_EQ(Snapshot(), overTheLine);
  EXPECT_TRUE(bus.Sim().Log().empty()) << "the fixture loads without a request";
}

TEST(HandshakeOnTheLine, SilentDriveFailsTheSpeedFactorAndKeepsTheVariantUnknown) {
  testing_support::SimBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  bus.Sim().SetFaults(1, {.absent = true});
  engine::Session().DeviceVariant = 1;  // left from an earlier drive
  engine::Session().SpeedFactor = 7;

  engine::DriveHandshake handshake(Tries);
  EXPECT_EQ(handshake.ReadScalings(), engine::HandshakeStage::kFailed);
  ASSERT_TRUE(handshake.failure().has_value());
  EXPECT_EQ(handshake.failure()->number, 1);
  EXPECT_EQ(handshake.failure()->code, protocol::kNoAnswer);
  EXPECT_EQ(engine::Session().DeviceVariant.load(), -1);
  EXPECT_EQ(engine::Session().SpeedFactor.load(), 7) << "a failed speed factor read resets nothing";
  EXPECT_EQ(handshake.figures().boxes[P::kPulsesPerRev], kKeep);
}

TEST(HandshakeOnTheLine, ClosingCallerEndsTheRunAtOnce) {
  testing_support::SimBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  int calls = 0;
  engine::DriveHandshake handshake(
      [&calls](int, std::int32_t, const engine::HandshakeExchange&) -> std::optional<protocol::Result> {
        ++calls;
        return std::nullopt;  // the caller began to close during its first pause
      });
  EXPECT_EQ(handshake.ReadScalings(), engine::HandshakeStage::kClosing);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(handshake.failure().has_value());
}

}  // namespace
