// The polling cycle and thread against simulated drives: what each read shows,
// the shared flags, the limit correction, failures and stopping.

#include "engine/polling_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/bus_queue.h"
#include "engine/form_view.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "tests/engine/bus_helpers.h"
#include "tests/support/sim_bus.h"

namespace {

using engine::LampColour;
using engine::PollOutcome;
using engine::Readout;
using engine_tests::AllThreadsEnded;
using engine_tests::CountOf;
using engine_tests::CountStarting;
using engine_tests::CycleReads;
using engine_tests::Meanings;
using engine_tests::Ready;
using std::chrono::milliseconds;
using testing_support::SimBus;

constexpr std::uint16_t kRunSpeedReg = 0x0040;
constexpr std::uint16_t kDriveCurrentReg = 0x0012;
constexpr std::uint16_t kCurrentReductionReg = 0x0013;
constexpr std::uint16_t kDeviceIdReg = 0x0004;
constexpr std::uint16_t kTargetReg = 0x002E;
constexpr std::uint16_t kDeviationReg = 0x003C;

void RunWorker(void (*body)(engine::AxisId)) {
  engine::StartThread([body] { body(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(AllThreadsEnded());
}

// A worker started while the polling thread runs; waits (bounded) for its end.
void RunWorkerBesidePolling(void (*body)(engine::AxisId)) {
  ASSERT_TRUE(engine::StartBusWorker(body, engine::Session().CurrentAxis.load()));
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 1; }, milliseconds(5000)));
}

// The scaling of the worked examples: 10 x 60000 / 12800 rpm per raw unit.
void UseExampleScaling() {
  engine::Session().SpeedFactor = 10;
  engine::Session().PulsesPerRev = 12800;
}

TEST(PollCycle, NineReadsInOrderOnTheSelectedAxis) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::Session().CurrentAxis = 5;
  EXPECT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
  EXPECT_EQ(Meanings(bus.Sim()), CycleReads());
  for (const sim::Request& r : bus.Sim().Log()) EXPECT_EQ(r.slave, 5) << r.meaning;
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "the cycle kept the bus";
}

TEST(PollCycle, ShowsPositionsCurrentAndPortState) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  auto& sim = bus.Sim();
  sim.SetPosition(1, -1234);
  sim.SetLongRegister(1, kTargetReg, 500);
  sim.SetLongRegister(1, kDeviationReg, static_cast<std::uint32_t>(-7));
  struct CurrentCase {
    std::uint16_t driveCurrent;
    std::uint16_t reductionPercent;  // the standing motor draws this share
    const char* shown;
  };
  const CurrentCase currents[] = {{235, 100, "2.35"}, {235, 0, "0.00"}, {600, 50, "3.00"}};
  for (const CurrentCase& c : currents) {
    sim.SetWordRegister(1, kDriveCurrentReg, c.driveCurrent);
    sim.SetWordRegister(1, kCurrentReductionReg, c.reductionPercent);
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
    EXPECT_EQ(bus.View().Text(Readout::ActualCurrent), c.shown);
  }
  const auto& view = bus.View();
  EXPECT_EQ(view.Text(Readout::ActualPosition), "-1234");
  EXPECT_EQ(view.Text(Readout::TargetPosition), "500");
  EXPECT_EQ(view.Text(Readout::PositionDeviation), "-7");
  EXPECT_EQ(engine::Session().LastPosition.load(), -1234);
  EXPECT_EQ(engine::Session().LastTarget.load(), 500);
  EXPECT_EQ(view.Text(Readout::PortState), "Step=0  Dir=0  Free=0  Zero=0  Ready=1  INP=0  BRK=0  ");
  for (const engine::UnitLabel label :
       {engine::UnitLabel::Amps, engine::UnitLabel::Rpm, engine::UnitLabel::Revolutions}) {
    EXPECT_TRUE(view.LabelShown(label));
  }
}

