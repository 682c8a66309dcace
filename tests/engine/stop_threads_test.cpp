// StopThreads: raises StopRequested and waits through WaitMs until every
// counted thread has ended, the limit has passed or the give-up condition
// holds, and says which; LetThreadsRun lets threads run again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/wait.h"
#include "tests/support/wait_until.h"

namespace {

using engine::Clock;
using engine::StopOutcome;
using std::chrono::milliseconds;

// Generous: other suites run in parallel, maybe under a sanitizer.
constexpr milliseconds kSlack{400};

// A stubborn thread ignores StopRequested and runs until this is set.
std::atomic<bool> release_stubborn{false};
// Looks that obedient threads have made at StopRequested and found it clear.
std::atomic<int> obedient_looks{0};

void StartObedient() {
  ASSERT_TRUE(engine::StartThread([] {
    while (!engine::Session().StopRequested.load()) {
      ++obedient_looks;
      std::this_thread::sleep_for(milliseconds(1));
    }
  }));
}

void StartStubborn() {
  ASSERT_TRUE(engine::StartThread([] {
    while (!release_stubborn.load()) std::this_thread::sleep_for(milliseconds(1));
  }));
}

const char* Name(StopOutcome outcome) {
  switch (outcome) {
    case StopOutcome::Ended: return "Ended";
    case StopOutcome::TimedOut: return "TimedOut";
    case StopOutcome::GaveUp: return "GaveUp";
  }
  return "?";
}

class StopThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ResetSession();
    release_stubborn = false;
    obedient_looks = 0;
  }
  void TearDown() override {
    release_stubborn = true;
    engine::SetThreadEventPump(nullptr);
    EXPECT_EQ(Name(engine::StopThreads(milliseconds(10000))), Name(StopOutcome::Ended));
    engine::LetThreadsRun();
  }
};

TEST_F(StopThreadsTest, EndsAsTheThreadsEndOrTheLimitPassesOrTheGiveUpHolds) {
  struct Case {
    const char* name;
    int obedient;
    int stubborn;
    milliseconds limit;
    int giveUpAtLook;  // the look at which giveUp() first holds; 0: never
    StopOutcome expected;
  };
  const Case cases[] = {
      {"no thread runs", 0, 0, engine::kNoStopLimit, 0, StopOutcome::Ended},
      {"threads that obey end", 3, 0, milliseconds(10000), 0, StopOutcome::Ended},
      {"a thread outlives the limit", 1, 1, milliseconds(30), 0, StopOutcome::TimedOut},
      {"a limit of 0 with a thread running", 0, 1, milliseconds(0), 0, StopOutcome::TimedOut},
      {"give-up ends a wait without limit", 0, 1, engine::kNoStopLimit, 3, StopOutcome::GaveUp},
      {"give-up wins when no thread runs", 0, 0, engine::kNoStopLimit, 1, StopOutcome::GaveUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::LetThreadsRun();
    release_stubborn = false;
    for (int i = 0; i < c.obedient; ++i) StartObedient();
    for (int i = 0; i < c.stubborn; ++i) StartStubborn();

    int looks = 0;
    const auto giveUp = [&] { return c.giveUpAtLook > 0 && ++looks >= c.giveUpAtLook; };
    const auto start = Clock::now();
    const StopOutcome outcome = engine::StopThreads(c.limit, giveUp);
    const auto took = Clock::now() - start;

    EXPECT_EQ(Name(outcome), Name(c.expected));
    EXPECT_TRUE(engine::Session().StopRequested.load()) << "stays raised until LetThreadsRun";
    switch (c.expected) {
      case StopOutcome::Ended:
        EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
        break;
      case StopOutcome::TimedOut:
        EXPECT_GE(took, c.limit) << "never before the limit";
        EXPECT_LT(took, c.limit + kSlack);
        EXPECT_GE(engine::Session().ActiveThreadCount.load(), c.stubborn);
        break;
      case StopOutcome::GaveUp:
        EXPECT_EQ(looks, c.giveUpAtLook) << "ends at the look where the condition holds";
        EXPECT_EQ(engine::Session().ActiveThreadCount.load(), c.stubborn);
        break;
    }
    if (c.expected == StopOutcome::Ended || c.expected == StopOutcome::GaveUp) {
      EXPECT_LT(took, kSlack);
    }

    release_stubborn = true;
    ASSERT_TRUE(testing_support::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 0; },
                                           milliseconds(10000)));
  }
  engine::LetThreadsRun();
  EXPECT_FALSE(engine::Session().StopRequested.load());
}

// The wait lets the calling thread's events run: here an "event" is what
// releases the thread, so the stop can only end if the pump is run.
TEST_F(StopThreadsTest, WaitsThroughTheThreadsEventPump) {
  class ReleasingPump final : public engine::EventPump {
   public:
    void PumpUntil(Clock::time_point deadline) override {
      if (++calls == 3) release_stubborn = true;
      std::this_thread::sleep_until(deadline);
    }
    int calls = 0;
  } pump;
  StartStubborn();
  engine::SetThreadEventPump(&pump);
  const StopOutcome outcome = engine::StopThreads(milliseconds(10000));
  engine::SetThreadEventPump(nullptr);
  EXPECT_EQ(Name(outcome), Name(StopOutcome::Ended));
  EXPECT_GE(pump.calls, 3);
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
}

// A thread started after a stop ends at once until LetThreadsRun.
TEST_F(StopThreadsTest, LetThreadsRunClearsTheStopForLaterThreads) {
  ASSERT_EQ(Name(engine::StopThreads(milliseconds(1000))), Name(StopOutcome::Ended));
  StartObedient();
  EXPECT_TRUE(testing_support::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 0; },
                                         milliseconds(10000)));
  EXPECT_EQ(obedient_looks.load(), 0) << "ended before its first look";
  engine::LetThreadsRun();
  StartObedient();
  EXPECT_TRUE(
      testing_support::WaitUntil([] { return obedient_looks.load() >= 2; }, milliseconds(10000)));
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1) << "runs until the next stop";
  EXPECT_EQ(Name(engine::StopThreads(milliseconds(10000))), Name(StopOutcome::Ended));
}

}  // namespace
