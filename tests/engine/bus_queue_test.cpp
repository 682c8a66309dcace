// The bus lock serves in the order of asking: a holder that releases and asks
// again never overtakes a waiter, a waiter whose time runs out leaves without
// disturbing the others, and commands given in order reach the drive in order,
// also while the polling thread takes the bus between them.

#include "engine/bus_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "tests/engine/bus_helpers.h"
#include "tests/support/sim_bus.h"
#include "tests/support/wait_until.h"

namespace {

using engine_tests::AllThreadsEnded;
using std::chrono::milliseconds;
using testing_support::SimBus;
using testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kQueueLimit{5000};

// Threads that ask for the bus one after the other, each only once the one
// before is in the line, and note the order in which they got it.
class Askers {
 public:
  // `lock` runs on a new thread. `inLine`: wait until it has joined the line
  // (false for a waiter that gives up at once).
  void Ask(std::function<engine::BusGuard()> lock, bool inLine = true) {
    const std::size_t before = engine::BusWaiters();
    const std::size_t index = threads_.size();
    threads_.emplace_back([this, index, lock = std::move(lock)] {
      const engine::BusGuard guard = lock();
      if (guard.owns_lock()) served_[index] = ++next_;
    });
    if (!inLine) {
      threads_.back().join();
      return;
    }
    ASSERT_TRUE(WaitUntil([&] { return engine::BusWaiters() == before + 1; }, kQueueLimit))
        << "asker " << index << " never joined the line";
  }
  void Join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // 1-based turn of asker i; 0 when it never got the bus.
  int Turn(std::size_t i) const { return served_[i].load(); }
  int Next() { return ++next_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> served_[8]{};
  std::atomic<int> next_{0};
};

TEST(BusLock, ReleaseAndAskAgainNeverOvertakesAWaiter) {
  constexpr int kRounds = 100;
  int overtaken = 0;
  for (int round = 0; round < kRounds; ++round) {
    Askers askers;
    engine::BusGuard held = engine::LockBusUnlimited();
    ASSERT_TRUE(held.owns_lock());
    askers.Ask([] { return engine::LockBus(); });
    held.unlock();
    held = engine::LockBusUnlimited();  // the polling thread's next cycle, at once
    const int holderTurn = askers.Next();
    held.unlock();
    askers.Join();
    if (askers.Turn(0) == 0 || askers.Turn(0) > holderTurn) ++overtaken;
  }
  EXPECT_EQ(overtaken, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(engine::BusWaiters(), 0u);
}

TEST(BusLock, WaitersAreServedOldestFirstAndATimedOutOneLeavesQuietly) {
  Askers askers;
  engine::BusGuard held = engine::LockBusUnlimited();
  askers.Ask([] { return engine::LockBusUnlimited(); });
  const auto shortStart = Clock::now();
  std::atomic<std::int64_t> shortWaitedMs{-1};
  askers.Ask([&] {
    engine::BusGuard guard = engine::LockBus(milliseconds(300));
    shortWaitedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - shortStart).count();
    return guard;
  });
  askers.Ask([] { return engine::LockBus(); });
  askers.Ask([] { return engine::LockBus(milliseconds(0)); }, /*inLine=*/false);  // gives up at once
  // The short waiters leave the line; the others keep their places.
  ASSERT_TRUE(WaitUntil([] { return engine::BusWaiters() == 2; }, kQueueLimit));
  ASSERT_TRUE(WaitUntil([&] { return shortWaitedMs.load() >= 0; }, kQueueLimit));
  held.unlock();
  askers.Join();

  EXPECT_EQ(askers.Turn(0), 1);
  EXPECT_EQ(askers.Turn(1), 0) << "its limit ran out while the bus was held";
  EXPECT_EQ(askers.Turn(2), 2);
  EXPECT_EQ(askers.Turn(3), 0);
  EXPECT_GE(shortWaitedMs.load(), 300);
  EXPECT_EQ(engine::BusWaiters(), 0u);
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "the bus stayed taken";
}

// A worker whose place was taken at the command but whose body never asks for
// the bus gives its place up when it ends, also when the bus had already been
// handed to it: the line moves on.
TEST(BusLock, UnusedPlaceIsGivenUp) {
  for (const bool busTaken : {true, false}) {
    SCOPED_TRACE(busTaken ? "place queued behind a holder" : "place served at once");
    engine::BusGuard held;
    if (busTaken) held = engine::LockBusUnlimited();
    ASSERT_TRUE(engine::StartBusWorker([] {}));
    ASSERT_TRUE(AllThreadsEnded());
    EXPECT_EQ(engine::BusWaiters(), 0u);
    held.unlock();
    EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock()) << "the bus stayed taken";
  }
  { const engine::BusPlace place = engine::BusPlace::Take(); }  // never handed to a thread
  EXPECT_TRUE(engine::LockBus(milliseconds(0)).owns_lock());
}

// A command and the one that undoes it, as the window gives them one right
// after the other.
struct CommandPair {
  const char* name;
  void (*first)(engine::AxisId);
  void (*second)(engine::AxisId);
  const char* firstMeaning;
  const char* secondMeaning;
};

const CommandPair kPairs[] = {
    {"JOG << press, release", engine::JogAwayThread, engine::EndJogThread, "CommandJogAway", "CommandEnable"},
    {"JOG >> press, release", engine::JogTowardThread, engine::EndJogThread, "CommandJogToward",
     "CommandEnable"},
    {"free, enable", engine::FreeThread, engine::EnableThread, "CommandFree", "CommandEnable"},
    {"enable, free", engine::EnableThread, engine::FreeThread, "CommandEnable", "CommandFree"},
};

// Index of the first logged request with `meaning`, or -1.
int FirstIndex(const std::vector<sim::Request>& log, const std::string& meaning) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].meaning == meaning) return static_cast<int>(i);
  }
  return -1;
}

