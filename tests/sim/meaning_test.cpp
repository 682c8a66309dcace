// The request log's meanings: the tool's operation names with the value a
// write carries, and a plain description of anything else.

#include <gtest/gtest.h>

#include "sim/drive_registers.h"
#include "sim/rtu_frame.h"

namespace simtest {
namespace {

using sim::detail::Pdu;

// Passes decoded requests straight to Meaning, with no simulator, line or CRC involved, and
// compares the text that the log would show. The rows cover named reads and writes, and requests
// that match no name and fall back to function, register and numbers.
TEST(Meaning, NamesEveryRequestUnambiguously) {
  struct Case {
    // Address, function, register, register count, data byte count and the written words; the byte
    // count is filled in only for function 16.
    Pdu pdu;
    const char* meaning;
  };
  // Register 0x0000 is named by function and value: function 4 reads the status word, function 6
  // gives a command, and an unknown command such as 0x1234 is printed as plain 4660. Long values
  // join high word first, and the sign depends on the register: 0xFFFF 0xFC18 is -1000 for the
  // target, while 0xFFFF 0xFFFF is 4294967295 for the bandwidth. In the four-word sensor write,
  // 0x0008 is the high half of the last pair, giving 8 x 65536 = 524288.
  const Case cases[] = {
      {{1, 4, 0x0080, 1, 0, {}}, "ReadIoPorts"},
      {{1, 4, 0x0000, 1, 0, {}}, "ReadStatusWord"},
      {{1, 4, 0x0046, 1, 0, {}}, "ReadHomingSpeed"},
      {{1, 3, 0x0045, 2, 0, {}}, "ReadActualSpeed"},
      {{1, 3, 0x0004, 4, 0, {}}, "ReadDeviceId"},
      {{1, 3, 0x0050, 4, 0, {}}, "ReadResolutionFactor"},
      {{1, 3, 0x0084, 4, 0, {}}, "ReadSensorConfig"},
      {{1, 3, 0x1008, 4, 0, {}}, "ReadTotalTravel"},
      {{1, 3, 0x002D, 1, 0, {}}, "Read3 0x002D x1"},
      {{1, 4, 0x0010, 3, 0, {}}, "Read4 0x0010 x3"},
      {{1, 6, 0x0000, 1, 0, {0x0000}}, "CommandEnable"},
      {{1, 6, 0x0000, 1, 0, {0x0001}}, "CommandSaveParameters"},
      {{1, 6, 0x0000, 1, 0, {0x0004}}, "CommandFree"},
      {{1, 6, 0x0000, 1, 0, {0x0008}}, "CommandHold"},
      {{1, 6, 0x0000, 1, 0, {0x0010}}, "CommandJogAway"},
      {{1, 6, 0x0000, 1, 0, {0x0020}}, "CommandJogToward"},
      {{1, 6, 0x0000, 1, 0, {0x0100}}, "CommandSetZero"},
      {{1, 6, 0x0000, 1, 0, {0x0400}}, "CommandSeekAway"},
      {{1, 6, 0x0000, 1, 0, {0x0800}}, "CommandSeekToward"},
      {{1, 6, 0x0000, 1, 0, {0x1234}}, "Write6 0x0000 4660"},
      {{1, 6, 0x0040, 1, 0, {3840}}, "WriteRunSpeed 3840"},
      {{1, 6, 0x0047, 1, 0, {12}}, "WriteHomingFilter 12"},
      {{1, 6, 0x0008, 1, 0, {0x2008}}, "WriteControlWord 8200"},
      {{1, 6, 0x0002, 1, 0, {7}}, "Write6 0x0002 7"},
      {{1, 16, 0x002E, 2, 4, {0xFFFF, 0xFC18}}, "WriteTargetPosition -1000"},
      {{1, 16, 0x002E, 2, 4, {0x7FFF, 0xFFFF}}, "WriteTargetPosition 2147483647"},
      {{1, 16, 0x002A, 2, 4, {0x0001, 0x0000}}, "WritePulseLength 65536"},
      {{1, 16, 0x0090, 2, 4, {0xFFFF, 0xFFFF}}, "WriteInputBandwidth 4294967295"},
      {{1, 16, 0x0084, 4, 8, {0, 0, 0x0008, 0}}, "WriteSensorConfig 524288"},
      {{1, 16, 0x002F, 1, 2, {5}}, "Write16 0x002F x1 5"},
      {{1, 43, 0, 0, 0, {}}, "Function 43"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::detail::Meaning(c.pdu), c.meaning);
}

}  // namespace
}  // namespace simtest
