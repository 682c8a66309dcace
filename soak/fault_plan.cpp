/*
 * Draws random faults and hands them to the simulator. BeginFaultPhase clears the last phase, lets
 * InjectOne fill one Faults record per drawn drive and then passes that record on; error codes and
 * sensor modes go to the simulator straight from InjectOne and Flicker. All draws share the
 * caller's generator, so adding or reordering a Pick changes what a given seed produces.
 */
#include "soak/fault_plan.h"

#include <array>

namespace soak {

namespace {

// What a lost-request fault swallows: the writes of a save, the commands of
// moves, JOGs, stops and homing, and the polling's reads.
const std::array<const char*, 14> kLostPrefixes = {
    "WriteControlWord", "WriteDriveCurrent", "WriteRunSpeed",  "WriteHomingSpeed",
    "WriteSensorConfig", "WritePulseLength", "CommandHold",    "CommandEnable",
    "CommandJog",       "CommandSeek",       "WriteTargetPosition", "CommandSaveParameters",
    "Read",             "CommandFree"};

const std::array<sim::Sensor, 3> kSensors = {sim::Sensor::FarLimit, sim::Sensor::NearLimit,
                                             sim::Sensor::Origin};
const std::array<sim::SensorMode, 4> kModes = {sim::SensorMode::Normal, sim::SensorMode::StuckActive,
                                               sim::SensorMode::StuckInactive, sim::SensorMode::Unwired};

}  // namespace

void FaultPlan::InjectOne(int slave, sim::Faults& faults) {
  bool line = true;
  std::string kind;
  // Both bounds are inclusive: eleven equally likely kinds, with 10 landing in default.
  switch (Pick(0, 10)) {
    case 0:
      faults.absent = true;
      kind = "absent";
      break;
    case 1: {
      // Late within the tool's patience, and late beyond it (a stray answer).
      static constexpr int kLate[] = {5, 30, 120, 400};
      faults.lateMs = kLate[Pick(0, 3)];
      kind = "late";
      break;
    }
    case 2:
      faults.cutShortBytes = Pick(1, 4);
      kind = "cut short";
      break;
    case 3:
      faults.badCrc = true;
      kind = "bad CRC";
      break;
    case 4:
      faults.exception = true;
      kind = "exception";
      break;
    case 5:
      // Wraps within 1 to kDrives and never gives the drive's own address: 2 answers as 3, and 6
      // as 6 % 6 + 1 = 1.
      faults.answerAs = slave % kDrives + 1;  // a neighbour's address
      kind = "another slave's address";
      break;
    case 6:
      faults.wrongEcho = true;
      kind = "wrong echo";
      break;
    case 7:
      faults.noise = true;
      kind = "noise";
      break;
    case 8:
      faults.lostPrefix = kLostPrefixes[Pick(0, kLostPrefixes.size() - 1)];
      // Up to one less than a JOG's or a stop's 20 tries: such a stop still
      // goes through; a save's or a homing step's writes may be dropped.
      faults.lostCount = Pick(1, 19);
      kind = "lost requests";
      break;
    case 9:
      // Starts at 1 because 0 is the healthy code that Clear restores.
      sim_.SetErrorCode(slave, static_cast<std::uint16_t>(Pick(1, 0xFFFF)));
      kind = "error code";
      line = false;
      break;
    default:
      // One drive is remembered: if a second one draws this kind, the first keeps its last sensor
      // mode until Clear.
      flickering_ = slave;
      Flicker();
      kind = "sensors flickering";
      line = false;
      break;
  }
  ++injected_[kind];
  if (line) {
    // Reported before BeginFaultPhase calls SetFaults, so the listener knows of the fault before a
    // request can suffer from it.
    line_faulty_[slave] = 1;
    if (onLineFault) onLineFault(slave, true);
  }
}

std::string FaultPlan::BeginFaultPhase(int selected) {
  Clear();
  active_ = true;
  std::string told;
  const int drives = Pick(1, 4) == 1 ? 2 : 1;
  for (int d = 0; d < drives; ++d) {
    // The first drive is the selected one in about 75% of phases: 70% directly, plus a sixth of
    // the other 30%.
    const int slave = d == 0 && Pick(1, 10) <= 7 ? selected : Pick(1, kDrives);
    sim::Faults faults;
    const int kinds = Pick(1, 3) == 1 ? 2 : 1;
    // Both draws fill the same record, so they combine; the same kind drawn twice counts twice in
    // injected_.
    for (int k = 0; k < kinds; ++k) InjectOne(slave, faults);
    sim_.SetFaults(slave, faults);
    told += " drive " + std::to_string(slave);
    if (faults.absent) told += " absent";
    if (faults.lateMs) told += " late " + std::to_string(faults.lateMs) + " ms";
    if (faults.cutShortBytes) told += " short " + std::to_string(faults.cutShortBytes);
    if (faults.badCrc) told += " bad-CRC";
    if (faults.exception) told += " exception";
    if (faults.answerAs) told += " answers-as " + std::to_string(faults.answerAs);
    if (faults.wrongEcho) told += " wrong-echo";
    if (faults.noise) told += " noise";
    if (faults.lostCount) told += " lost " + std::to_string(faults.lostCount) + "x " + faults.lostPrefix;
  }
  if (flickering_) told += " (sensors of drive " + std::to_string(flickering_) + " flicker)";
  return told;
}

// Changes one sensor per call and leaves the other two as earlier calls set them. Without a
// flickering drive it draws nothing.
void FaultPlan::Flicker() {
  if (!flickering_) return;
  sim_.SetSensorMode(flickering_, kSensors[Pick(0, 2)], kModes[Pick(0, 3)]);
}

void FaultPlan::Clear() {
  for (int slave = 1; slave <= kDrives; ++slave) {
    sim_.SetFaults(slave, {});
    sim_.SetErrorCode(slave, 0);
    for (const sim::Sensor sensor : kSensors) sim_.SetSensorMode(slave, sensor, sim::SensorMode::Normal);
    // Comes after SetFaults has removed the faults, and only for drives that were reported faulty.
    if (line_faulty_[slave] && onLineFault) onLineFault(slave, false);
    line_faulty_[slave] = 0;
  }
  // Without this a later Flicker call would disturb a sensor in a healthy phase.
  flickering_ = 0;
  active_ = false;
}

}  // namespace soak
