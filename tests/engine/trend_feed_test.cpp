// The trend feed: its ring drops the oldest and counts them, records nothing
// while off, and takes no request of its own: a poll cycle that records sends
// exactly what one that does not sends, and records each reading once, on the
// axis it read, stamped within the cycle.

#include "engine/trend_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "tests/engine/bus_helpers.h"
#include "tests/support/sim_bus.h"

namespace {

using engine::TrendChannel;
using engine::TrendSample;
using engine_tests::Ready;
using testing_support::SimBus;

constexpr std::uint16_t kRunSpeedReg = 0x0040;
constexpr std::uint16_t kTargetReg = 0x002E;
constexpr std::uint16_t kDeviationReg = 0x003C;
constexpr std::uint16_t kDriveCurrentReg = 0x0012;

// The feed is one for the process: every test starts and ends with it off and empty.
class TrendFeed : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    engine::SetTrendRecording(false);
    engine::ClearTrendFeed();
  }
  static std::vector<TrendSample> Take(std::uint64_t* dropped = nullptr) {
    std::vector<TrendSample> out;
    const std::uint64_t d = engine::TakeTrendSamples(out);
    if (dropped != nullptr) *dropped = d;
    return out;
  }
};

TEST_F(TrendFeed, OffRecordsNothing) {
  engine::RecordTrend(TrendChannel::kPosition, 1, 1, 10);
  std::uint64_t dropped = 1;
  EXPECT_TRUE(Take(&dropped).empty());
  EXPECT_EQ(dropped, 0u);

  engine::SetTrendRecording(true);
  EXPECT_TRUE(engine::TrendRecording());
  engine::RecordTrend(TrendChannel::kTarget, 2, 3, 20);
  engine::SetTrendRecording(false);
  engine::RecordTrend(TrendChannel::kTarget, 4, 3, 30);
  const auto samples = Take();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].timeUs, 20);
  EXPECT_EQ(samples[0].value, 2);
  EXPECT_EQ(samples[0].channel, TrendChannel::kTarget);
  EXPECT_EQ(samples[0].axis, 3);
}

TEST_F(TrendFeed, FullFeedDropsTheOldestAndCountsThem) {
  engine::SetTrendRecording(true);
  constexpr std::int64_t kExtra = 5;
  const auto total = static_cast<std::int64_t>(engine::kTrendFeedCapacity) + kExtra;
  for (std::int64_t t = 0; t < total; ++t) {
    engine::RecordTrend(TrendChannel::kPosition, static_cast<double>(t), 1, t);
  }
  std::uint64_t dropped = 0;
  const auto samples = Take(&dropped);
  EXPECT_EQ(dropped, static_cast<std::uint64_t>(kExtra));
  ASSERT_EQ(samples.size(), engine::kTrendFeedCapacity);
  EXPECT_EQ(samples.front().timeUs, kExtra);
  EXPECT_EQ(samples.back().timeUs, total - 1);

  // A take starts the count afresh; the ring wrapped and still keeps order.
  engine::RecordTrend(TrendChannel::kPosition, 0, 1, total);
  engine::RecordTrend(TrendChannel::kPosition, 0, 1, total + 1);
  const auto next = Take(&dropped);
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].timeUs, total);
  EXPECT_EQ(next[1].timeUs, total + 1);

  // Clearing forgets both the samples and the count.
  for (std::int64_t t = 0; t < total; ++t) engine::RecordTrend(TrendChannel::kPosition, 0, 1, t);
  engine::ClearTrendFeed();
  EXPECT_TRUE(Take(&dropped).empty());
  EXPECT_EQ(dropped, 0u);
}

// A writer and a reader at once (run under ThreadSanitizer too): every sample
// is either taken, in order, or counted as dropped.
TEST_F(TrendFeed, ConcurrentRecordAndTakeLoseNothingUncounted) {
  engine::SetTrendRecording(true);
  constexpr std::int64_t kSamples = 200'000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int64_t t = 0; t < kSamples; ++t) {
      engine::RecordTrend(TrendChannel::kSpeedRpm, 0, 2, t);
    }
    done = true;
  });
  std::uint64_t taken = 0;
  std::uint64_t dropped = 0;
  std::int64_t last = -1;
  bool ordered = true;
  const auto takeOnce = [&] {
    std::vector<TrendSample> out;
    dropped += engine::TakeTrendSamples(out);
    for (const TrendSample& s : out) {
      ordered = ordered && s.timeUs > last;
      last = s.timeUs;
    }
    taken += out.size();
  };
  while (!done.load()) {
    takeOnce();
    std::this_thread::yield();
  }
  writer.join();
  takeOnce();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(taken + dropped, static_cast<std::uint64_t>(kSamples));
  EXPECT_EQ(last, kSamples - 1);
}