TEST(PollCycle, ErrorTextAndDriveHealthy) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  struct Case {
    std::uint16_t code;
    const char* text;
    bool healthy;
  };
  const Case cases[] = {
      {535, "位差超限", false}, {0, "驱动器正常", true}, {99, "错误码：99", false}, {1043, "反向堵转", false}};
  for (const Case& c : cases) {
    bus.Sim().SetErrorCode(1, c.code);
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
    EXPECT_EQ(bus.View().Text(Readout::DriveStatus), c.text) << c.code;
    EXPECT_EQ(engine::Session().DriveHealthy.load(), c.healthy) << c.code;
  }
}

TEST(PollCycle, TimeAndTravelTexts) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  UseExampleScaling();
  struct Case {
    std::uint32_t seconds;
    std::uint64_t travel;
    const char* time;
    const char* revolutions;
  };
  const Case cases[] = {
      {0, 0, "00:00:00", "0"},
      {59, 25600, "00:00:59", "2"},
      {86399, 19200, "23:59:59", "2"},       // 1.5 revolutions: half to even
      {86400, 32000, "1天00:00:00", "2"},    // 2.5
      {90061, 44800, "1天01:01:01", "4"},    // 3.5
      {172800, 12800ull * 1234567, "2天00:00:00", "1,234,567"},
      {4294967295u, 18446744073709551615ull, "49710天06:28:15", "1,441,151,880,758,559"},
  };
  for (const Case& c : cases) {
    bus.Sim().SetTotals(1, c.seconds, c.travel);
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
    EXPECT_EQ(bus.View().Text(Readout::TotalTime), c.time) << c.seconds;
    EXPECT_EQ(bus.View().Text(Readout::TotalTravel), c.revolutions) << c.travel;
  }
}

TEST(PollCycle, SpeedAndMotionStateFollowTheEnabledMotorOnly) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  UseExampleScaling();
  bus.Sim().SetWordRegister(1, kRunSpeedReg, 100);  // slow: far from the limits for seconds
  struct Step {
    const char* name;
    void (*worker)(engine::AxisId);  // nullptr: none
    bool motorEnabledFlag;
    const char* speed;
    bool busy;
  };
  const Step steps[] = {
      {"standing", nullptr, true, "0.000", false},
      {"jog toward", engine::JogTowardThread, true, "4687.500", true},
      // The flag, not the drive, decides: a free motor's speed is no motion.
      {"flag says free", nullptr, false, "4687.500", false},
      {"jog away", engine::JogAwayThread, true, "-4687.500", true},
      {"released", engine::EnableThread, true, "0.000", false},
  };
  for (const Step& s : steps) {
    if (s.worker) RunWorker(s.worker);
    engine::Session().MotorEnabled = s.motorEnabledFlag;
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << s.name;
    EXPECT_EQ(bus.View().Text(Readout::ActualSpeed), s.speed) << s.name;
    EXPECT_EQ(engine::Session().MotionBusy.load(), s.busy) << s.name;
    EXPECT_EQ(bus.View().LampColour(engine::Indicator::AtRest),
              s.busy ? LampColour::ButtonFace : LampColour::Green)
        << s.name;
    EXPECT_EQ(bus.View().LampColour(engine::Indicator::Moving),
              s.busy ? LampColour::Red : LampColour::ButtonFace)
        << s.name;
  }
}

// The drive's speed factor is a 16-bit word: factor x 60000 does not fit 32 bits
// for factors above 35791, which must not wrap or trap.
TEST(PollCycle, LargeSpeedFactorIsScaledExactly) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::Session().SpeedFactor = 40000;
  engine::Session().PulsesPerRev = 12800;
  bus.Sim().SetWordRegister(1, kRunSpeedReg, 100);
  RunWorker(engine::JogTowardThread);
  ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
  EXPECT_EQ(bus.View().Text(Readout::ActualSpeed), "18750000.000");
  RunWorker(engine::EnableThread);
}

