// The single-command workers and the move worker against simulated drives.

#include "engine/workers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bus_queue.h"
#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/trend_feed.h"
#include "tests/engine/bus_helpers.h"
#include "tests/support/sim_bus.h"

namespace {

using engine_tests::AllThreadsEnded;
using engine_tests::CountOf;
using engine_tests::CountStarting;
using engine_tests::Meanings;
using engine_tests::WriteMeanings;
using std::chrono::milliseconds;
using testing_support::SimBus;
using Clock = std::chrono::steady_clock;

// Runs a worker the way the window does and waits (bounded) for it to end.
void RunWorker(void (*body)(engine::AxisId)) {
  engine::StartThread([body] { body(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(AllThreadsEnded()) << "worker did not end";
}

// Starts MoveThread as the window does and waits (bounded) until its body has
// returned, which for a move the drive accepted means the axis came to rest.
::testing::AssertionResult MoveRanToItsEnd() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  engine::StartThread([done] {
    engine::MoveThread(engine::Session().CurrentAxis.load());
    done->store(true);
  });
  if (SimBus::WaitUntil([&] { return done->load(); }, milliseconds(10000))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the move did not end";
}

struct CommandCase {
  const char* name;
  void (*body)(engine::AxisId);
  const char* meaning;
};

const CommandCase kSingleCommands[] = {
    {"set zero", engine::SetZeroThread, "CommandSetZero"},
    {"enable", engine::EnableThread, "CommandEnable"},
    {"free", engine::FreeThread, "CommandFree"},
    {"jog away", engine::JogAwayThread, "CommandJogAway"},
    {"jog toward", engine::JogTowardThread, "CommandJogToward"},
};

TEST(Workers, EachSendsItsCommandOnceToTheSelectedAxis) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::Session().CurrentAxis = 4;
  for (const CommandCase& c : kSingleCommands) {
    bus.Sim().ClearLog();
    RunWorker(c.body);
    const auto log = bus.Sim().Log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].meaning, c.meaning) << c.name;
    EXPECT_EQ(log[0].slave, 4) << c.name;
    EXPECT_TRUE(log[0].answered) << c.name;
  }
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "a worker kept the bus";
}

TEST(Workers, EnableAndFreeChangeCaptionAndFlagTogether) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  RunWorker(engine::FreeThread);
  EXPECT_FALSE(engine::Session().MotorEnabled.load());
  EXPECT_EQ(bus.View().EnableCaption(), engine::kCaptionEnable);
  EXPECT_FALSE(bus.Sim().MotorEnabled(1));

  RunWorker(engine::EnableThread);
  EXPECT_TRUE(engine::Session().MotorEnabled.load());
  EXPECT_EQ(bus.View().EnableCaption(), engine::kCaptionFree);
  EXPECT_TRUE(bus.Sim().MotorEnabled(1));
}

TEST(Workers, FailedSingleCommandIsTriedOnceAndLeavesCaptionAndFlag) {
  struct Case {
    const char* name;
    void (*body)(engine::AxisId);
    bool enabledBefore;
    const char* meaning;
  };
  const Case cases[] = {
      {"enable on a silent drive", engine::EnableThread, false, "CommandEnable"},
      {"free on a silent drive", engine::FreeThread, true, "CommandFree"},
      {"set zero on a silent drive", engine::SetZeroThread, true, "CommandSetZero"},
  };
  for (const Case& c : cases) {
    SimBus bus;
    ASSERT_TRUE(engine_tests::Ready(bus));
    engine::SetMotorEnabled(c.enabledBefore);
    bus.View().Clear();
    bus.Sim().SetPresent(1, false);
    RunWorker(c.body);
    EXPECT_TRUE(engine_tests::WaitForCount(bus.Sim(), c.meaning, 1)) << c.name;
    EXPECT_EQ(engine::Session().MotorEnabled.load(), c.enabledBefore) << c.name;
    EXPECT_EQ(bus.View().CaptionWrites(), 0) << c.name;
    // One try only.
    EXPECT_EQ(Meanings(bus.Sim()), std::vector<std::string>{c.meaning}) << c.name;
  }
}

