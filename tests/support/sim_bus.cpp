#include "tests/support/sim_bus.h"

#include <cmath>
#include <thread>

#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/shared_state.h"
#include "engine/threads.h"
#include "protocol/drive_scaling.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

sim::Options WithFolder(sim::Options options, const std::string& folder) {
  options.portFolder = folder + "/ports";
  return options;
}

}  // namespace

SimBus::SimBus(sim::Options options)
    : sim_(WithFolder(std::move(options), folder_.path())) {
  engine::ResetSharedState();
  engine::SetView(&view_);
  if (!folder_.ok()) {
    error_ = "no temporary folder";
    return;
  }
  serial::SetPortFolder(folder_.path() + "/ports");
  if (!serial::EnsurePortFolder(&error_)) return;
  if (!sim_.Start(&error_)) return;
  const serial::Handle handle =
      serial::OpenPort(sim_.ComNumber(), 115200, 8, serial::kOneStopBit, serial::kEvenParity);
  if (handle == 0) {
    error_ = "could not open COM" + std::to_string(sim_.ComNumber());
    return;
  }
  engine::PortHandle = handle;
  ok_ = true;
}

SimBus::~SimBus() {
  StopThreads();
  const serial::Handle handle = engine::PortHandle.exchange(0);
  if (handle != 0) serial::ClosePort(handle);
  engine::SetView(nullptr);
  sim_.Stop();
  serial::SetPortFolder("");
}

void SimBus::LoadHandshakeValues() {
  const int axis = engine::CurrentAxis.load();
  const std::int32_t factor = sim_.WordRegister(axis, 0x0043);
  const double base = sim_.LongRegister(axis, 0x0028);
  const std::int32_t resolution_factor = static_cast<std::int32_t>(sim_.LongRegister(axis, 0x0050) >> 16);
  const double ppr = protocol::PulsesPerRevolution(base, resolution_factor);
  engine::SpeedFactor = factor;
  engine::PulsesPerRev = ppr;
  engine::PulseLength = static_cast<double>(sim_.LongRegister(axis, 0x002A));
  engine::RunSpeedRpm = protocol::RawToRpm(sim_.WordRegister(axis, 0x0040), factor, ppr).value_or(0);
  const double homing_rpm = protocol::RawToRpm(sim_.WordRegister(axis, 0x0046), factor, ppr).value_or(0);
  engine::HomingSpeedRpm = static_cast<std::int32_t>(std::lround(homing_rpm));
  engine::HomingFilter = sim_.WordRegister(axis, 0x0047);
  engine::DeviceVariant = 0;
  engine::SetMotorEnabled((sim_.WordRegister(axis, 0x0000) & 0x0004) == 0);
  engine::SensorLampsVisible = true;
}

void SimBus::StartPolling() { engine::StartThread(engine::PollingThread); }

bool SimBus::StopThreads(std::chrono::milliseconds limit) {
  engine::StopRequested = true;
  const bool ended = WaitUntil([] { return engine::ActiveThreadCount.load() == 0; }, limit);
  engine::StopRequested = false;
  return ended;
}

bool SimBus::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return testing_support::WaitUntil(pred, timeout);
}

}  // namespace testing_support
