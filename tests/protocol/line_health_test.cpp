// The line's health counters: what each exchange on the simulated line adds,
// and to which slave; the answer time; the median from the buckets; reset;
// and recording from several threads while the window reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/drive_protocol.h"
#include "protocol/line_health.h"
#include "serial/serial_port.h"
#include "tests/sim/sim_test_support.h"

namespace {

using namespace protocol;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Counter = std::uint64_t SlaveHealth::*;

constexpr int kSlaves = kLastHealthSlave - kFirstHealthSlave + 1;
constexpr double kHalfBucketMs = kAnswerTimeBucket.count() / 2000.0;

std::string Describe(const SlaveHealth& h) {
  std::ostringstream out;
  out << "requests " << h.requests << ", answers " << h.answers << ", no answer " << h.noAnswer
      << ", wrong " << h.wrongAnswers << ", exceptions " << h.exceptions;
  return out.str();
}

class LineHealth : public testing::Test {
 protected:
  void SetUp() override { ResetLineHealth(); }
  void TearDown() override { ResetLineHealth(); }
};

// --- on the simulated line ---

class LineHealthOnSim : public LineHealth {
 protected:
  explicit LineHealthOnSim(sim::Options options = {}) : sim_(std::move(options)) {}
  void SetUp() override {
    LineHealth::SetUp();
    ASSERT_TRUE(sim_.Ready());
    handle_ = serial::OpenPort(sim_->ComNumber(), 115200, 8, serial::kOneStopBit, serial::kEvenParity);
    ASSERT_NE(handle_, 0);
  }
  void TearDown() override {
    if (handle_ != 0) serial::ClosePort(handle_);
    LineHealth::TearDown();
  }

  simtest::StartedSim sim_;
  serial::Handle handle_ = 0;
};

constexpr Slave kFaulty = 3;
constexpr int kOtherAddress = 5;  // the address a foreign answer carries
constexpr int kTries = 3;

enum class Op { kRead, kWrite };

Result Ask(Op op, serial::Handle handle) {
  std::int32_t value = 0;
  return op == Op::kRead ? ReadRunSpeed(handle, kFaulty, value) : WriteRunSpeed(handle, kFaulty, 100);
}

sim::Faults Late() {
  sim::Faults f;
  f.lateMs = 150;  // far past the read limit (16 ms) and the settling after it
  return f;
}

struct FaultRow {
  const char* name;
  sim::Faults faults;
  Op op;
  Counter counter;  // where each of the exchanges is to land
};

const std::vector<FaultRow> kFaultRows = {
    {"healthy", {}, Op::kRead, &SlaveHealth::answers},
    {"healthy write", {}, Op::kWrite, &SlaveHealth::answers},
    {"absent", {.absent = true}, Op::kRead, &SlaveHealth::noAnswer},
    {"late", Late(), Op::kRead, &SlaveHealth::noAnswer},
    {"cut short", {.cutShortBytes = 2}, Op::kRead, &SlaveHealth::noAnswer},
    {"bad CRC", {.badCrc = true}, Op::kRead, &SlaveHealth::wrongAnswers},
    {"noise", {.noise = true}, Op::kRead, &SlaveHealth::wrongAnswers},
    {"another slave's address", {.answerAs = kOtherAddress}, Op::kRead, &SlaveHealth::wrongAnswers},
    {"wrong echo", {.wrongEcho = true}, Op::kWrite, &SlaveHealth::wrongAnswers},
    {"exception", {.exception = true}, Op::kRead, &SlaveHealth::exceptions},
    {"exception to a write", {.exception = true}, Op::kWrite, &SlaveHealth::exceptions},
};

// Every fault lands in its own counter, of the slave that was asked and of no
// other, whatever address the answer carried.
TEST_F(LineHealthOnSim, EachFaultLandsInItsOwnCounterOfTheSlaveAsked) {
  for (const FaultRow& row : kFaultRows) {
    SCOPED_TRACE(row.name);
    // A scheduling hiccup on a loaded machine can push one answer past the
    // read limit and move it to another counter; a counting fault spoils every
    // run alike. So up to three runs, each from a clean line and zero counts.
    std::string seen;
    for (int run = 0; run < 3; ++run) {
      sim_->SetFaults(kFaulty, {});
      serial::PurgePort(handle_, true, true);
      sim_->SetFaults(kFaulty, row.faults);
      ResetLineHealth();
      for (int i = 0; i < kTries; ++i) {
        (void)Ask(row.op, handle_);
        if (row.faults.lateMs > 0) {
          // Let the late answer come and clear it, so that it cannot meet the
          // next request's read.
          ASSERT_TRUE(testing_support::WaitUntil([&] { return sim_->PendingAtTool() > 0; },
                                                 milliseconds(2000)));
          serial::PurgePort(handle_, true, true);
        }
      }
      const SlaveHealth asked = LineHealthOf(kFaulty);
      seen.clear();
      if (asked.requests != kTries || asked.*row.counter != kTries) {
        seen = "slave " + std::to_string(kFaulty) + ": " + Describe(asked);
      } else if (asked.answers + asked.noAnswer + asked.wrongAnswers + asked.exceptions != kTries) {
        seen = "counted twice: " + Describe(asked);
      }
      for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
        if (s != kFaulty && LineHealthOf(s).requests != 0) {
          seen += " slave " + std::to_string(s) + ": " + Describe(LineHealthOf(s));
        }
      }
      if (seen.empty()) break;
    }
    EXPECT_EQ(seen, "");
    sim_->SetFaults(kFaulty, {});
  }
}

