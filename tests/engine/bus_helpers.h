#pragma once
// Small helpers shared by the engine suites that run against the simulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/drive_session.h"
#include "sim/drive_sim.h"
#include "tests/support/sim_bus.h"

namespace engine_tests {

using std::chrono::milliseconds;

// Generous limits: suites run in parallel and under sanitizers.
inline constexpr milliseconds kEndLimit{10000};

inline std::vector<std::string> Meanings(const sim::Simulator& sim) {
  std::vector<std::string> out;
  for (const sim::Request& r : sim.Log()) out.push_back(r.meaning);
  return out;
}

// The meanings of everything but reads: what the tool made the drive do.
inline std::vector<std::string> WriteMeanings(const sim::Simulator& sim) {
  std::vector<std::string> out;
  for (const sim::Request& r : sim.Log()) {
    if (r.meaning.rfind("Read", 0) != 0) out.push_back(r.meaning);
  }
  return out;
}

inline int CountOf(const sim::Simulator& sim, const std::string& meaning) {
  const auto log = sim.Log();
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const sim::Request& r) { return r.meaning == meaning; }));
}

// Waits (bounded) until the simulator has logged `count` requests of `meaning`.
// Needed before looking at a log when the drive does not answer: the worker
// gives up on its own clock, and the simulator may log the last request later.
inline bool WaitForCount(const sim::Simulator& sim, const std::string& meaning, int count) {
  return testing_support::SimBus::WaitUntil([&] { return CountOf(sim, meaning) >= count; },
                                            std::chrono::milliseconds(3000));
}

// Meanings that start with prefix (e.g. every "WriteTargetPosition ...").
inline int CountStarting(const sim::Simulator& sim, const std::string& prefix) {
  const auto log = sim.Log();
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const sim::Request& r) {
    return r.meaning.rfind(prefix, 0) == 0;
  }));
}

// A bus with the handshake values loaded, and a clean request log and view.
inline ::testing::AssertionResult Ready(testing_support::SimBus& bus) {
  if (!bus.ok()) return ::testing::AssertionFailure() << bus.error();
  bus.LoadHandshakeValues();
  bus.Sim().ClearLog();
  bus.View().Clear();
  return ::testing::AssertionSuccess();
}

inline bool AllThreadsEnded(milliseconds limit = kEndLimit) {
  return testing_support::SimBus::WaitUntil([] { return engine::Session().ActiveThreadCount.load() == 0; },
                                            limit);
}

// The nine reads of one poll cycle, in their order.
inline const std::vector<std::string>& CycleReads() {
  static const std::vector<std::string> reads = {
      "ReadErrorCode",         "ReadActualPosition", "ReadTargetPosition",
      "ReadPositionDeviation", "ReadActualCurrent",  "ReadActualSpeed",
      "ReadTotalTime",         "ReadTotalTravel",    "ReadIoPorts"};
  return reads;
}

}  // namespace engine_tests
