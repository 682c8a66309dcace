/*
 * Turns the byte stream that reaches a slave into requests and builds the answers to them.
 * FrameCutter gathers bytes through Append; Next asks RequestLength how far the front request
 * reaches, cuts it off and checks its CRC, and EndBySilence takes what is left. ParseRequest
 * splits a cut frame into fields. Drain Next before calling EndBySilence, which labels a
 * fixed-length frame Incomplete without checking whether it is whole.
 */
#include "sim/rtu_frame.h"

#include "protocol/modbus_rtu.h"

namespace sim::detail {
namespace {

constexpr std::size_t kLongestFrame = 256;  // the longest RTU frame

// High byte first: 0x01, 0x2C gives 300. The caller must make sure that at + 1 lies inside b,
// which ParseRequest does by testing body.
std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void PushWord(std::vector<std::uint8_t>& out, std::uint16_t w) {
  out.push_back(static_cast<std::uint8_t>(w >> 8));
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
  const std::size_t n = frame.size();
  frame.resize(n + 2);
  protocol::AppendCrc(frame, n);
  return frame;
}

}  // namespace

std::ptrdiff_t RequestLength(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return 0;
  switch (bytes[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      return 8;  // address, function, two 16-bit fields, CRC
    case 15: case 16:  // address, function, start, count, byte count, data, CRC
      // The byte count sits at index 6, so seven bytes must be there first. A write of two
      // registers has byte count 4 and is 9 + 4 = 13 bytes long.
      return bytes.size() < 7 ? 0 : 9 + static_cast<std::ptrdiff_t>(bytes[6]);
    case 23:  // read start and count, write start and count, byte count, data, CRC
      return bytes.size() < 11 ? 0 : 13 + static_cast<std::ptrdiff_t>(bytes[10]);
    default:
      return -1;
  }
}

Pdu ParseRequest(std::span<const std::uint8_t> frame) {
  Pdu pdu;
  if (frame.size() >= 1) pdu.slave = frame[0];
  if (frame.size() >= 2) pdu.function = frame[1];
  const std::size_t body = frame.size() >= 2 ? frame.size() - 2 : 0;  // without CRC
  switch (pdu.function) {
    case 3: case 4:
      if (body >= 6) {
        pdu.reg = Word(frame, 2);
        pdu.count = Word(frame, 4);
      }
      break;
    case 6:
      if (body >= 6) {
        pdu.reg = Word(frame, 2);
        pdu.count = 1;
        pdu.values.push_back(Word(frame, 4));
      }
      break;
    case 16:
      if (body >= 7) {
        pdu.reg = Word(frame, 2);
        pdu.count = Word(frame, 4);
        pdu.byteCount = frame[6];
        // Stops at the CRC or at the byte count, whichever comes first, and takes whole words
        // only. With byte count 4, body is 11 and at takes 7 and 9.
        for (std::size_t at = 7; at + 1 < body && at < 7u + pdu.byteCount; at += 2)
          pdu.values.push_back(Word(frame, at));
      }
      break;
    default:
      break;
  }
  return pdu;
}

void FrameCutter::Append(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameCutter::Next() {
  if (buffer_.empty()) return std::nullopt;
  const std::ptrdiff_t length = RequestLength(buffer_);
  if (length < 0 && buffer_.size() > kLongestFrame) {
    // A stream without a pause is no request: drop it rather than grow.
    Frame junk{std::move(buffer_), FrameKind::Incomplete};
    buffer_.clear();
    return junk;
  }
  if (length <= 0 || buffer_.size() < static_cast<std::size_t>(length)) return std::nullopt;
  // BadCrc until the check passes. The bytes leave the buffer either way, so the next request is
  // cut right behind them.
  Frame frame{{buffer_.begin(), buffer_.begin() + length}, FrameKind::BadCrc};
  buffer_.erase(buffer_.begin(), buffer_.begin() + length);
  if (protocol::CheckCrc(frame.bytes)) frame.kind = FrameKind::Good;
  return frame;
}

std::optional<Frame> FrameCutter::EndBySilence() {
  if (buffer_.empty()) return std::nullopt;
  Frame frame{std::move(buffer_), FrameKind::Incomplete};
  // A moved-from vector has no promised content, so clear makes it empty for the next frame.
  buffer_.clear();
  // Only silence can end a frame of unknown length, so the CRC decides here; any other remainder
  // stays Incomplete.
  if (RequestLength(frame.bytes) < 0)
    frame.kind = protocol::CheckCrc(frame.bytes) ? FrameKind::Good : FrameKind::BadCrc;
  return frame;
}

std::vector<std::uint8_t> ReadAnswer(std::uint8_t slave, std::uint8_t function,
                                     std::span<const std::uint16_t> words) {
  std::vector<std::uint8_t> out{slave, function, static_cast<std::uint8_t>(2 * words.size())};
  for (const std::uint16_t w : words) PushWord(out, w);
  return WithCrc(std::move(out));
}

std::vector<std::uint8_t> WriteAnswer(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                                      std::uint16_t word) {
  std::vector<std::uint8_t> out{slave, function};
  PushWord(out, reg);
  PushWord(out, word);
  return WithCrc(std::move(out));
}

std::vector<std::uint8_t> ExceptionAnswer(std::uint8_t slave, std::uint8_t function,
                                          std::uint8_t code) {
  // The top bit marks a refusal: function 3 comes back as 0x83.
  return WithCrc({slave, static_cast<std::uint8_t>(function | 0x80), code});
}

}  // namespace sim::detail