TEST(PollCycle, ZeroPulsesPerRevLeavesSpeedAndTravelAndPollingGoesOn) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::Session().SpeedFactor = 10;
  engine::Session().PulsesPerRev = 0;
  bus.Sim().SetTotals(1, 5, 25600);
  bus.Sim().SetWordRegister(1, kRunSpeedReg, 100);
  RunWorker(engine::JogTowardThread);
  bus.View().Clear();

  bus.StartPolling();
  ASSERT_TRUE(SimBus::WaitUntil([&] { return CountOf(bus.Sim(), "ReadIoPorts") >= 3; },
                                milliseconds(5000)))
      << "polling stopped";
  // Everything else still works, the motion state included.
  EXPECT_TRUE(engine::Session().MotionBusy.load());
  ASSERT_TRUE(bus.StopThreads());
  const auto& view = bus.View();
  EXPECT_EQ(view.TextWrites(Readout::ActualSpeed), 0);
  EXPECT_EQ(view.TextWrites(Readout::TotalTravel), 0);
  EXPECT_FALSE(view.LabelShown(engine::UnitLabel::Rpm));
  EXPECT_FALSE(view.LabelShown(engine::UnitLabel::Revolutions));
  // Stopped while the axis turned: no reading can end a wait on the flag any
  // more, and the axis is possibly moving until it is read again.
  EXPECT_FALSE(engine::Session().MotionBusy.load());
  EXPECT_EQ(engine::MotionOf(1), engine::AxisMotion::kEndUnconfirmed);
  EXPECT_EQ(view.Text(Readout::TotalTime), "00:00:05");
  EXPECT_GE(view.TextWrites(Readout::PortState), 3);
  RunWorker(engine::EnableThread);
}

TEST(PollCycle, SensorFlagsAndLampsWithOriginBitByVariant) {
  struct Case {
    const char* name;
    std::uint32_t simDeviceId;  // its second digit puts the drive's origin on bit 2 ("1") or 3
    std::int32_t variant;
    bool origin;
  };
  const Case cases[] = {
      {"origin on bit 2, variant 1", 11240501, 1, true},
      {"origin on bit 2, variant 0", 11240501, 0, false},
      {"origin on bit 2, variant 3", 11240501, 3, false},
      {"origin on bit 2, no variant", 11240501, -1, false},
      {"origin on bit 3, variant 0", 13240501, 0, true},
      {"origin on bit 3, variant 3", 13240501, 3, true},
      {"origin on bit 3, no variant", 13240501, -1, true},
      {"origin on bit 3, variant 1", 13240501, 1, false},
  };
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  bus.Sim().SetSensorMode(1, sim::Sensor::Origin, sim::SensorMode::StuckActive);
  bus.Sim().SetSensorMode(1, sim::Sensor::NearLimit, sim::SensorMode::StuckActive);
  for (const Case& c : cases) {
    bus.Sim().SetLongRegister(1, kDeviceIdReg, c.simDeviceId);
    engine::Session().DeviceVariant = c.variant;
    engine::Session().OriginActive = !c.origin;
    engine::Session().FarLimitActive = true;
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << c.name;
    EXPECT_EQ(engine::Session().OriginActive.load(), c.origin) << c.name;
    EXPECT_FALSE(engine::Session().FarLimitActive.load()) << c.name;
    EXPECT_TRUE(engine::Session().NearLimitActive.load()) << c.name;
    const auto& view = bus.View();
    EXPECT_EQ(view.LampColour(engine::Indicator::Origin), c.origin ? LampColour::Red : LampColour::ButtonFace)
        << c.name;
    EXPECT_EQ(view.LampColour(engine::Indicator::NearLimit), LampColour::Red) << c.name;
    EXPECT_EQ(view.LampColour(engine::Indicator::FarLimit), LampColour::ButtonFace) << c.name;
  }

  // Hidden lamps are not coloured; the flags still follow the inputs.
  engine::Session().SensorLampsVisible = false;
  bus.Sim().SetSensorMode(1, sim::Sensor::FarLimit, sim::SensorMode::StuckActive);
  engine::Session().DeviceVariant = 0;
  bus.View().Clear();
  ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
  EXPECT_TRUE(engine::Session().FarLimitActive.load());
  EXPECT_TRUE(engine::Session().NearLimitActive.load());
  EXPECT_TRUE(engine::Session().OriginActive.load());
  for (const engine::Indicator lamp : {engine::Indicator::FarLimit, engine::Indicator::NearLimit, engine::Indicator::Origin}) {
    EXPECT_EQ(bus.View().LampColour(lamp), LampColour::ButtonFace) << static_cast<int>(lamp);
  }
  EXPECT_EQ(bus.View().LampColour(engine::Indicator::AtRest), LampColour::Green);
}