// ---- The polling thread's readings ---------------------------------------------

struct CycleRun {
  std::vector<sim::Request> requests;
  std::vector<TrendSample> samples;
  std::int64_t beganUs = 0;
  std::int64_t endedUs = 0;
};

CycleRun PollOnce(SimBus& bus) {
  CycleRun run;
  bus.Sim().ClearLog();
  std::vector<TrendSample> stale;
  (void)engine::TakeTrendSamples(stale);
  run.beganUs = engine::TrendNowUs();
  EXPECT_EQ(engine::PollCycle(), engine::PollOutcome::kAnswered);
  run.endedUs = engine::TrendNowUs();
  run.requests = bus.Sim().Log();
  (void)engine::TakeTrendSamples(run.samples);
  return run;
}

// What identifies a request on the line (not its time).
using Sent = std::tuple<int, int, int, int, std::vector<std::uint16_t>, std::string>;
std::vector<Sent> SentOf(const std::vector<sim::Request>& requests) {
  std::vector<Sent> out;
  for (const sim::Request& r : requests) {
    out.emplace_back(r.slave, r.function, r.reg, r.count, r.values, r.meaning);
  }
  return out;
}

TEST_F(TrendFeed, PollCycleRecordsEachReadingOnceWithoutARequestOfItsOwn) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  constexpr std::int16_t kAxis = 4;
  engine::Session().CurrentAxis = kAxis;
  bus.LoadHandshakeValues();
  engine::Session().SpeedFactor = 10;
  engine::Session().PulsesPerRev = 12800;
  auto& sim = bus.Sim();
  sim.SetWordRegister(kAxis, kRunSpeedReg, 100);  // 4687.5 rpm
  sim.SetWordRegister(kAxis, kDriveCurrentReg, 235);
  // A JOG keeps the axis busy through both cycles.
  engine::StartThread([] { engine::JogTowardThread(engine::Session().CurrentAxis.load()); });
  ASSERT_TRUE(engine_tests::AllThreadsEnded());
  sim.SetLongRegister(kAxis, kDeviationReg, static_cast<std::uint32_t>(-7));

  const CycleRun off = PollOnce(bus);
  EXPECT_TRUE(off.samples.empty());
  engine::SetTrendRecording(true);
  const CycleRun on = PollOnce(bus);

  EXPECT_EQ(SentOf(on.requests), SentOf(off.requests));
  EXPECT_EQ(engine_tests::Meanings(sim), engine_tests::CycleReads());

  std::map<TrendChannel, std::vector<TrendSample>> byChannel;
  for (const TrendSample& s : on.samples) byChannel[s.channel].push_back(s);
  const TrendChannel inReadOrder[] = {TrendChannel::kPosition,    TrendChannel::kTarget,
                                      TrendChannel::kDeviation,   TrendChannel::kCurrentAmps,
                                      TrendChannel::kSpeedRpm,    TrendChannel::kBusy};
  ASSERT_EQ(on.samples.size(), std::size(inReadOrder));
  std::int64_t previous = on.beganUs;
  for (const TrendChannel channel : inReadOrder) {
    const auto index = static_cast<int>(channel);
    ASSERT_EQ(byChannel[channel].size(), 1u) << index;
    const TrendSample& s = byChannel[channel].front();
    EXPECT_EQ(s.axis, kAxis) << index;
    EXPECT_GE(s.timeUs, previous) << index << ": stamped in the order of the reads";
    EXPECT_LE(s.timeUs, on.endedUs) << index;
    previous = s.timeUs;
  }
  // Each stamp is its own read's: the reads in between take a line exchange.
  EXPECT_LT(byChannel[TrendChannel::kPosition][0].timeUs,
            byChannel[TrendChannel::kCurrentAmps][0].timeUs);
  // The speed and the motion state come from the same read.
  EXPECT_EQ(byChannel[TrendChannel::kSpeedRpm][0].timeUs, byChannel[TrendChannel::kBusy][0].timeUs);

  EXPECT_EQ(byChannel[TrendChannel::kPosition][0].value, engine::Session().LastPosition.load());
  EXPECT_EQ(byChannel[TrendChannel::kTarget][0].value, engine::Session().LastTarget.load());
  EXPECT_EQ(byChannel[TrendChannel::kDeviation][0].value, -7);
  EXPECT_DOUBLE_EQ(byChannel[TrendChannel::kCurrentAmps][0].value, 2.35);
  EXPECT_DOUBLE_EQ(byChannel[TrendChannel::kSpeedRpm][0].value, 4687.5);
  EXPECT_EQ(byChannel[TrendChannel::kBusy][0].value, 1.0);
  EXPECT_TRUE(engine::Session().MotionBusy.load());

  engine::StartThread([] { engine::EnableThread(engine::Session().CurrentAxis.load()); });  // ends the JOG
  ASSERT_TRUE(engine_tests::AllThreadsEnded());
}

