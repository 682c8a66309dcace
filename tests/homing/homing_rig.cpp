/*
 * Brings up a simulated drive for the homing tests and turns its request log into lists of write
 * names that a test can compare. The constructor prepares the drive, loads the engine's shared
 * session from it, starts polling and empties the log, so a test checks Ready first and then calls
 * Home. Pinned sensors reach the engine only through the polling thread, which is why Settle
 * belongs between changing them and starting a run. The session is shared by the whole process, so
 * the end of a run is read from its idle flag and thread count.
 */
#include "tests/homing/homing_rig.h"

#include <thread>

#include "engine/homing.h"
#include "engine/drive_session.h"

namespace homing_test {
namespace {

using namespace std::chrono_literals;

// The polling thread's reads land in the same log; this filter keeps them out of the compared
// lists.
bool IsWrite(const sim::Request& request) { return request.function == 6 || request.function == 16; }

// compare clamps the length to the text, so a text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Where `pattern` ends within writes, matched in order as prefixes.
std::optional<std::size_t> MatchEnd(const std::vector<std::string>& writes,
                                    const std::vector<std::string>& pattern) {
  // Each entry takes the earliest write that fits: for writes A, B, C and pattern A, C the result
  // is 3.
  std::size_t next = 0;
  for (std::size_t i = 0; i < writes.size() && next < pattern.size(); ++i) {
    if (StartsWith(writes[i], pattern[next])) {
      ++next;
      if (next == pattern.size()) return i + 1;
    }
  }
  // An empty pattern is met by zero writes; any other pattern that gets here was matched only in
  // part.
  return pattern.empty() ? std::optional<std::size_t>(0) : std::nullopt;
}

}  // namespace

// In position units the limits lie at -28800 and 28800 and the origin window runs from 9600 to
// 11520. Multiplying before dividing keeps the integer results exact.
sim::Layout ShortLayout() {
  sim::Layout layout;
  layout.farLimitAt = -kStepsPerRev * 3 / 2;
  layout.nearLimitAt = kStepsPerRev * 3 / 2;
  layout.originLow = kStepsPerRev / 2;
  layout.originHigh = kStepsPerRev * 6 / 10;
  return layout;
}

// The order counts, because tests compare it entry by entry with the end of the log.
std::vector<std::string> RestoredSpeeds(bool homingSpeed) {
  std::vector<std::string> writes{RunSpeed(kRunRaw), HomingFilter(kHomingFilter)};
  if (homingSpeed) writes.push_back(HomingSpeed(kHomingRaw));
  return writes;
}

HomingRig::HomingRig(const RigSetup& setup) : bus_([&] {
  sim::Options options;
  options.timeScale = setup.timeScale;
  return options;
}()) {
  // Leaves ready_ false, so Ready can pass on the bus error.
  if (!bus_.ok()) return;
  engine::Session().CurrentAxis = kAxis;
  Sim().SetLayout(kAxis, setup.layout);
  Sim().SetPosition(kAxis, setup.start);
  // Must come before LoadHandshakeValues, or the session would keep the factory homing speed.
  if (!setup.homingSpeed) Sim().SetWordRegister(kAxis, 0x0046, 0);
  bus_.LoadHandshakeValues();
  if (setup.polling) {
    bus_.StartPolling();
    // WaitForEnd expects this many threads to remain once the homing thread is gone.
    polling_threads_ = 1;
    ready_ = Settle();
  } else {
    ready_ = true;
  }
  Sim().ClearLog();
}

::testing::AssertionResult HomingRig::Ready() const {
  if (!bus_.ok()) return ::testing::AssertionFailure() << bus_.error();
  if (!ready_) return ::testing::AssertionFailure() << "the polling thread published nothing";
  return ::testing::AssertionSuccess();
}

bool HomingRig::Settle() const {
  // Two more publications are needed, since a poll already under way may have read the sensors
  // before the caller's change; the one after it cannot have.
  const int seen = bus_.View().TextWrites(engine::Readout::PortState);
  return bus_.View().WaitFor([&] { return bus_.View().TextWrites(engine::Readout::PortState) >= seen + 2; },
                             5s);
}

::testing::AssertionResult HomingRig::Home(std::int16_t mode, std::int32_t offset,
                                           std::chrono::milliseconds limit) {
  // A refused start fails at once instead of running into the wait's time limit.
  if (!engine::StartHoming(mode, offset)) return ::testing::AssertionFailure() << "StartHoming refused";
  return WaitForEnd(limit);
}

::testing::AssertionResult HomingRig::WaitForEnd(std::chrono::milliseconds limit) {
  // The polling thread stays counted; everything else must be gone.
  const bool ended = testing_support::SimBus::WaitUntil(
      [this] { return engine::Session().HomingIdle.load() && engine::Session().ActiveThreadCount.load() == polling_threads_; },
      limit);
  if (!ended) return ::testing::AssertionFailure() << "the homing did not end in time";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> HomingRig::Writes() const {
  std::vector<std::string> writes;
  for (const sim::Request& request : bus_.Sim().Log()) {
    if (IsWrite(request)) writes.push_back(request.meaning);
  }
  return writes;
}

std::optional<std::size_t> HomingRig::WaitForWrites(const std::vector<std::string>& pattern,
                                                    std::chrono::milliseconds limit) const {
  // Copying the log is not cheap while the polling thread fills it; look every 5 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The log is checked before the deadline, so even a limit of zero gets one look.
  while (true) {
    if (auto end = MatchEnd(Writes(), pattern)) return end;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void PressStopWithoutStopSequence() {
  engine::Session().AbortCount.fetch_add(1);
  engine::Session().AbortRequested = true;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> Repeated(const std::string& write, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), write);
}

// These names must match the simulator's request meanings letter for letter, for example
// "WriteRunSpeed 7680".
std::string RunSpeed(std::int32_t raw) { return "WriteRunSpeed " + std::to_string(raw); }
std::string HomingSpeed(std::int32_t raw) { return "WriteHomingSpeed " + std::to_string(raw); }
std::string HomingFilter(std::int32_t value) { return "WriteHomingFilter " + std::to_string(value); }
std::string Target(std::int32_t position) { return "WriteTargetPosition " + std::to_string(position); }

}  // namespace homing_test
