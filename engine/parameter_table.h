#pragma once
// Every drive parameter that the window shows in a box of its own, with its
// facts in one place: its register (the protocol's read and write), width,
// its place among the handshake's reads, scaling, the range check of an
// edit, the keys its box takes, the unit and the number format. The
// handshake, its display, the save, the range checks and the unsaved marks
// all go by this table; the window maps each id to its box, unit label and
// caption in a table of its own. The reads that fill no box of their own
// (identification, resolution, current limits, status and control word) and
// the figures the engine shares with its threads stay with the handshake.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/drive_protocol.h"

namespace engine {

// In the save's order: the parameters a save writes come first, in the order
// of its writes.
enum class ParameterId {
  kInputBandwidth,
  kCurrentReduction,
  kReductionWait,
  kDriveCurrent,
  kRunSpeed,
  kHomingSpeed,
  kStartSpeed,
  kSpeedFilter,
  kHomingFilter,
  kPulseLength,
  kPulsesPerRev,
  kStepsPerRev,
  kDeviationAlarm,
  kInPositionDeviation,
  kInPositionTime,
  kCpuTemperature,
};
inline constexpr std::size_t kParameterCount = 16;

// The register's width; kFigure: a figure formed from other registers.
enum class Width { kWord, kLong, kFigure };

// How the box's figure comes from the register.
enum class Scaling {
  kNone,
  kCentiamps,      // 0.01 A in the drive, A in the box
  kSpeed,          // raw speed units in the drive, rpm in the box
  kWholeSpeed,     // as kSpeed, the rpm rounded to a whole number
  kPulsesPerRev,   // resolution base x resolution factor
  kStepsPerRev,    // pulses per revolution / pulse length
  kSensorCelsius,  // as read, shown only within the sensor's range
};

// What an open communication lets the operator type into the box.
enum class KeyGroup { kReadOnly, kDecimal, kWhole };

enum class CheckKind {
  kNone,         // never checked
  kWhole16,      // a 16-bit whole number within [low, high]
  kWhole32,      // a 32-bit whole number within [low, high]
  kCurrent,      // within the drive's own current limits
  kRunSpeed,     // rpm whose raw value the run and homing speed limits bound
  kStartSpeed,   // likewise, the start speed's limit
  kWholePulses,  // a whole number from low to high x the pulses per revolution
  kPulses,       // a number from low to high x the pulses per revolution
};

struct RangeCheck {
  CheckKind kind = CheckKind::kNone;
  double low = 0;
  double high = 0;          // for the pulse bounds: the factor of the pulses per revolution
  const char* suffix = "";  // of the pulse bounds' maximum line, after the pulses as shown
};

// What a save makes of the box's text.
enum class SaveConversion {
  kNone,       // not saved
  kWhole,      // a whole number (rounded) from 0
  kWord,       // a whole number (rounded) within 0..65535
  kCentiamps,  // A to 0.01 A, within 0..65535
  kSpeed,      // rpm to raw units, within 0..65535
  kExactLong,  // a whole number as typed, within 0..4294967295
};

enum class Format { kGrouped, kPlain, kAmps };

// Which stage of the handshake reads the parameter and shows it.
enum class HandshakeShows { kScalings, kParameters };

using WordRead = protocol::Result (*)(serial::Handle, protocol::Slave, std::int32_t&);
using LongRead = protocol::Result (*)(serial::Handle, protocol::Slave, double&);
using WordWrite = protocol::Result (*)(serial::Handle, protocol::Slave, std::int32_t);
using LongWrite = protocol::Result (*)(serial::Handle, protocol::Slave, double);

// The parameter's read in the handshake. The reads of a stage follow the
// table's reads of that stage in `order`; a required read that fails for good
// ends the handshake with its number (counted on from the reads before it)
// and resets the shared value that must not keep an earlier drive's figure.
// A read that may fail leaves its box as it was.
struct HandshakeRead {
  int order = 0;  // 0: not read (a figure formed from other registers)
  bool required = true;
  void (*reset)() = nullptr;
};

struct Parameter {
  ParameterId id;
  // What the window calls it: its box's caption without the colon.
  const char* name = "";
  HandshakeShows stage;
  Width width;
  WordRead readWord = nullptr;  // the register's read, by width; none for a figure
  LongRead readLong = nullptr;
  HandshakeRead read{};
  WordWrite writeWord = nullptr;  // the save's write, by width; none: never written
  LongWrite writeLong = nullptr;
  Scaling scaling = Scaling::kNone;
  KeyGroup keys = KeyGroup::kReadOnly;
  RangeCheck check{};
  SaveConversion save = SaveConversion::kNone;
  Format format = Format::kPlain;
  // The unit the box's figure is in ("" where the drive gives none). The
  // form's label beside a box is not always this unit: the positioning
  // limits carry a marker there instead.
  const char* unit = "";
};

// True when entry i of a table by parameter (this one, or the window's of its
// boxes) is the parameter with id i.
template <typename Entry, std::size_t N>
constexpr bool IndexedById(const std::array<Entry, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].id) != i) return false;
  }
  return true;
}

// A figure of the parameter as its box shows it (the table's format).
std::string FormattedFigure(Format format, double value);

// The table, indexed by ParameterId.
const std::array<Parameter, kParameterCount>& Parameters();
const Parameter& ParameterOf(ParameterId id);

}  // namespace engine