TEST(Workers, JogTriesTwentyTimesAndTheReleaseStillEnables) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  bus.Sim().SetPresent(1, false);
  RunWorker(engine::JogAwayThread);
  RunWorker(engine::JogTowardThread);
  EXPECT_TRUE(engine_tests::WaitForCount(bus.Sim(), "CommandJogToward", engine::kJogTries));
  EXPECT_EQ(CountOf(bus.Sim(), "CommandJogAway"), engine::kJogTries);
  EXPECT_EQ(CountOf(bus.Sim(), "CommandJogToward"), engine::kJogTries);
  EXPECT_EQ(bus.Sim().Log().size(), 2u * engine::kJogTries);
  EXPECT_FALSE(bus.Sim().Moving(1));

  bus.Sim().SetPresent(1, true);
  bus.Sim().ClearLog();
  RunWorker(engine::EndJogThread);  // the button's release
  EXPECT_TRUE(engine_tests::WaitForCount(bus.Sim(), "CommandEnable", 1));
  EXPECT_EQ(Meanings(bus.Sim()), std::vector<std::string>{"CommandEnable"});
}

// A line that loses requests must not leave a JOG running: the release's
// enable is tried as often as the JOG itself, and when every try is lost the
// error box says that the drive does not answer until the axis is seen at rest.
TEST(Workers, AJogEndsThoughTheLineLosesItsReleaseAndSaysSoWhenAllIsLost) {
  struct Case {
    int lost;
    bool stops;
  };
  for (const Case c : {Case{1, true}, Case{3, true}, Case{19, true}, Case{engine::kJogTries, false}}) {
    SCOPED_TRACE(c.lost);
    SimBus bus;
    ASSERT_TRUE(engine_tests::Ready(bus));
    engine::SetMotorEnabled(true);
    RunWorker(engine::JogTowardThread);
    bus.StartPolling();
    ASSERT_TRUE(SimBus::WaitUntil([&] { return engine::Session().MotionBusy.load(); }, milliseconds(3000)));
    sim::Faults faults;
    faults.lostPrefix = "CommandEnable";
    faults.lostCount = c.lost;
    bus.Sim().SetFaults(1, faults);
    bus.Sim().ClearLog();

    engine::StartBusWorker(engine::EndJogThread, engine::Session().CurrentAxis.load());
    ASSERT_TRUE(engine_tests::WaitForCount(bus.Sim(), "CommandEnable", std::min(c.lost + 1, engine::kJogTries)));
    if (c.stops) {
      EXPECT_TRUE(SimBus::WaitUntil([&] { return !bus.Sim().Moving(1); }, milliseconds(3000)));
      EXPECT_EQ(engine_tests::CountOf(bus.Sim(), "CommandEnable"), c.lost + 1) << "tries stop at the first that goes through";
      EXPECT_TRUE(SimBus::WaitUntil([&] { return bus.View().Text(engine::Readout::DriveStatus) == "驱动器正常"; },
                                    milliseconds(3000)));
    } else {
      EXPECT_TRUE(SimBus::WaitUntil([&] { return (engine::MotionOf(engine::Session().CurrentAxis.load()) == engine::AxisMotion::kEndUnconfirmed); }, milliseconds(3000)));
      EXPECT_EQ(engine_tests::CountOf(bus.Sim(), "CommandEnable"), engine::kJogTries);
      EXPECT_TRUE(bus.Sim().Moving(1));
      // Polls still answer, and the drive reports no fault: the box keeps the warning.
      const std::uint64_t reads = engine::Session().MotionReadings.load();
      ASSERT_TRUE(SimBus::WaitUntil([&] { return engine::Session().MotionReadings.load() >= reads + 3; }, milliseconds(3000)));
      EXPECT_EQ(bus.View().Text(engine::Readout::DriveStatus), engine::kNoAnswerText);
      // Once the axis stands the drive's own text returns.
      bus.Sim().SetPosition(1, bus.Sim().Position(1));
      EXPECT_TRUE(SimBus::WaitUntil([&] { return bus.View().Text(engine::Readout::DriveStatus) == "驱动器正常"; },
                                    milliseconds(3000)));
      EXPECT_FALSE((engine::MotionOf(engine::Session().CurrentAxis.load()) == engine::AxisMotion::kEndUnconfirmed));
    }
    EXPECT_TRUE(bus.StopThreads());
  }
}

