#pragma once
// A homing bench: the simulated bus with drive 1 set up at factory values
// (19200 position units per revolution, run 120 rpm = raw 7680, homing 90 rpm =
// raw 5760, creep 60 rpm = raw 3840, homing filter 5), sensors placed close
// together, the real polling thread running, and the writes of the request log
// as the tool's operation names.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sim_bus.h"

namespace homing_test {

inline constexpr int kAxis = 1;
inline constexpr std::int32_t kStepsPerRev = 19200;
inline constexpr std::int32_t kRunRaw = 7680;
inline constexpr std::int32_t kHomingRaw = 5760;
inline constexpr std::int32_t kCreepRaw = 3840;
inline constexpr std::int32_t kHomingFilter = 5;

// Far limit at -1.5 revolutions, near limit at +1.5, origin window at 0.5 to 0.6.
sim::Layout ShortLayout();

// The writes that RestoreSpeeds makes with the factory values.
std::vector<std::string> RestoredSpeeds(bool homingSpeed);

struct RigSetup {
  double timeScale = 8.0;
  sim::Layout layout = ShortLayout();
  std::int32_t start = 0;
  bool homingSpeed = true;  // false: the drive holds homing speed 0
  bool polling = true;      // false: the shared flags stay as the test sets them
};

class HomingRig {
 public:
  explicit HomingRig(const RigSetup& setup = {});

  sim::Simulator& Sim() { return bus_.Sim(); }
  testing_support::RecorderView& View() { return bus_.View(); }

  // The fixture came up, the handshake values are loaded and the polling thread
  // has published the sensors at least twice.
  ::testing::AssertionResult Ready() const;

  // StartHoming, then waits (bounded) until the sequence has ended and every
  // thread but the polling thread is gone.
  ::testing::AssertionResult Home(std::int16_t mode, std::int32_t offset,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits (bounded) for the end of a homing already started.
  ::testing::AssertionResult WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Meanings of the writes (functions 6 and 16) in the log, in order.
  std::vector<std::string> Writes() const;
  // Waits (bounded) until the writes contain `pattern` in order (each entry a
  // prefix of a write, other writes allowed between); the number of writes up
  // to and including the last matched one, or nullopt.
  std::optional<std::size_t> WaitForWrites(const std::vector<std::string>& pattern,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Waits until the polling thread has published two more port states, so the
  // shared flags show what the drive shows now.
  bool Settle() const;

 private:
  mutable testing_support::SimBus bus_;  // its accessors are not const
  bool ready_ = false;
  int polling_threads_ = 0;
};

// Sets the stop flags as the stop button does, but starts no StopSequence, so
// that the log holds only what the homing thread itself writes after an abort.
void PressStopWithoutStopSequence();

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);
std::vector<std::string> Repeated(const std::string& write, int times);
std::string RunSpeed(std::int32_t raw);
std::string HomingSpeed(std::int32_t raw);
std::string HomingFilter(std::int32_t value);
std::string Target(std::int32_t position);

}  // namespace homing_test
