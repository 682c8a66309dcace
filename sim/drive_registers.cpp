/*
 * Keeps the drive's register map as one constant table and turns requests into log text from it.
 * Meaning picks the register table from the function code, looks for a quantity that the request
 * covers exactly, and formats a written value by that quantity's encoding. Whatever finds no such
 * row falls through to a raw form with address and numbers. Nothing here changes at run time, so
 * calls need no order, and the returned pointers, references and span stay valid for the whole
 * program.
 */
#include "sim/drive_registers.h"

#include <cstdio>

namespace sim::detail {
namespace {

constexpr std::array<std::uint16_t, 4> W(std::uint16_t v) { return {v, 0, 0, 0}; }
// A 32-bit value as its two registers, most significant first.
constexpr std::array<std::uint16_t, 4> L(std::uint32_t v) {
  // L(13240501) gives {202, 2229, 0, 0}, since 202 x 65536 + 2229 = 13240501. The last two places
  // only fill the array.
  return {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v & 0xFFFF), 0, 0};
}

using enum Id;
using enum Kind;
using enum Encoding;
// Table gets these aliases instead of a using enum because its Word would clash with Encoding's
// Word.
constexpr Table kW = Table::Word;
constexpr Table kL = Table::Long;

// Factory values: pulses per revolution 38400 x 100 = 3840000 and pulse length
// 200 give 19200 steps per revolution; with speed factor 1 one raw speed unit
// is 1/64 rpm, so the run speed 7680 is 120 rpm, the homing speed 5760 is 90
// rpm and the start speed 128 is 2 rpm, all inside the tool's range checks
// (run and homing up to 9600, start up to 192 at this resolution). The
// identification's second digit 3 makes the tool read the origin on bit 3.
constexpr Quantity kQuantities[] = {
    {StatusWord, kW, 0x0000, 1, Live, false, Word, "StatusWord", W(0)},
    {ErrorCode, kW, 0x0002, 1, Fixed, false, Word, "ErrorCode", W(0)},
    {ControlWord, kW, 0x0008, 1, Parameter, true, Word, "ControlWord", W(0x0008)},
    {CurrentMax, kW, 0x0010, 1, Fixed, false, Word, "CurrentMax", W(600)},
    {CurrentMin, kW, 0x0011, 1, Fixed, false, Word, "CurrentMin", W(50)},
    {DriveCurrent, kW, 0x0012, 1, Parameter, true, Word, "DriveCurrent", W(300)},
    {CurrentReduction, kW, 0x0013, 1, Parameter, true, Word, "CurrentReduction", W(50)},
    {ReductionWait, kW, 0x0014, 1, Parameter, true, Word, "ReductionWait", W(500)},
    {ActualCurrent, kW, 0x0015, 1, Live, false, Word, "ActualCurrent", W(0)},
    {InPositionTime, kW, 0x0034, 1, Fixed, false, Word, "InPositionTime", W(20)},
    {RunSpeed, kW, 0x0040, 1, Parameter, true, Word, "RunSpeed", W(7680)},
    {StartSpeed, kW, 0x0041, 1, Parameter, true, Word, "StartSpeed", W(128)},
    {SpeedFactor, kW, 0x0043, 1, Fixed, false, Word, "SpeedFactor", W(1)},
    {SpeedFilter, kW, 0x0044, 1, Parameter, true, Word, "SpeedFilter", W(10)},
    {HomingSpeed, kW, 0x0046, 1, Parameter, true, Word, "HomingSpeed", W(5760)},
    {HomingFilter, kW, 0x0047, 1, Parameter, true, Word, "HomingFilter", W(5)},
    {IoPorts, kW, 0x0080, 1, Live, false, Word, "IoPorts", W(0)},
    {CpuTemperature, kW, 0x0300, 1, Fixed, false, Word, "CpuTemperature", W(35)},

    {DeviceId, kL, 0x0004, 4, Fixed, false, Unsigned32, "DeviceId", L(13240501)},
    {ResolutionBase, kL, 0x0028, 2, Fixed, false, Unsigned32, "ResolutionBase", L(38400)},
    {PulseLength, kL, 0x002A, 2, Parameter, true, Unsigned32, "PulseLength", L(200)},
    {ActualPosition, kL, 0x002C, 2, Live, false, Signed32, "ActualPosition", L(0)},
    {TargetPosition, kL, 0x002E, 2, Live, true, Signed32, "TargetPosition", L(0)},
    {DeviationAlarm, kL, 0x0030, 2, Fixed, false, Unsigned32, "DeviationAlarm", L(38400)},
    {InPositionDeviation, kL, 0x0032, 2, Fixed, false, Unsigned32, "InPositionDeviation", L(10)},
    {PositionDeviation, kL, 0x003C, 2, Fixed, false, Signed32, "PositionDeviation", L(0)},
    {ActualSpeed, kL, 0x0045, 2, Live, false, Signed32, "ActualSpeed", L(0)},
    {ResolutionFactor, kL, 0x0050, 4, Fixed, false, Word, "ResolutionFactor", W(100)},
    {SensorConfig, kL, 0x0084, 4, Parameter, true, LastTwoOfFour, "SensorConfig", L(0)},
    {InputBandwidth, kL, 0x0090, 2, Parameter, true, Unsigned32, "InputBandwidth", L(500)},
    {TotalTime, kL, 0x1006, 2, Live, false, Unsigned32, "TotalTime", L(0)},
    {TotalTravel, kL, 0x1008, 4, Live, false, Unsigned32, "TotalTravel", L(0)},
};

struct CommandEntry {
  std::uint16_t word;
  const char* name;
};
// A command word without a row here has no name, so the log shows it raw: word 2 becomes "Write6
// 0x0000 2".
constexpr CommandEntry kCommands[] = {
    {kCommandEnable, "CommandEnable"},       {kCommandSaveParameters, "CommandSaveParameters"},
    {kCommandFree, "CommandFree"},           {kCommandHold, "CommandHold"},
    {kCommandJogAway, "CommandJogAway"},     {kCommandJogToward, "CommandJogToward"},
    {kCommandSetZero, "CommandSetZero"},     {kCommandSeekAway, "CommandSeekAway"},
    {kCommandSeekToward, "CommandSeekToward"},
};

// The quantity that a request addresses exactly (its first register and its
// whole length), as the tool's own operations do.
const Quantity* Exactly(Table table, std::uint16_t reg, std::uint16_t count) {
  const Quantity* q = FindQuantity(table, reg);
  // FindQuantity also matches a register in the middle of a quantity, so both ends are checked
  // here. Long register 0x002D lies inside ActualPosition, yet a read of it alone is no
  // ReadActualPosition.
  return q != nullptr && q->first == reg && q->count == count ? q : nullptr;
}

std::string Hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// Precondition: v holds at least the registers that the encoding indexes, which is one for Word,
// two for the 32-bit forms and four for LastTwoOfFour.
std::string WrittenValue(const Quantity& q, const std::vector<std::uint16_t>& v) {
  switch (q.encoding) {
    case Word:
      return std::to_string(v[0]);
    case Unsigned32:
      // Widened before the shift: a plain v[0] would promote to int, and values from 0x80000000 up
      // would print as negative.
      return std::to_string((std::uint32_t{v[0]} << 16) | v[1]);
    case Signed32:
      // Registers 65535 and 64536 combine to 4294966296, which the cast turns into -1000.
      return std::to_string(static_cast<std::int32_t>((std::uint32_t{v[0]} << 16) | v[1]));
    case LastTwoOfFour:
      // The first two registers are left out of the text: {0, 0, 8, 0} prints 524288, which is bit
      // 19 alone.
      return std::to_string((std::uint32_t{v[2]} << 16) | v[3]);
  }
  return {};
}

std::string Generic(const Pdu& pdu) {
  std::string text;
  switch (pdu.function) {
    case 3: case 4:
      return "Read" + std::to_string(pdu.function) + " " + Hex4(pdu.reg) + " x" +
             std::to_string(pdu.count);
    case 6:
      return "Write6 " + Hex4(pdu.reg) + " " + std::to_string(pdu.values.empty() ? 0 : pdu.values[0]);
    case 16:
      // The count is printed as requested and the values as received, so a mismatch between them
      // shows in the log.
      text = "Write16 " + Hex4(pdu.reg) + " x" + std::to_string(pdu.count);
      for (const std::uint16_t v : pdu.values) text += " " + std::to_string(v);
      return text;
    default:
      return "Function " + std::to_string(pdu.function);
  }
}

}  // namespace