// The release waits for the bus as long as it is held: a JOG whose release
// were dropped after 3000 ms would run to the end of the axis.
TEST(Workers, AJogsReleaseIsNeverDroppedForABusyBus) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::SetMotorEnabled(true);
  RunWorker(engine::JogTowardThread);
  ASSERT_TRUE(bus.Sim().Moving(1));
  {
    const engine::BusGuard held = engine::LockBusUnlimited();
    engine::StartBusWorker(engine::EndJogThread, engine::Session().CurrentAxis.load());
    const auto until = Clock::now() + engine::kBusWait + milliseconds(300);
    while (Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(engine_tests::CountOf(bus.Sim(), "CommandEnable"), 0);
  }
  ASSERT_TRUE(AllThreadsEnded());
  EXPECT_EQ(engine_tests::CountOf(bus.Sim(), "CommandEnable"), 1);
  EXPECT_TRUE(SimBus::WaitUntil([&] { return !bus.Sim().Moving(1); }, milliseconds(3000)));
}

// Switches the selected axis from the simulator's serving thread when a
// request with `meaning` has been seen `after` times (before it is answered),
// so a worker's next exchange goes elsewhere.
struct AxisSwitch {
  std::string meaning;
  int after = 1;
  std::int16_t toAxis = 1;
  std::atomic<int> seen{0};

  sim::Options Options(std::vector<int> drives) {
    sim::Options options;
    options.drives = std::move(drives);
    options.onRequest = [this](const sim::Request& r) {
      if (r.meaning == meaning && ++seen == after) engine::Session().CurrentAxis = toAxis;
    };
    return options;
  }
};

// A command goes to the axis it was given for, every try of it, however the
// selection changes meanwhile: the selection says what the window shows, not
// where a running command's retries go.
TEST(Workers, EveryTryOfACommandGoesToTheAxisItWasGivenFor) {
  AxisSwitch axisSwitch{"CommandJogAway", 3, 1};
  SimBus bus(axisSwitch.Options({1}));
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::Session().CurrentAxis = 2;  // no drive there: every try fails
  RunWorker(engine::JogAwayThread);
  const auto log = bus.Sim().Log();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(engine::kJogTries));
  for (const sim::Request& request : log) {
    EXPECT_EQ(request.meaning, "CommandJogAway");
    EXPECT_EQ(request.slave, 2);
  }
  EXPECT_FALSE(bus.Sim().Moving(1)) << "the drive now selected never got the JOG";
}

// A drive that stops answering after the target was written must not keep the
// bus for ever: the enable is tried a bounded number of times.
TEST(Workers, MoveGivesUpTheEnableAfterItsTries) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  sim::Faults faults;
  faults.lostPrefix = "CommandEnable";
  faults.lostCount = 1000;
  bus.Sim().SetFaults(1, faults);
  engine::Session().MoveTarget = 3000;
  RunWorker(engine::MoveThread);
  EXPECT_TRUE(engine_tests::WaitForCount(bus.Sim(), "CommandEnable", engine::kMoveEnableTries));
  std::vector<std::string> expected = {"CommandHold", "WriteTargetPosition 3000"};
  expected.insert(expected.end(), engine::kMoveEnableTries, "CommandEnable");
  EXPECT_EQ(Meanings(bus.Sim()), expected);
  EXPECT_TRUE(engine::Session().MoveEnded.load());
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "the move kept the bus";
}

