/*
 * Joins the simulator, the serial port and the engine's shared state into one fixture.
 * Construction goes from the folder through the simulator to an open port, whose handle is stored
 * in the session that the engine code shares; destruction undoes this with the threads first.
 * Between the two, a test either fills the handshake values straight from the simulator's
 * registers or lets the polling thread read over the line.
 */
#include "tests/support/sim_bus.h"

#include <thread>

#include "engine/drive_handshake.h"
#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "sim/tool_line.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

sim::Options WithFolder(sim::Options options, const std::string& folder) {
  options.portFolder = folder + "/ports";
  return options;
}

}  // namespace

// The initializers run in the header's declaration order: folder_ must precede sim_, which takes
// its path. Each early return leaves ok_ false.
SimBus::SimBus(sim::Options options)
    : line_(sim::ToolLineKind(options)), sim_(WithFolder(options, folder_.path())) {
  // Above zero this becomes the port's rate, so 9600 opens at 9600; 0 opens at 115200.
  const int paceBaud = options.paceBaud;
  engine::ResetSession();
  engine::SetView(&view_);
  if (!folder_.ok()) {
    error_ = "no temporary folder";
    return;
  }
  // Must name the same folder that WithFolder gave the simulator.
  serial::SetPortFolder(folder_.path() + "/ports");
  if (!serial::EnsurePortFolder(&error_)) return;
  if (!sim_.Start(&error_)) return;
  // A paced line is opened at its own rate, so that the tool times requests as
  // the line carries them.
  const serial::Handle handle =
      serial::OpenPort(sim_.ComNumber(), paceBaud > 0 ? paceBaud : 115200, 8, serial::kOneStopBit, serial::kEvenParity);
  if (handle == 0) {
    error_ = "could not open COM" + std::to_string(sim_.ComNumber());
    return;
  }
  engine::Session().PortHandle = handle;
  ok_ = true;
}

// Threads stop before the port closes and the view is withdrawn, as they may use both. The
// exchange takes the handle out of the session, so nothing finds it there once it is closed.
SimBus::~SimBus() {
  StopThreads();
  const serial::Handle handle = engine::Session().PortHandle.exchange(0);
  if (handle != 0) serial::ClosePort(handle);
  engine::SetView(nullptr);
  sim_.Stop();
  serial::SetPortFolder("");
}

// The axis is read once, so all values come from one drive even if CurrentAxis changes meanwhile.
void SimBus::LoadHandshakeValues() {
  // The handshake's own computing part, fed straight from the registers of the
  // simulated drive instead of over the line (no requests, whatever faults are set).
  const int axis = engine::Session().CurrentAxis.load();
  const auto word = [&](std::uint16_t reg) -> std::int32_t { return sim_.WordRegister(axis, reg); };
  const auto quantity = [&](std::uint16_t reg) { return static_cast<double>(sim_.LongRegister(axis, reg)); };
  engine::HandshakeReadings readings;
  readings.deviceId = quantity(0x0004);
  readings.speedFactor = word(0x0043);
  // The first of the block's four registers.
  readings.resolutionFactor = static_cast<std::int32_t>(sim_.LongRegister(axis, 0x0050) >> 16);
  readings.resolutionBase = quantity(0x0028);
  readings[engine::ParameterId::kPulseLength] = quantity(0x002A);
  readings.currentMax = word(0x0010);
  readings.currentMin = word(0x0011);
  readings[engine::ParameterId::kRunSpeed] = word(0x0040);
  readings[engine::ParameterId::kHomingSpeed] = word(0x0046);
  readings[engine::ParameterId::kHomingFilter] = word(0x0047);
  readings.statusWord = word(0x0000);
  readings[engine::ParameterId::kDeviationAlarm] = quantity(0x0030);
  readings[engine::ParameterId::kInPositionDeviation] = quantity(0x0032);
  readings[engine::ParameterId::kInPositionTime] = word(0x0034);
  const engine::HandshakeFigures figures = engine::ComputeHandshakeFigures(readings);
  engine::PublishHandshakeFigures(figures);
  // Follows from the status word read above, so the simulated drive's state decides it.
  engine::SetMotorEnabled(*figures.motorEnabled);
  engine::Session().SensorLampsVisible = true;
}

void SimBus::StartPolling() { engine::StartThread(engine::PollingThread); }

// The outcome is taken first, and threads are allowed to run again even when the limit passed.
bool SimBus::StopThreads(std::chrono::milliseconds limit) {
  const bool ended = engine::StopThreads(limit) == engine::StopOutcome::Ended;
  engine::LetThreadsRun();
  return ended;
}

bool SimBus::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // Qualified, because the bare name would find this member and recurse without end.
  return testing_support::WaitUntil(pred, timeout);
}

}  // namespace testing_support