TEST_F(LineHealthOnSim, RequestsThatNeverWentOutAreNotCounted) {
  std::int32_t value = 0;
  EXPECT_EQ(ReadRunSpeed(0, kFaulty, value), kNoPort);
  // A handle whose port was closed: the write fails at once.
  const serial::Handle closed = handle_;
  serial::ClosePort(handle_);
  handle_ = 0;
  EXPECT_EQ(ReadRunSpeed(closed, kFaulty, value), kNoAnswer);
  EXPECT_EQ(WriteRunSpeed(closed, kFaulty, 100), kNoAnswer);
  for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
    EXPECT_EQ(LineHealthOf(s).requests, 0u) << "slave " << s << ": " << Describe(LineHealthOf(s));
  }
}

// The drive answers at 19200 baud: the 7 bytes of a word read's answer take
// 4 ms on the wire from its first byte to its last.
class PacedLineHealth : public LineHealthOnSim {
 protected:
  PacedLineHealth() : LineHealthOnSim([] {
    sim::Options options;
    options.paceBaud = 19200;
    return options;
  }()) {}
};

TEST_F(PacedLineHealth, RightAnswerTimeRunsToItsLastByteAndStaysWithinTheReadLimit) {
  constexpr double kWireMs = 7 * 11 * 1000.0 / 19200;
  // 2 ms + 2 ms a byte from when the request left, plus the request's own
  // wire time (the limit counts from its computed end) and the time it takes
  // to take the clock after the read.
  constexpr double kLimitMs = 2 + 2 * 7 + 1 + 4;
  for (int i = 0; i < 8; ++i) {
    std::int32_t value = 0;
    (void)ReadRunSpeed(handle_, 2, value);
  }
  const SlaveHealth h = LineHealthOf(2);
  ASSERT_GE(h.answers, 1u) << Describe(h);
  ASSERT_TRUE(h.medianMs && h.worstMs);
  EXPECT_GE(*h.medianMs, kWireMs - kHalfBucketMs);
  EXPECT_LE(*h.medianMs, *h.worstMs);
  EXPECT_LE(*h.worstMs, kLimitMs);
}

// --- the counters themselves ---

struct MedianCase {
  const char* name;
  std::vector<std::int64_t> timesUs;
  double wantMs;  // the true median, or what the buckets can know of it
};

