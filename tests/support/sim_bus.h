#pragma once
// Test fixture: six simulated drives on a real pseudo-terminal, the tool's port
// opened on it (at the simulator's pace when it paces, timed as the line its
// delivery plays), the engine's shared state reset and a RecorderView installed.
// The destructor stops every engine thread (bounded), closes the port and the
// simulator, and removes the temporary port folder.

#include <chrono>
#include <functional>
#include <string>

#include "sim/drive_sim.h"
#include "tests/support/given_line.h"
#include "tests/support/recorder_view.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class SimBus {
 public:
  explicit SimBus(sim::Options options = {});
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  bool ok() const { return ok_; }  // ASSERT_TRUE(bus.ok()) << bus.error();
  const std::string& error() const { return error_; }

  sim::Simulator& Sim() { return sim_; }
  RecorderView& View() { return view_; }

  // Fills the handshake values of the shared state from the simulated drive of
  // CurrentAxis as the connection handshake would (speed factor, pulses per
  // revolution, pulse length, speeds in rpm, homing filter, variant, motor state,
  // positioning limits, sensor lamps shown).
  void LoadHandshakeValues();

  // Starts PollingThread through StartThread.
  void StartPolling();

  // engine::StopThreads within the limit, then engine::LetThreadsRun.
  // False when the threads did not end within the limit.
  bool StopThreads(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Polls pred every millisecond until it holds or the timeout passes.
  static bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  TempFolder folder_;
  // The port is timed as the line the simulator plays.
  GivenLine line_;
  sim::Simulator sim_;
  RecorderView view_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testing_support
