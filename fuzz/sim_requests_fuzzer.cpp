// The simulator's request side: the tool's request frames parsed back into
// their fields, and a byte stream as the simulator's line receives it, cut
// into frames (sim/rtu_frame.h) and executed by one simulated drive.
//
// Input: 7 bytes for the request round trip (slave, register, count or value,
// shape), then chunks of the line stream, each [header][time step][bytes]:
// header bits 0-5 the chunk's length, bit 6 a silence after it, bit 7 "give a
// request at the chunk's start a correct CRC" (so the model sees requests of
// any content, not only the few that keep a CRC under mutation). The time step
// advances the model's clock by that many 10 ms.
//
// Checked: every received byte leaves in exactly one frame, in order; at most
// the longest frame stays pending; a frame called good has a correct CRC and
// one called bad has not (by a bitwise CRC of this file's own); a frame cut
// whole has the length its function gives (by a table of this file's own);
// the drive answers every good request with an answer or an exception code of
// Modbus, and its answers have the layout and length the tool reads.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "protocol/modbus_rtu.h"
#include "reference_crc.h"
#include "sim/drive_model.h"
#include "sim/drive_registers.h"
#include "sim/rtu_frame.h"

namespace {

using namespace sim::detail;

void Expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

// The longest frame whose length the first bytes fix: function 23 with 255 data bytes.
constexpr std::size_t kLongestFixedFrame = 13 + 255;

// The length of a Modbus RTU request by its function, stated apart from the
// cutter's RequestLength: the fixed part with the CRC, and where a byte count
// of data that follows it sits. nullopt while the bytes do not tell yet, or
// for a function of unknown layout.
std::optional<std::size_t> ReferenceLength(std::span<const std::uint8_t> bytes) {
  struct Layout {
    std::uint8_t function;
    std::size_t fixed;      // slave, function, fields, CRC
    std::size_t countAt;    // 0: no byte count
  };
  static const Layout kLayouts[] = {
      {1, 8, 0},  {2, 8, 0},   {3, 8, 0},   {4, 8, 0},  {5, 8, 0},  {6, 8, 0},
      {15, 9, 6}, {16, 9, 6},  {23, 13, 10},
  };
  if (bytes.size() < 2) return std::nullopt;
  for (const Layout& layout : kLayouts) {
    if (layout.function != bytes[1]) continue;
    if (layout.countAt == 0) return layout.fixed;
    if (bytes.size() <= layout.countAt) return std::nullopt;
    return layout.fixed + bytes[layout.countAt];
  }
  return std::nullopt;
}

void CheckRoundTrip(const std::uint8_t* b) {
  const std::uint8_t slave = b[0];
  const auto reg = static_cast<std::uint16_t>((b[1] << 8) | b[2]);
  const auto word = static_cast<std::uint16_t>((b[3] << 8) | b[4]);
  const protocol::Bytes4 value{b[1], b[3], b[4], b[5]};
  std::vector<std::uint8_t> frame;
  switch (b[6] % 4) {
    case 0: {
      const std::uint8_t function = (b[6] & 4) != 0 ? protocol::kReadHolding : protocol::kReadInput;
      const auto f = protocol::BuildReadRequest(slave, function, reg, word);
      frame.assign(f.begin(), f.end());
      break;
    }
    case 1: {
      const auto f = protocol::BuildWordWriteRequest(slave, reg, b[3], b[4]);
      frame.assign(f.begin(), f.end());
      break;
    }
    case 2: {
      const auto f = protocol::BuildLongWriteRequest(slave, reg, value);
      frame.assign(f.begin(), f.end());
      break;
    }
    default: {
      const auto f = protocol::BuildBlockWriteRequest(slave, reg, value);
      frame.assign(f.begin(), f.end());
      break;
    }
  }
  FrameCutter cutter;
  cutter.Append(frame);
  const std::optional<Frame> got = cutter.Next();
  Expect(got && got->kind == FrameKind::Good && got->bytes == frame && cutter.Empty(),
         "a request of the tool must come out whole and good");
  const Pdu pdu = ParseRequest(got->bytes);
  Expect(pdu.slave == slave && pdu.function == frame[1] && pdu.reg == reg, "slave, function, register");
  switch (b[6] % 4) {
    case 0: Expect(pdu.count == word && pdu.values.empty(), "read count"); break;
    case 1: Expect(pdu.count == 1 && pdu.values == std::vector<std::uint16_t>{word}, "word write"); break;
    case 2:
      Expect(pdu.count == 2 && pdu.byteCount == 4 &&
                 pdu.values == std::vector<std::uint16_t>{static_cast<std::uint16_t>((b[1] << 8) | b[3]),
                                                          static_cast<std::uint16_t>((b[4] << 8) | b[5])},
             "two-register write");
      break;
    default:
      Expect(pdu.count == 4 && pdu.byteCount == 8 &&
                 pdu.values == std::vector<std::uint16_t>{0, 0, static_cast<std::uint16_t>((b[1] << 8) | b[3]),
                                                          static_cast<std::uint16_t>((b[4] << 8) | b[5])},
             "four-register write");
      break;
  }
}

void Serve(Drive& drive, const Frame& frame, double now) {
  // Sound: at least a slave address before a CRC that holds.
  const bool sound = frame.bytes.size() >= 3 && fuzz_reference::CrcHolds(frame.bytes);
  if (frame.kind == FrameKind::Good) Expect(sound, "a good frame has a correct CRC");
  if (frame.kind == FrameKind::BadCrc) Expect(!sound, "a whole frame with a correct CRC is good");
  const std::optional<std::size_t> length = ReferenceLength(frame.bytes);
  // A function of unknown layout ends only with a silence, at any length.
  if (length && frame.kind != FrameKind::Incomplete) Expect(frame.bytes.size() == *length, "a whole frame has its length");
  if (length && frame.kind == FrameKind::Incomplete) Expect(frame.bytes.size() < *length, "a frame called incomplete is short");
  if (frame.kind != FrameKind::Good) return;

  const Pdu pdu = ParseRequest(frame.bytes);
  (void)Meaning(pdu);
  const Drive::Reply reply = drive.Execute(pdu, now);
  Expect(reply.exception <= kDeviceFailure, "an exception code of Modbus");
  if (reply.exception != 0) {
    Expect(reply.words.empty(), "an exception carries no data");
    const std::vector<std::uint8_t> answer = ExceptionAnswer(pdu.slave, pdu.function, reply.exception);
    Expect(answer.size() == 5 && fuzz_reference::CrcHolds(answer), "exception answer");
    return;
  }
  switch (pdu.function) {
    case 3:
    case 4: {
      Expect(pdu.count >= 1 && reply.words.size() == pdu.count, "a read returns count registers");
      const std::vector<std::uint8_t> answer = ReadAnswer(pdu.slave, pdu.function, reply.words);
      Expect(answer.size() == protocol::ReadAnswerLength(pdu.count) && answer[2] == 2 * pdu.count &&
                 fuzz_reference::CrcHolds(answer),
             "read answer layout");
      break;
    }
    case 6:
    case 16: {
      Expect(pdu.function == 6 || (pdu.values.size() == pdu.count && pdu.byteCount == 2 * pdu.count),
             "a write the drive took is well formed");
      const std::vector<std::uint8_t> answer =
          WriteAnswer(pdu.slave, pdu.function, pdu.reg, pdu.function == 6 ? pdu.values.at(0) : pdu.count);
      Expect(answer.size() == protocol::kWriteAnswerLength && fuzz_reference::CrcHolds(answer), "write answer");
      break;
    }
    default:
      Expect(false, "an unknown function must be refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  CheckRoundTrip(data);

  Drive drive;
  FrameCutter cutter;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> cut;
  double now = 0;
  auto take = [&](const Frame& frame) {
    cut.insert(cut.end(), frame.bytes.begin(), frame.bytes.end());
    Serve(drive, frame, now);
  };
  std::size_t at = 7;
  while (at + 2 <= size) {
    const std::uint8_t header = data[at];
    now += data[at + 1] * 0.01;
    at += 2;
    const std::size_t n = std::min<std::size_t>(header & 0x3F, size - at);
    std::vector<std::uint8_t> chunk(data + at, data + at + n);
    at += n;
    if ((header & 0x80) != 0) {
      const std::optional<std::size_t> length = ReferenceLength(chunk);
      if (length && *length > 2 && *length <= chunk.size()) fuzz_reference::PutCrc(chunk, *length - 2);
    }
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    cutter.Append(chunk);
    while (const std::optional<Frame> frame = cutter.Next()) take(*frame);
    Expect(cutter.Pending() < kLongestFixedFrame, "no more than a frame stays pending");
    if ((header & 0x40) != 0) {
      if (const std::optional<Frame> frame = cutter.EndBySilence()) take(*frame);
      Expect(cutter.Empty(), "a silence ends what is pending");
    }
    // What the window's polling looks at between requests.
    (void)drive.Position(now);
    (void)drive.Target(now);
    (void)drive.Moving(now);
    (void)drive.SensorActive(sim::Sensor::Origin, now);
  }
  if (const std::optional<Frame> frame = cutter.EndBySilence()) take(*frame);
  Expect(cut == sent, "every byte leaves in exactly one frame, in order");
  return 0;
}