TEST(PollCycle, LimitCorrectionOncePerEndedMove) {
  struct Case {
    const char* name;
    bool far;
    bool near;
    std::int32_t target;
    bool moveEnded;
    int writes;  // of WriteTargetPosition 1000, over three cycles
  };
  const Case cases[] = {
      {"far limit, target beyond", true, false, 1200, true, 1},
      {"near limit, target beyond", false, true, 1200, true, 1},
      {"both limits: still once", true, true, 1200, true, 1},
      {"target already at the position", true, false, 1000, true, 0},
      {"no move ended", true, false, 1200, false, 0},
      {"no limit active", false, false, 1200, true, 0},
  };
  for (const Case& c : cases) {
    SimBus bus;
    ASSERT_TRUE(Ready(bus));
    auto& sim = bus.Sim();
    const auto mode = [](bool active) {
      return active ? sim::SensorMode::StuckActive : sim::SensorMode::StuckInactive;
    };
    sim.SetSensorMode(1, sim::Sensor::FarLimit, mode(c.far));
    sim.SetSensorMode(1, sim::Sensor::NearLimit, mode(c.near));
    sim.SetPosition(1, 1000);
    sim.SetLongRegister(1, kTargetReg, static_cast<std::uint32_t>(c.target));
    sim.ClearLog();
    engine::Session().MoveEnded = c.moveEnded;

    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << c.name;
    const bool corrects = c.moveEnded && (c.far || c.near);
    std::vector<std::string> first = CycleReads();
    if (corrects) first.push_back("ReadActualPosition");
    if (c.writes > 0) first.push_back("WriteTargetPosition 1000");
    EXPECT_EQ(Meanings(sim), first) << c.name;
    // Later cycles on the same limit leave the target alone.
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << c.name;
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << c.name;
    EXPECT_EQ(CountStarting(sim, "WriteTargetPosition"), c.writes) << c.name;
    EXPECT_EQ(CountOf(sim, "ReadActualPosition"), 3 + (corrects ? 1 : 0)) << c.name;
    EXPECT_EQ(engine::Session().MoveEnded.load(), c.moveEnded && !corrects) << c.name;
    EXPECT_EQ(sim.Target(1), c.writes > 0 ? 1000 : c.target) << c.name;
    EXPECT_EQ(bus.View().Text(Readout::TargetPosition), std::to_string(c.writes > 0 ? 1000 : c.target))
        << c.name;
  }
}

TEST(PollCycle, FailedCorrectionIsNotRepeated) {
  // From the port read on, the cycle talks to an axis without a drive.
  sim::Options options;
  options.drives = {1};
  options.onRequest = [](const sim::Request& r) {
    if (r.meaning == "ReadIoPorts") engine::Session().CurrentAxis = 2;
  };
  SimBus bus(options);
  ASSERT_TRUE(Ready(bus));
  bus.Sim().SetSensorMode(1, sim::Sensor::FarLimit, sim::SensorMode::StuckActive);
  bus.Sim().SetPosition(1, 1000);
  bus.Sim().SetLongRegister(1, kTargetReg, 1200);
  bus.Sim().ClearLog();
  engine::Session().MoveEnded = true;

  ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered);
  EXPECT_TRUE(engine_tests::WaitForCount(bus.Sim(), "WriteTargetPosition 1000", 1));
  std::vector<std::string> expected = CycleReads();
  expected.push_back("ReadActualPosition");
  expected.push_back("WriteTargetPosition 1000");  // from the position of this cycle's first read
  EXPECT_EQ(Meanings(bus.Sim()), expected);
  EXPECT_FALSE(engine::Session().MoveEnded.load());
  EXPECT_EQ(bus.Sim().Target(1), 1200);
}

