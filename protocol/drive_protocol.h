#pragma once
// Every drive operation, one Modbus RTU exchange each. Every operation takes the
// port handle and the slave address (0..255) and returns a Result of
// modbus_rtu.h; reads deliver through an out-parameter that is only touched as
// the result code says (kOk: the value, kWrongAnswer: 0, otherwise unchanged).
// An answer counts only when it is this request's own: its slave address and
// function code, a correct CRC, for a read the byte count asked for, for a
// function 6 write the echo of register and value, for a function 16 write the
// echo of start register and count. Anything else that comes, an exception
// answer included, gives kWrongAnswer (2, the code a damaged answer has always
// had): reads, writes and commands alike.
// Arguments that cannot be encoded (slave outside 0..255, a word outside
// 0..65535, a 32-bit value that is not a whole number in range, NaN, infinity)
// give kNoAnswer and send nothing: a wrapped or truncated byte would reach a
// drive as another order. They are checked before the handle, so a bad
// argument gives kNoAnswer even with handle 0.
//
// The drive has two register tables: 16-bit words (function 4 read, 6 write)
// and 32/64-bit quantities (function 3 read, 16 write). They are separate
// address spaces: 0x0046 is the homing speed in one and half of the actual
// speed in the other.

#include <cstdint>

#include "protocol/drive_scaling.h"
#include "protocol/modbus_rtu.h"

namespace protocol {

using serial::Handle;
using Slave = std::int16_t;

// Command words, written to word register 0x0000.
Result CommandEnable(Handle h, Slave s);          // 0x0000
Result CommandSaveParameters(Handle h, Slave s);  // 0x0001
Result CommandFree(Handle h, Slave s);            // 0x0004
Result CommandHold(Handle h, Slave s);            // 0x0008
Result CommandJogAway(Handle h, Slave s);         // 0x0010
Result CommandJogToward(Handle h, Slave s);       // 0x0020
Result CommandSetZero(Handle h, Slave s);         // 0x0100
Result CommandSeekAway(Handle h, Slave s);        // 0x0400
Result CommandSeekToward(Handle h, Slave s);      // 0x0800

// 16-bit word reads (function 4, one register), values 0..65535.
Result ReadStatusWord(Handle h, Slave s, std::int32_t& value);        // 0x0000
Result ReadErrorCode(Handle h, Slave s, std::int32_t& value);         // 0x0002
Result ReadControlWord(Handle h, Slave s, std::int32_t& value);       // 0x0008
Result ReadCurrentMax(Handle h, Slave s, std::int32_t& value);        // 0x0010
Result ReadCurrentMin(Handle h, Slave s, std::int32_t& value);        // 0x0011
Result ReadDriveCurrent(Handle h, Slave s, std::int32_t& value);      // 0x0012
Result ReadCurrentReduction(Handle h, Slave s, std::int32_t& value);  // 0x0013
// 0x0014; an answer whose CRC fails gives value 0 with kOk (any other wrong
// answer gives kWrongAnswer and 0, as for every read).
Result ReadReductionWait(Handle h, Slave s, std::int32_t& value);
Result ReadActualCurrent(Handle h, Slave s, std::int32_t& value);     // 0x0015
Result ReadInPositionTime(Handle h, Slave s, std::int32_t& value);    // 0x0034
Result ReadRunSpeed(Handle h, Slave s, std::int32_t& value);          // 0x0040
Result ReadStartSpeed(Handle h, Slave s, std::int32_t& value);        // 0x0041
Result ReadSpeedFactor(Handle h, Slave s, std::int32_t& value);       // 0x0043
Result ReadSpeedFilter(Handle h, Slave s, std::int32_t& value);       // 0x0044
Result ReadHomingSpeed(Handle h, Slave s, std::int32_t& value);       // 0x0046
Result ReadHomingFilter(Handle h, Slave s, std::int32_t& value);      // 0x0047
Result ReadIoPorts(Handle h, Slave s, std::int32_t& value);           // 0x0080
Result ReadCpuTemperature(Handle h, Slave s, std::int32_t& value);    // 0x0300

// 16-bit word writes (function 6), value 0..65535.
// 0x0008, sent low byte first: the data bytes are (value & 0xFF), (value >> 8).
Result WriteControlWord(Handle h, Slave s, std::int32_t value);
Result WriteDriveCurrent(Handle h, Slave s, std::int32_t value);      // 0x0012
Result WriteCurrentReduction(Handle h, Slave s, std::int32_t value);  // 0x0013
Result WriteReductionWait(Handle h, Slave s, std::int32_t value);     // 0x0014
Result WriteRunSpeed(Handle h, Slave s, std::int32_t value);          // 0x0040
Result WriteStartSpeed(Handle h, Slave s, std::int32_t value);        // 0x0041
Result WriteSpeedFilter(Handle h, Slave s, std::int32_t value);       // 0x0044
Result WriteHomingSpeed(Handle h, Slave s, std::int32_t value);       // 0x0046
Result WriteHomingFilter(Handle h, Slave s, std::int32_t value);      // 0x0047

// 32-bit reads (function 3, two registers).
Result ReadResolutionBase(Handle h, Slave s, double& value);       // 0x0028 unsigned
Result ReadPulseLength(Handle h, Slave s, double& value);          // 0x002A unsigned
Result ReadActualPosition(Handle h, Slave s, double& value);       // 0x002C signed
// 0x002E signed; discards pending traffic before sending instead of after its
// answer (after a wrong answer it clears the line as every exchange does).
Result ReadTargetPosition(Handle h, Slave s, double& value);
Result ReadDeviationAlarm(Handle h, Slave s, double& value);       // 0x0030 unsigned
Result ReadInPositionDeviation(Handle h, Slave s, double& value);  // 0x0032 unsigned
Result ReadPositionDeviation(Handle h, Slave s, double& value);    // 0x003C signed
Result ReadActualSpeed(Handle h, Slave s, double& value);          // 0x0045 signed
Result ReadInputBandwidth(Handle h, Slave s, double& value);       // 0x0090 unsigned
Result ReadTotalTime(Handle h, Slave s, double& value);            // 0x1006 unsigned, seconds

// Four-register reads (function 3, 13-byte answer), each taking its part.
Result ReadDeviceId(Handle h, Slave s, double& value);              // 0x0004: first two, unsigned
Result ReadResolutionFactor(Handle h, Slave s, std::int32_t& value); // 0x0050: first one
// 0x0084: the last two registers as one 32-bit bit field. A value of 2^31 or
// more is delivered as the same 32 bits (two's complement), so bit tests still hold.
Result ReadSensorConfig(Handle h, Slave s, std::int32_t& value);
Result ReadTotalTravel(Handle h, Slave s, std::uint64_t& value);    // 0x1008: unsigned 64-bit

// 32-bit writes (function 16, two registers), whole numbers.
Result WritePulseLength(Handle h, Slave s, double value);     // 0x002A, 0..4294967295
Result WriteInputBandwidth(Handle h, Slave s, double value);  // 0x0090, 0..4294967295
Result WriteTargetPosition(Handle h, Slave s, double value);  // 0x002E, -2^31..2^31-1
// 0x0084, four registers: 0 to 0x0084/0x0085, the value to 0x0086/0x0087.
Result WriteSensorConfig(Handle h, Slave s, double value);

}  // namespace protocol