std::vector<std::int64_t> Spread(int n, std::int64_t stepUs) {
  std::vector<std::int64_t> times;
  for (int i = n; i >= 1; --i) times.push_back(i * stepUs);
  return times;
}

std::vector<std::int64_t> ManyAndOneSlow() {
  std::vector<std::int64_t> times(99, 1000);
  times.push_back(400000);
  return times;
}

TEST_F(LineHealth, MedianFromTheBucketsIsWithinHalfABucketOfTheTrueOne) {
  const std::vector<MedianCase> cases = {
      {"one answer", {4120}, 4.12},
      {"three alike", {9800, 9800, 9800}, 9.8},
      {"odd count, unsorted", {9800, 1000, 4120}, 4.12},
      {"even count: the mean of the middle two", {4000, 1000, 3000, 2000}, 2.5},
      {"middle two across a bucket edge", {49, 50}, 0.0495},
      {"zero and negative times count as zero", {0, -5, 0}, 0.0},
      {"one slow answer does not move it", ManyAndOneSlow(), 1.0},
      {"1001 spread answers", Spread(1001, 137), 501 * 0.137},
      {"beyond the range: its end, a lower bound", {300000, 400000, 500000},
       kAnswerTimeRange.count() / 1000.0},
  };
  for (const MedianCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLineHealth();
    for (std::int64_t t : c.timesUs) RecordExchange(4, ExchangeOutcome::kAnswered, microseconds(t));
    const SlaveHealth h = LineHealthOf(4);
    EXPECT_EQ(h.answers, c.timesUs.size());
    ASSERT_TRUE(h.medianMs && h.worstMs);
    EXPECT_NEAR(*h.medianMs, c.wantMs, kHalfBucketMs);
    const std::int64_t worst = std::max<std::int64_t>(0, *std::max_element(c.timesUs.begin(), c.timesUs.end()));
    EXPECT_DOUBLE_EQ(*h.worstMs, worst / 1000.0);
    EXPECT_LE(*h.medianMs, *h.worstMs);
  }
}

TEST_F(LineHealth, OnlyRightAnswersAreTimed) {
  RecordExchange(2, ExchangeOutcome::kNoAnswer, microseconds(20000));
  RecordExchange(2, ExchangeOutcome::kWrongAnswer, microseconds(30000));
  RecordExchange(2, ExchangeOutcome::kException, microseconds(40000));
  SlaveHealth h = LineHealthOf(2);
  EXPECT_EQ(h.requests, 3u);
  EXPECT_FALSE(h.medianMs);
  EXPECT_FALSE(h.worstMs);
  RecordExchange(2, ExchangeOutcome::kAnswered, microseconds(1500));
  h = LineHealthOf(2);
  ASSERT_TRUE(h.worstMs);
  EXPECT_DOUBLE_EQ(*h.worstMs, 1.5);
}

TEST_F(LineHealth, SlavesOutsideTheLineAreNeitherCountedNorReported) {
  for (int slave : {0, 7, 255}) {
    RecordExchange(static_cast<std::uint8_t>(slave), ExchangeOutcome::kAnswered, microseconds(1000));
  }
  for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) EXPECT_EQ(LineHealthOf(s).requests, 0u) << s;
  for (int slave : {-1, 0, 7, 255}) {
    const SlaveHealth h = LineHealthOf(slave);
    EXPECT_EQ(h.requests, 0u) << slave;
    EXPECT_FALSE(h.worstMs) << slave;
  }
}

