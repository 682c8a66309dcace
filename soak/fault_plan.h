#pragma once
// The faults of the soak's phases: each faulty phase gives one or two drives
// (mostly the selected axis) one or two faults at random; a healthy phase
// takes every fault away again.

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "sim/drive_sim.h"

namespace soak {

inline constexpr int kDrives = 6;

class FaultPlan {
 public:
  FaultPlan(sim::Simulator& sim, std::mt19937_64& random) : sim_(sim), random_(random) {}

  // Applies the faults of a new phase; `selected` is the axis in use. Returns
  // what was injected, for the soak's log.
  std::string BeginFaultPhase(int selected);
  // Every drive healthy: no line fault, error code 0, every sensor normal.
  void Clear();
  // Lets the flickering sensors of this phase change their reading.
  void Flicker();

  bool Active() const { return active_; }
  bool LineFaultOn(int slave) const { return line_faulty_[slave] != 0; }

  // Faults injected so far, by kind.
  const std::map<std::string, std::uint64_t>& Injected() const { return injected_; }
  // Told of every drive that gets a line fault (absent, late, short, CRC,
  // exception, another slave's address, wrong echo, noise, lost requests),
  // and when the line is healthy again.
  std::function<void(int slave, bool faulty)> onLineFault;

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  void InjectOne(int slave, sim::Faults& faults);

  sim::Simulator& sim_;
  std::mt19937_64& random_;
  std::map<std::string, std::uint64_t> injected_;
  bool active_ = false;
  int line_faulty_[kDrives + 1] = {};
  int flickering_ = 0;  // drive whose sensors flicker, 0: none
};

}  // namespace soak
