#pragma once
// One simulated drive: its registers, its stored-parameter shadow, its sensors
// and its motion. Not thread-safe; the simulator holds a lock around it. Every
// call takes the model time (seconds) and first brings the motion up to it.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/drive_registers.h"
#include "sim/drive_sim.h"
#include "sim/dynamics.h"
#include "sim/motion.h"
#include "sim/rtu_frame.h"

namespace sim::detail {

class Drive {
 public:
  // slave: the address, which picks the axis's load when the motion is dynamic.
  explicit Drive(Motion motion = Motion::kIdeal, int slave = 1);

  // Executes one request. exception 0: done, and words holds what a read
  // returns; otherwise the Modbus exception code and nothing was changed.
  struct Reply {
    std::uint8_t exception = 0;
    std::vector<std::uint16_t> words;
  };
  Reply Execute(const Pdu& pdu, double now);

  void SetLayout(const Layout& layout, double now);
  void SetSensorMode(Sensor sensor, SensorMode mode, double now);
  void SetPosition(std::int32_t position, double now);
  void SetKeepsOriginPolarityBit(bool keeps, double now);
  // One register of a table, as the factory would set it: a parameter is also
  // stored. Live registers: position, target and the totals take the value;
  // the others are computed and ignore it. Unknown registers are ignored.
  void SetRegister(Table table, std::uint16_t reg, std::uint16_t value, double now);
  void SetTotals(std::uint32_t seconds, std::uint64_t travel, double now);
  void Restart(double now);

  // A register as a read would return it; 0 for a register the drive lacks.
  std::uint16_t Register(Table table, std::uint16_t reg, double now);
  std::int32_t Position(double now);
  std::int32_t Target(double now);
  std::int64_t AxisPosition(double now);
  bool Moving(double now);
  bool MotorEnabled() const { return !free_; }
  bool SensorActive(Sensor sensor, double now);

 private:
  enum class Order { None, Jog, Seek, Move };

  static std::uint32_t Key(Table table, std::uint16_t reg);
  std::uint16_t Stored(Id id, int index = 0) const;
  std::uint32_t SensorField() const;
  bool NormallyClosed(Sensor sensor) const;
  ActiveSet Reading(Sensor sensor) const;
  bool ReadsActive(Sensor sensor) const;
  int OriginBit() const;
  std::uint16_t SpeedRaw() const;  // of the running order
  double UnitsPerSecond() const;
  bool Running() const;
  std::int32_t Reported(std::int64_t axis) const;
  std::array<std::uint16_t, 4> LiveWords(Id id) const;
  std::optional<std::uint16_t> Read(Table table, std::uint16_t reg) const;
  void SetLive(Id id, std::array<std::uint16_t, 4> words, double now);

  std::uint8_t Command(std::uint16_t word, double now);
  std::uint8_t WriteRegisters(Table table, std::uint16_t reg,
                              const std::vector<std::uint16_t>& values, double now);

  void Advance(double now);
  void StartOrder(Order order, int dir, double now);
  void StopOrder();
  // Recomputes the running order's stop point after anything it depends on
  // changed (speed registers, sensors, polarity, target).
  void Replan(double now, bool fresh);

  // The dynamic motion (sim/dynamics.h): the same orders, the motion through
  // AxisDynamics. Free, set zero, restart and SetPosition stop the axis where
  // it stands; a hold stops the command dead and the motor settles on it; an
  // enable that ends a JOG or a search lets it decelerate along its ramp.
  bool Dynamic() const { return motion_ == Motion::kDynamic; }
  double RawToUnitsPerSecond(std::uint16_t raw) const;
  DriveInputs Inputs() const;
  void AdvanceDynamic(double now);
  void ReplanDynamic();
  void PlaceDynamic(double now);  // the axis stops where it stands
  bool AtRest() const;  // ideal: no run under way
  bool InPosition() const;
  std::uint32_t DynamicCurrent() const;  // 0.01 A
  std::int32_t DynamicSpeedRaw() const;

  Motion motion_;
  AxisDynamics dynamics_;
  std::optional<std::int64_t> stopAt_;  // dynamic: where the running order must stop
  int stopDir_ = 0;
  double now_ = 0;                      // dynamic: the model time of the last look

  std::map<std::uint32_t, std::uint16_t> stored_;  // parameters and fixed values
  std::map<std::uint32_t, std::uint16_t> saved_;   // parameters as last stored
  Layout layout_;
  SensorMode modes_[3] = {SensorMode::Normal, SensorMode::Normal, SensorMode::Normal};
  bool keepsOriginBit_ = true;

  // The axis, in axis positions (the layout's coordinates). The drive reports
  // position - shift_; CommandSetZero changes shift_, never where the axis is.
  std::int64_t position_ = 0;
  std::int64_t shift_ = 0;
  std::int64_t target_ = 0;
  bool free_ = false;
  bool held_ = false;  // CommandHold seen; the next CommandEnable may start a move
  Order order_ = Order::None;
  int orderDir_ = 0;
  Run run_;
  double reachedAt_ = 0;       // when run_ reached position_
  double accountedUntil_ = 0;  // running time counted up to here
  double runSeconds_ = 0;
  std::uint64_t travel_ = 0;   // pulses: position units x pulse length
};

}  // namespace sim::detail