TEST(BusLock, CommandsGivenInOrderReachTheDriveInOrderWhilePolling) {
  struct Line {
    int paceBaud;  // 0: answers at once
    int rounds;    // per pair
  };
  for (const Line line : {Line{0, 60}, Line{38400, 15}, Line{9600, 6}}) {
    SCOPED_TRACE(testing::Message() << "paced at " << line.paceBaud << " baud");
    sim::Options options;
    options.paceBaud = line.paceBaud;
    SimBus bus(options);
    ASSERT_TRUE(engine_tests::Ready(bus));
    bus.StartPolling();
    int reordered = 0;
    int rounds = 0;
    for (const CommandPair& pair : kPairs) {
      for (int round = 0; round < line.rounds; ++round) {
        bus.Sim().ClearLog();
        ASSERT_TRUE(engine::StartBusWorker(pair.first, engine::Session().CurrentAxis.load()));
        ASSERT_TRUE(engine::StartBusWorker(pair.second, engine::Session().CurrentAxis.load()));
        // Only the polling thread is left once both have ended.
        ASSERT_TRUE(SimBus::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 1; }, milliseconds(10000)))
            << pair.name;
        // At a low baud an answer may come after the worker gave up on it;
        // the request still reached the drive, and is logged once the line
        // has carried the answers before it.
        std::vector<sim::Request> log;
        const bool bothLogged = SimBus::WaitUntil(
            [&] {
              log = bus.Sim().Log();
              return FirstIndex(log, pair.firstMeaning) >= 0 && FirstIndex(log, pair.secondMeaning) >= 0;
            },
            milliseconds(3000));
        ASSERT_TRUE(bothLogged) << pair.name;
        const int first = FirstIndex(log, pair.firstMeaning);
        const int second = FirstIndex(log, pair.secondMeaning);
        if (second < first) ++reordered;
        ++rounds;
      }
    }
    ASSERT_TRUE(bus.StopThreads());
    EXPECT_EQ(reordered, 0) << "of " << rounds << " pairs";
  }
}

}  // namespace