// Every worker and a poll cycle give up after 3000 ms when the bus stays taken,
// without sending anything and without touching the window.
TEST(Workers, BusHeldTooLongDropsEveryCommandSilently) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::SetMotorEnabled(false);
  bus.View().Clear();
  engine::Session().MoveEnded = false;

  struct Runner {
    const char* name;
    std::function<void()> body;
  };
  std::atomic<engine::PollOutcome> pollOutcome{engine::PollOutcome::kAnswered};
  const Runner runners[] = {
      {"set zero", [] { engine::SetZeroThread(engine::Session().CurrentAxis.load()); }},
      {"enable", [] { engine::EnableThread(engine::Session().CurrentAxis.load()); }},
      {"free", [] { engine::FreeThread(engine::Session().CurrentAxis.load()); }},
      {"jog away", [] { engine::JogAwayThread(engine::Session().CurrentAxis.load()); }},
      {"jog toward", [] { engine::JogTowardThread(engine::Session().CurrentAxis.load()); }},
      {"move", [] { engine::MoveThread(engine::Session().CurrentAxis.load()); }},
      {"poll cycle", [&] { pollOutcome = engine::PollCycle(); }},
  };
  constexpr std::size_t kRunners = std::size(runners);
  std::array<std::atomic<std::int64_t>, kRunners> tookMs{};

  {
    const engine::BusGuard held = engine::LockBusUnlimited();
    for (std::size_t i = 0; i < kRunners; ++i) {
      engine::StartThread([&, i] {
        const auto start = Clock::now();
        runners[i].body();
        tookMs[i] = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      });
    }
    ASSERT_TRUE(AllThreadsEnded()) << "a worker waited for ever";
    EXPECT_TRUE(bus.Sim().Log().empty());
  }

  for (std::size_t i = 0; i < kRunners; ++i) {
    EXPECT_GE(tookMs[i].load(), 3000) << runners[i].name;
    EXPECT_LT(tookMs[i].load(), 3000 + 1500) << runners[i].name;
  }
  EXPECT_EQ(pollOutcome.load(), engine::PollOutcome::kNoBus);
  EXPECT_TRUE(bus.Sim().Log().empty());
  EXPECT_EQ(bus.View().CaptionWrites(), 0);
  EXPECT_EQ(bus.View().TextWrites(engine::Readout::ActualPosition), 0);
  EXPECT_FALSE(engine::Session().MotorEnabled.load());
  EXPECT_TRUE(engine::Session().MoveEnded.load()) << "a move without the bus still ends";
}