TEST_F(LineHealth, ResetZeroesEveryCounterAndTheWorst) {
  const ExchangeOutcome all[] = {ExchangeOutcome::kAnswered, ExchangeOutcome::kNoAnswer,
                                 ExchangeOutcome::kWrongAnswer, ExchangeOutcome::kException};
  for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
    for (ExchangeOutcome o : all) RecordExchange(static_cast<std::uint8_t>(s), o, microseconds(9000));
  }
  ResetLineHealth();
  for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
    const SlaveHealth h = LineHealthOf(s);
    EXPECT_EQ(h.requests + h.answers + h.noAnswer + h.wrongAnswers + h.exceptions, 0u) << s;
    EXPECT_FALSE(h.medianMs) << s;
    EXPECT_FALSE(h.worstMs) << s;
  }
  // After a reset, a shorter answer is the worst and the median: nothing of
  // the earlier times is left in the buckets or the maximum.
  RecordExchange(1, ExchangeOutcome::kAnswered, microseconds(1000));
  const SlaveHealth h = LineHealthOf(1);
  ASSERT_TRUE(h.worstMs && h.medianMs);
  EXPECT_DOUBLE_EQ(*h.worstMs, 1.0);
  EXPECT_DOUBLE_EQ(*h.medianMs, 1.0);
}

// Exchanges record on worker threads while the window reads: every snapshot
// is sound, and nothing is lost.
TEST_F(LineHealth, RecordingFromThreadsWhileReadingLosesNothing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30000;
  constexpr ExchangeOutcome kCycle[] = {ExchangeOutcome::kAnswered, ExchangeOutcome::kNoAnswer,
                                        ExchangeOutcome::kAnswered, ExchangeOutcome::kWrongAnswer,
                                        ExchangeOutcome::kException};
  const auto slaveOf = [](int i) { return static_cast<std::uint8_t>(kFirstHealthSlave + i % kSlaves); };
  const auto outcomeOf = [&](int i) { return kCycle[(i / kSlaves) % std::size(kCycle)]; };
  const auto timeOf = [](int t, int i) { return std::int64_t{500} + (i * 7 + t * 13) % 20000; };

  std::atomic<bool> writing{true};
  std::atomic<int> badSnapshots{0};
  std::atomic<int> snapshots{0};
  std::thread reader([&] {
    while (writing.load()) {
      for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
        const SlaveHealth h = LineHealthOf(s);
        const bool sound = h.answers + h.noAnswer + h.wrongAnswers + h.exceptions <= h.requests &&
                           (!h.medianMs || (h.worstMs && *h.medianMs <= *h.worstMs)) &&
                           (h.answers == 0 || h.medianMs);
        if (!sound) badSnapshots.fetch_add(1);
      }
      snapshots.fetch_add(1);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        RecordExchange(slaveOf(i), outcomeOf(i), microseconds(timeOf(t, i)));
      }
    });
  }
  for (std::thread& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(badSnapshots.load(), 0) << "of " << snapshots.load();

  // The same work counted on one thread.
  std::array<SlaveHealth, kSlaves> want{};
  std::array<std::vector<std::int64_t>, kSlaves> times;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      SlaveHealth& w = want[slaveOf(i) - kFirstHealthSlave];
      ++w.requests;
      switch (outcomeOf(i)) {
        case ExchangeOutcome::kAnswered:
          ++w.answers;
          times[slaveOf(i) - kFirstHealthSlave].push_back(timeOf(t, i));
          break;
        case ExchangeOutcome::kNoAnswer: ++w.noAnswer; break;
        case ExchangeOutcome::kWrongAnswer: ++w.wrongAnswers; break;
        case ExchangeOutcome::kException: ++w.exceptions; break;
      }
    }
  }
  for (int s = kFirstHealthSlave; s <= kLastHealthSlave; ++s) {
    SCOPED_TRACE(s);
    const SlaveHealth got = LineHealthOf(s);
    const SlaveHealth& w = want[s - kFirstHealthSlave];
    EXPECT_EQ(Describe(got), Describe(w));
    std::vector<std::int64_t>& t = times[s - kFirstHealthSlave];
    ASSERT_FALSE(t.empty());
    std::sort(t.begin(), t.end());
    const double median = (t[(t.size() - 1) / 2] + t[t.size() / 2]) / 2000.0;
    ASSERT_TRUE(got.medianMs && got.worstMs);
    EXPECT_NEAR(*got.medianMs, median, kHalfBucketMs);
    EXPECT_DOUBLE_EQ(*got.worstMs, t.back() / 1000.0);
  }
}

}  // namespace
