#pragma once
// The simulated drive's register map: every quantity, which table holds it,
// where, whether it is a stored parameter, a fixed value or computed by the
// model, its factory value, and the names the tool's operations give it. The
// request log's meanings are built from this one table.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/rtu_frame.h"

namespace sim::detail {

enum class Table { Word, Long };  // function 4 / 6, function 3 / 16

enum class Kind {
  Parameter,  // writable, stored by CommandSaveParameters, reloaded at restart
  Fixed,      // read-only; the test API may change it
  Live,       // computed by the model
};

// How a write's value is shown in the log.
enum class Encoding { Word, Unsigned32, Signed32, LastTwoOfFour };

enum class Id {
  StatusWord, ErrorCode, ControlWord, CurrentMax, CurrentMin, DriveCurrent,
  CurrentReduction, ReductionWait, ActualCurrent, InPositionTime, RunSpeed,
  StartSpeed, SpeedFactor, SpeedFilter, HomingSpeed, HomingFilter, IoPorts,
  CpuTemperature,
  DeviceId, ResolutionBase, PulseLength, ActualPosition, TargetPosition,
  DeviationAlarm, InPositionDeviation, PositionDeviation, ActualSpeed,
  ResolutionFactor, SensorConfig, InputBandwidth, TotalTime, TotalTravel,
};

struct Quantity {
  Id id;
  Table table;
  std::uint16_t first;
  std::uint16_t count;  // registers: 1 in the word table, 2 or 4 in the long one
  Kind kind;
  bool writable;
  Encoding encoding;
  const char* name;                     // the operations are "Read" + name, "Write" + name
  std::array<std::uint16_t, 4> factory;  // register values, first register first
};

std::span<const Quantity> Quantities();
const Quantity& QuantityOf(Id id);
// The quantity that holds register reg of a table, or nullptr.
const Quantity* FindQuantity(Table table, std::uint16_t reg);

// Command words written to word register 0x0000.
inline constexpr std::uint16_t kCommandEnable = 0x0000;
inline constexpr std::uint16_t kCommandSaveParameters = 0x0001;
inline constexpr std::uint16_t kCommandFree = 0x0004;
inline constexpr std::uint16_t kCommandHold = 0x0008;
inline constexpr std::uint16_t kCommandJogAway = 0x0010;
inline constexpr std::uint16_t kCommandJogToward = 0x0020;
inline constexpr std::uint16_t kCommandSetZero = 0x0100;
inline constexpr std::uint16_t kCommandSeekAway = 0x0400;
inline constexpr std::uint16_t kCommandSeekToward = 0x0800;
// "Command" + name of a known command word, or nullptr.
const char* CommandName(std::uint16_t word);

// What a request means to the drive, in the tool's operation names (format in
// sim/README.md), e.g. "ReadIoPorts", "CommandHold", "WriteTargetPosition -1000".
std::string Meaning(const Pdu& pdu);

}  // namespace sim::detail