std::span<const Quantity> Quantities() { return kQuantities; }

// A new Id needs a row in kQuantities; without one this would quietly return the StatusWord row.
const Quantity& QuantityOf(Id id) {
  for (const Quantity& q : kQuantities)
    if (q.id == id) return q;
  return kQuantities[0];  // unreachable: every Id has its row
}

// The table must match as well as the address, because the two number their registers
// independently: 0x0046 is HomingSpeed in the word table and the second half of ActualSpeed in the
// long one. Ranges within one table must not overlap, as the first match wins. The end of a range
// is computed as int, so it can't wrap.
const Quantity* FindQuantity(Table table, std::uint16_t reg) {
  for (const Quantity& q : kQuantities)
    if (q.table == table && reg >= q.first && reg < q.first + q.count) return &q;
  return nullptr;
}

// Matches the whole word, not single bits: 0x0030 is neither jog command. Zero is a real command,
// CommandEnable, so nullptr alone means unknown.
const char* CommandName(std::uint16_t word) {
  for (const CommandEntry& c : kCommands)
    if (c.word == word) return c.name;
  return nullptr;
}

std::string Meaning(const Pdu& pdu) {
  const Table table = pdu.function == 3 || pdu.function == 16 ? Table::Long : Table::Word;
  switch (pdu.function) {
    case 3: case 4:
      if (const Quantity* q = Exactly(table, pdu.reg, pdu.count)) return std::string("Read") + q->name;
      break;
    case 6:
      // Word register 0 reads as StatusWord but takes commands when written, so it is handled
      // before the table lookup. An unknown command breaks out to the raw form.
      if (pdu.reg == 0x0000 && !pdu.values.empty()) {
        if (const char* name = CommandName(pdu.values[0])) return name;
        break;
      }
      // Writes to read-only quantities keep the raw form: 5 sent to CurrentMax is logged as
      // "Write6 0x0010 5".
      if (const Quantity* q = Exactly(table, pdu.reg, 1); q != nullptr && q->writable)
        return std::string("Write") + q->name + " " + WrittenValue(*q, pdu.values);
      break;
    case 16:
      // The number of values is compared too, since the request's count alone doesn't prove that
      // WrittenValue has enough registers to index.
      if (const Quantity* q = Exactly(table, pdu.reg, pdu.count);
          q != nullptr && q->writable && pdu.values.size() == q->count)
        return std::string("Write") + q->name + " " + WrittenValue(*q, pdu.values);
      break;
    default:
      break;
  }
  return Generic(pdu);
}

}  // namespace sim::detail