// A read that fails leaves its box, flags and lamps as they were.
TEST(PollCycle, FailedReadsChangeNothing) {
  struct Case {
    const char* name;
    sim::Faults faults;
    bool closePort;
  };
  const Case cases[] = {{"absent drive", sim::Faults{.absent = true}, false},
                        {"bad CRC", sim::Faults{.badCrc = true}, false},
                        {"exception answers", sim::Faults{.exception = true}, false},
                        {"short answers", sim::Faults{.cutShortBytes = 1}, false},
                        {"port closed", sim::Faults{}, true}};
  for (const Case& c : cases) {
    SimBus bus;
    ASSERT_TRUE(Ready(bus));
    UseExampleScaling();
    bus.Sim().SetErrorCode(1, 535);
    bus.Sim().SetPosition(1, 777);
    bus.Sim().SetSensorMode(1, sim::Sensor::FarLimit, sim::SensorMode::StuckActive);
    engine::Session().MoveEnded = false;
    ASSERT_EQ(engine::PollCycle(), PollOutcome::kAnswered) << c.name;
    bus.View().Clear();

    bus.Sim().SetFaults(1, c.faults);
    const serial::Handle handle = engine::Session().PortHandle.load();
    if (c.closePort) engine::Session().PortHandle = 0;
    engine::Session().MoveEnded = true;
    EXPECT_EQ(engine::PollCycle(), PollOutcome::kSilent) << c.name;
    engine::Session().PortHandle = handle;

    for (const Readout box : {Readout::PositionDeviation, Readout::ActualPosition, Readout::TargetPosition, Readout::ActualCurrent,
                              Readout::ActualSpeed, Readout::TotalTravel, Readout::PortState,
                              Readout::DriveStatus, Readout::TotalTime}) {
      EXPECT_EQ(bus.View().TextWrites(box), 0) << c.name << " box " << static_cast<int>(box);
    }
    EXPECT_EQ(bus.View().LampColour(engine::Indicator::AtRest), LampColour::ButtonFace) << c.name;
    EXPECT_FALSE(engine::Session().DriveHealthy.load()) << c.name;
    EXPECT_EQ(engine::Session().LastPosition.load(), 777) << c.name;
    EXPECT_TRUE(engine::Session().FarLimitActive.load()) << c.name;
    EXPECT_TRUE(engine::Session().MoveEnded.load()) << c.name << ": no correction without the port state";
    EXPECT_EQ(CountStarting(bus.Sim(), "WriteTargetPosition"), 0) << c.name;
  }
}

// An unplugged adapter fails every read at once; the loop must then pause
// instead of hammering the lock. A drive whose every answer is damaged fails
// every read just as fast, but shows on the line when each cycle runs.
TEST(PollingThread, PausesAfterACycleWithoutAnyAnswer) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  bus.Sim().SetFaults(1, sim::Faults{.badCrc = true});
  bus.StartPolling();
  ASSERT_TRUE(SimBus::WaitUntil([&] { return CountOf(bus.Sim(), "ReadErrorCode") >= 4; },
                                milliseconds(10000)));
  ASSERT_TRUE(bus.StopThreads());
  // The next cycle's first request cannot reach the drive before the pause
  // that follows the answer to the last one.
  const auto log = bus.Sim().Log();
  int gaps = 0;
  for (std::size_t i = 1; i < log.size(); ++i) {
    if (log[i].meaning != "ReadErrorCode" || log[i - 1].meaning != "ReadIoPorts") continue;
    EXPECT_GE(log[i].at - log[i - 1].at, milliseconds(engine::kSilentPauseMs)) << "cycle " << gaps;
    ++gaps;
  }
  EXPECT_GE(gaps, 3);
}

// Sets StopRequested from inside a cycle, as a stopper on another thread may.
class StopWhenPositionShown final : public engine::FormView {
 public:
  explicit StopWhenPositionShown(engine::FormView& next) : next_(next) {}
  void SetText(Readout box, const std::string& text) override {
    if (box == Readout::ActualPosition) engine::Session().StopRequested = true;
    next_.SetText(box, text);
  }
  void ShowLabel(engine::UnitLabel label) override { next_.ShowLabel(label); }
  void SetLampColour(engine::Indicator lamp, LampColour colour) override { next_.SetLampColour(lamp, colour); }
  void SetEnableCaption(const std::string& caption) override { next_.SetEnableCaption(caption); }
  void ShowHomingRunning(bool red) override { next_.ShowHomingRunning(red); }
  void RaiseReport(engine::Report report) override { next_.RaiseReport(report); }

 private:
  engine::FormView& next_;
};