TEST(Workers, MoveWhoseHoldFailsWritesNothingElseButStillWaitsAndEnds) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::SetMotorEnabled(false);
  bus.View().Clear();
  bus.Sim().SetPresent(1, false);
  engine::Session().MoveTarget = 5000;
  engine::Session().MoveEnded = true;
  engine::Session().MotionBusy = true;  // as if the axis were still turning

  engine::StartThread([] { engine::MoveThread(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(SimBus::WaitUntil(
      [&] { return CountOf(bus.Sim(), "CommandHold") >= engine::kMoveTries; }, milliseconds(5000)));
  EXPECT_FALSE(engine::Session().MoveEnded.load());
  // While MotionBusy holds, the worker keeps waiting and sends nothing more.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1);
  EXPECT_FALSE(engine::Session().MoveEnded.load());
  EXPECT_EQ(Meanings(bus.Sim()), std::vector<std::string>(engine::kMoveTries, "CommandHold"));
  EXPECT_EQ(bus.View().CaptionWrites(), 0);
  EXPECT_FALSE(engine::Session().MotorEnabled.load());

  engine::Session().MotionBusy = false;
  ASSERT_TRUE(AllThreadsEnded(milliseconds(2000)));
  EXPECT_TRUE(engine::Session().MoveEnded.load());
}

// A target write that keeps failing: the move gives up after its tries and
// sends no enable (the drive would run to a target it never got), but the
// motor was already energised by the hold, so the caption changes, and the
// worker still ends. One try fewer lost and the move goes ahead.
TEST(Workers, MoveWhoseTargetFailsSendsNoEnable) {
  struct Case {
    int lost;
    bool enableSent;
  };
  for (const Case c : {Case{engine::kMoveTries, false}, Case{engine::kMoveTries - 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.lost << " target writes lost");
    SimBus bus;
    ASSERT_TRUE(engine_tests::Ready(bus));
    engine::SetMotorEnabled(false);
    bus.View().Clear();
    bus.Sim().SetFaults(1, {.lostPrefix = "WriteTargetPosition", .lostCount = c.lost});
    engine::Session().MoveTarget = 0;  // where the axis stands: a move that ends at once
    // A move the drive accepted ends on a rest reading of the polling thread.
    bus.StartPolling();

    ASSERT_TRUE(MoveRanToItsEnd());
    ASSERT_TRUE(bus.StopThreads());
    std::vector<std::string> expected{"CommandHold"};
    expected.insert(expected.end(), c.lost + (c.enableSent ? 1 : 0), "WriteTargetPosition 0");
    if (c.enableSent) expected.push_back("CommandEnable");
    EXPECT_EQ(WriteMeanings(bus.Sim()), expected);
    EXPECT_TRUE(engine::Session().MoveEnded.load());
    EXPECT_TRUE(engine::Session().MotorEnabled.load());
    EXPECT_EQ(bus.View().EnableCaption(), engine::kCaptionFree);
  }
}

TEST(Workers, MoveFromFreeMotorSetsCaptionAndEndsWhenTheAxisStands) {
  sim::Options options;
  options.timeScale = 4;  // 76800 units: two model seconds, half a second here
  SimBus bus(options);
  ASSERT_TRUE(engine_tests::Ready(bus));
  RunWorker(engine::FreeThread);
  ASSERT_EQ(bus.View().EnableCaption(), engine::kCaptionEnable);
  bus.Sim().ClearLog();
  bus.StartPolling();

  struct Move {
    std::int32_t target;
    int captionWrites;  // after the move
  };
  // The first move energises the free motor; the second starts enabled.
  const Move moves[] = {{76800, 2}, {0, 2}};
  for (const Move& m : moves) {
    engine::Session().MoveTarget = m.target;
    ASSERT_TRUE(MoveRanToItsEnd());
    // The worker ended only once the axis had come to rest at the target.
    EXPECT_FALSE(bus.Sim().Moving(1)) << m.target;
    EXPECT_EQ(bus.Sim().Position(1), m.target);
    EXPECT_TRUE(engine::Session().MoveEnded.load()) << m.target;
    EXPECT_TRUE(engine::Session().MotorEnabled.load()) << m.target;
    EXPECT_EQ(bus.View().EnableCaption(), engine::kCaptionFree) << m.target;
    EXPECT_EQ(bus.View().CaptionWrites(), m.captionWrites) << m.target;
  }

  ASSERT_TRUE(bus.StopThreads());
  // Each move: hold, target, enable, in that order, each once.
  EXPECT_EQ(WriteMeanings(bus.Sim()),
            (std::vector<std::string>{"CommandHold", "WriteTargetPosition 76800", "CommandEnable",
                                      "CommandHold", "WriteTargetPosition 0", "CommandEnable"}));
}

// Closing the window stops the threads without waiting for motion: the polling
// thread leaves MotionBusy as it last saw it, so the move must not wait on it.
TEST(Workers, MoveStopsWaitingWhenThreadsAreStopped) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::Session().MoveTarget = 0;
  engine::Session().MotionBusy = true;
  engine::StartThread([] { engine::MoveThread(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(SimBus::WaitUntil([&] { return CountOf(bus.Sim(), "CommandEnable") == 1; },
                                milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1) << "the move did not wait for rest";

  const auto start = Clock::now();
  ASSERT_TRUE(bus.StopThreads(milliseconds(2000)));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(engine::Session().MoveEnded.load());
  EXPECT_EQ(CountStarting(bus.Sim(), "WriteTargetPosition"), 1);
}

}  // namespace

namespace {

// At a low baud a poll cycle outlasts the move's first waits; MotionBusy is then
// still the "at rest" of before the order, and the move must not end on it.
TEST(Workers, MoveEndsOnlyOnARestReadingMadeAfterItsOrder) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::SetMotorEnabled(true);
  engine::Session().MotionBusy = false;  // stale: no polling thread runs yet
  engine::Session().MoveTarget = 9600;   // half a revolution, a quarter second at 120 rpm
  engine::StartThread([] { engine::MoveThread(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(SimBus::WaitUntil([&] { return CountOf(bus.Sim(), "CommandEnable") == 1; },
                                milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(engine::Session().MoveEnded.load()) << "the move ended on a reading older than its order";
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1);

  bus.StartPolling();
  ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().MoveEnded.load(); }, milliseconds(5000)));
  EXPECT_FALSE(bus.Sim().Moving(1));
  EXPECT_EQ(bus.Sim().Position(1), 9600);
}

}  // namespace

namespace {

// The trend feed is one for the process: on for one test, off and empty after.
struct TrendRecordingOn {
  TrendRecordingOn() {
    engine::ClearTrendFeed();
    engine::SetTrendRecording(true);
  }
  ~TrendRecordingOn() {
    engine::SetTrendRecording(false);
    engine::ClearTrendFeed();
  }
};

std::vector<engine::TrendSample> TakeConfirmations() {
  std::vector<engine::TrendSample> taken;
  (void)engine::TakeTrendSamples(taken);
  std::vector<engine::TrendSample> out;
  for (const engine::TrendSample& s : taken) {
    if (s.channel == engine::TrendChannel::kCommandConfirmed) out.push_back(s);
  }
  return out;
}

std::int64_t TrendTimeOf(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// The latest request with this meaning, as the drive received it.
std::optional<sim::Request> LastRequest(const sim::Simulator& sim, const std::string& meaning) {
  std::optional<sim::Request> found;
  for (const sim::Request& r : sim.Log()) {
    if (r.meaning == meaning) found = r;
  }
  return found;
}

// The trend times a motion from the drive's answer to the command that set
// it off: a JOG, or a move's enable after its target. A JOG's release, a
// command no drive answered, and anything while the trend does not record
// give it nothing.
TEST(Workers, TheAnswerToACommandThatSetsTheAxisOffGoesToTheTrend) {
  SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  engine::Session().CurrentAxis = 3;
  struct Case {
    const char* name;
    void (*body)(engine::AxisId);
    const char* command;  // the request the answer is to; nullptr: no confirmation
    bool present = true;
    bool recording = true;
  };
  const Case cases[] = {
      {"jog away", engine::JogAwayThread, "CommandJogAway"},
      {"its release", engine::EndJogThread, nullptr},
      {"jog toward", engine::JogTowardThread, "CommandJogToward"},
      {"its release", engine::EndJogThread, nullptr},
      {"a plain enable", engine::EnableThread, nullptr},
      {"a jog nobody answers", engine::JogAwayThread, nullptr, false},
      {"a jog while the trend is off", engine::JogTowardThread, nullptr, true, false},
      {"its release", engine::EndJogThread, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.Sim().SetPresent(3, c.present);
    bus.Sim().ClearLog();
    std::optional<TrendRecordingOn> recording;
    if (c.recording) recording.emplace();
    RunWorker(c.body);
    const std::int64_t after = engine::TrendNowUs();
    const auto confirmations = TakeConfirmations();
    if (c.command == nullptr) {
      EXPECT_TRUE(confirmations.empty());
      continue;
    }
    ASSERT_EQ(confirmations.size(), 1u);
    const auto request = LastRequest(bus.Sim(), c.command);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(confirmations[0].axis, 3);
    EXPECT_GE(confirmations[0].timeUs, TrendTimeOf(request->at)) << "stamped at the answer";
    EXPECT_LE(confirmations[0].timeUs, after);
  }
  bus.Sim().SetPresent(3, true);

  // A move: after the hold and the target, the answer to the enable.
  TrendRecordingOn recording;
  bus.Sim().ClearLog();
  bus.StartPolling();
  engine::Session().MoveTarget = 3200;
  ASSERT_TRUE(MoveRanToItsEnd());
  ASSERT_TRUE(bus.StopThreads());
  const auto confirmations = TakeConfirmations();
  ASSERT_EQ(confirmations.size(), 1u);
  const auto enable = LastRequest(bus.Sim(), "CommandEnable");
  ASSERT_TRUE(enable.has_value());
  EXPECT_EQ(confirmations[0].axis, 3);
  EXPECT_GE(confirmations[0].timeUs, TrendTimeOf(enable->at));
  const auto target = LastRequest(bus.Sim(), "WriteTargetPosition 3200");
  ASSERT_TRUE(target.has_value());
  EXPECT_LT(target->at, enable->at);
}

}  // namespace