// The motion state is recorded on every speed read, the speed only when it
// converts; a failed read records nothing.
TEST_F(TrendFeed, BusyOnEverySpeedReadSpeedOnlyWhenItConverts) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::SetTrendRecording(true);
  engine::Session().SpeedFactor = 10;
  engine::Session().PulsesPerRev = 0;
  const CycleRun unscaled = PollOnce(bus);
  std::map<TrendChannel, int> counts;
  for (const TrendSample& s : unscaled.samples) ++counts[s.channel];
  EXPECT_EQ(counts[TrendChannel::kSpeedRpm], 0);
  EXPECT_EQ(counts[TrendChannel::kBusy], 1);
  EXPECT_EQ(counts[TrendChannel::kPosition], 1);
  for (const TrendSample& s : unscaled.samples) {
    if (s.channel == TrendChannel::kBusy) {
      EXPECT_EQ(s.value, 0.0);
    }
  }

  bus.Sim().SetFaults(1, {.absent = true});
  engine::Session().PulsesPerRev = 12800;
  EXPECT_EQ(engine::PollCycle(), engine::PollOutcome::kSilent);
  std::vector<TrendSample> silent;
  (void)engine::TakeTrendSamples(silent);
  // No value; only the failed position read, which the moves count.
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0].channel, TrendChannel::kPositionMissed);
}

// A cycle whose position read failed is recorded as such, on the axis read,
// at that read's end; the cycle's other readings as ever. A cycle whose
// position came records no such thing.
TEST_F(TrendFeed, AFailedPositionReadIsRecordedAtItsTime) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  constexpr std::int16_t kAxis = 2;
  engine::Session().CurrentAxis = kAxis;
  engine::SetTrendRecording(true);
  bus.Sim().SetFaults(kAxis, {.lostPrefix = "ReadActualPosition", .lostCount = 1});
  const CycleRun lost = PollOnce(bus);
  std::map<TrendChannel, std::vector<TrendSample>> byChannel;
  for (const TrendSample& s : lost.samples) byChannel[s.channel].push_back(s);
  EXPECT_TRUE(byChannel[TrendChannel::kPosition].empty());
  ASSERT_EQ(byChannel[TrendChannel::kPositionMissed].size(), 1u);
  const TrendSample& missed = byChannel[TrendChannel::kPositionMissed][0];
  EXPECT_EQ(missed.axis, kAxis);
  EXPECT_GE(missed.timeUs, lost.beganUs);
  ASSERT_EQ(byChannel[TrendChannel::kTarget].size(), 1u);
  EXPECT_LT(missed.timeUs, byChannel[TrendChannel::kTarget][0].timeUs) << "the position is read before the target";
  EXPECT_EQ(byChannel[TrendChannel::kBusy].size(), 1u);

  const CycleRun answered = PollOnce(bus);
  for (const TrendSample& s : answered.samples) EXPECT_NE(s.channel, TrendChannel::kPositionMissed);
}

// The polling thread records while the trend window takes on its own thread
// (run under ThreadSanitizer too): every cycle gives each reading once, in
// time order.
TEST_F(TrendFeed, PollingThreadFeedsAReaderOnAnotherThread) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::Session().SpeedFactor = 10;
  engine::Session().PulsesPerRev = 12800;
  engine::SetTrendRecording(true);
  bus.StartPolling();
  std::map<TrendChannel, std::vector<std::int64_t>> times;
  const bool enough = SimBus::WaitUntil(
      [&] {
        std::vector<TrendSample> out;
        (void)engine::TakeTrendSamples(out);
        for (const TrendSample& s : out) times[s.channel].push_back(s.timeUs);
        return times[TrendChannel::kBusy].size() >= 20;
      },
      std::chrono::milliseconds(10000));
  ASSERT_TRUE(bus.StopThreads());
  ASSERT_TRUE(enough);
  std::vector<TrendSample> rest;
  (void)engine::TakeTrendSamples(rest);
  for (const TrendSample& s : rest) times[s.channel].push_back(s.timeUs);
  const std::size_t cycles = times[TrendChannel::kPosition].size();
  for (const auto& [channel, stamps] : times) {
    const auto index = static_cast<int>(channel);
    EXPECT_EQ(stamps.size(), cycles) << index << ": once a cycle, every cycle";
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << index;
  }
  // Each of the six readings; no failed position read, no command given.
  EXPECT_EQ(times.size(), 6u);
  EXPECT_EQ(times.count(TrendChannel::kPositionMissed), 0u);
  EXPECT_EQ(times.count(TrendChannel::kCommandConfirmed), 0u);
}

}  // namespace