TEST(PollingThread, StopDuringACycleEndsAfterTheWholeCycleAndTheRelease) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  StopWhenPositionShown stopper(bus.View());
  engine::SetView(&stopper);
  bus.StartPolling();
  ASSERT_TRUE(AllThreadsEnded());
  engine::SetView(&bus.View());
  engine::Session().StopRequested = false;
  // The stop came after the second read; the other seven still ran, and no
  // further cycle began.
  EXPECT_EQ(Meanings(bus.Sim()), CycleReads());
  EXPECT_FALSE(bus.View().Text(Readout::PortState).empty());
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "the thread ended holding the bus";
}

// A drive that goes silent during a move: MotionBusy would keep its "moving"
// for ever, refusing every close and axis change. Within a bound the tool gives
// the drive up; its answers bring normal polling back.
TEST(PollingThread, SilentDriveIsGivenUpAfterASecondAndAnswersBringItBack) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  bus.StartPolling();
  engine::Session().MoveTarget = 90000;  // more than two seconds at 120 rpm
  ASSERT_TRUE(engine::StartBusWorker(engine::MoveThread, engine::Session().CurrentAxis.load()));
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().MotionBusy.load(); }, milliseconds(5000)));
  ASSERT_TRUE(bus.View().WaitFor([&] { return bus.View().LampColour(engine::Indicator::Moving) == LampColour::Red; },
                                 milliseconds(5000)));
  ASSERT_TRUE(engine::Session().DriveHealthy.load());

  const auto silent = std::chrono::steady_clock::now();
  bus.Sim().SetPresent(1, false);
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().DriveUnreachable.load(); }, milliseconds(5000)));
  const auto after = std::chrono::steady_clock::now() - silent;
  // Not before a whole second of silence (a cycle under way may have had its
  // first answers just before), and well within two.
  EXPECT_GE(after, engine::kNoAnswerLimit - milliseconds(100));
  EXPECT_LE(after, engine::kNoAnswerLimit + milliseconds(1500));
  EXPECT_FALSE(engine::Session().MotionBusy.load());
  EXPECT_FALSE(engine::Session().DriveHealthy.load());
  EXPECT_EQ(bus.View().Text(Readout::DriveStatus), "驱动器无应答，请检查通信线路；");
  EXPECT_EQ(bus.View().LampColour(engine::Indicator::Moving), LampColour::Red) << "lamps keep their colours";
  EXPECT_EQ(bus.View().LampColour(engine::Indicator::AtRest), LampColour::ButtonFace);
  // The move stops waiting for a rest reading that cannot come.
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 1; }, milliseconds(3000)));
  EXPECT_TRUE(engine::Session().MoveEnded.load());

  bus.Sim().SetPresent(1, true);  // the axis is still running to its target
  ASSERT_TRUE(SimBus::WaitUntil([] { return !engine::Session().DriveUnreachable.load() && engine::Session().MotionBusy.load(); },
                                milliseconds(3000)));
  ASSERT_TRUE(bus.View().WaitFor([&] { return bus.View().Text(Readout::DriveStatus) == "驱动器正常"; },
                                 milliseconds(3000)));
  EXPECT_TRUE(engine::Session().DriveHealthy.load());
  ASSERT_TRUE(bus.StopThreads());
}

// An adapter pulled out, or the far end of a pseudo-terminal closed: every read
// fails before it can wait. That is no answer at once, not after a second.
TEST(PollingThread, DeviceThatHangsUpIsGivenUpAtOnce) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  bus.StartPolling();
  RunWorkerBesidePolling(engine::EnableThread);
  RunWorkerBesidePolling(engine::JogAwayThread);
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().MotionBusy.load(); }, milliseconds(5000)));

  const auto closed = std::chrono::steady_clock::now();
  bus.Sim().Stop();
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().DriveUnreachable.load(); }, milliseconds(5000)));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, engine::kNoAnswerLimit / 2);
  EXPECT_FALSE(engine::Session().MotionBusy.load());
  EXPECT_FALSE(engine::Session().DriveHealthy.load());
  EXPECT_EQ(bus.View().Text(Readout::DriveStatus), "驱动器无应答，请检查通信线路；");
  ASSERT_TRUE(bus.StopThreads());
}

}  // namespace
