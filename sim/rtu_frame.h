#pragma once
// The slave's side of Modbus RTU framing: how long a request is, judged from
// its first bytes, and the answers it gets. Pure byte work; the CRC comes from
// protocol/modbus_rtu.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::detail {

inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalDataAddress = 2;
inline constexpr std::uint8_t kIllegalDataValue = 3;
inline constexpr std::uint8_t kDeviceFailure = 4;

// Length of the request at the start of bytes, CRC included:
//   > 0  the whole frame is this long (it may not all be there yet);
//   0    too few bytes to tell yet;
//   -1   a function whose length the code does not know: the frame ends at
//        the first silence on the line.
std::ptrdiff_t RequestLength(std::span<const std::uint8_t> bytes);

// A request that passed its CRC, split into its fields. Functions 3 and 4
// carry reg and count; 6 carries reg and one value; 16 carries reg, count and
// the values. Any other function keeps only slave and function.
struct Pdu {
  std::uint8_t slave = 0;
  std::uint8_t function = 0;
  std::uint16_t reg = 0;
  std::uint16_t count = 0;
  std::uint8_t byteCount = 0;         // function 16 only
  std::vector<std::uint16_t> values;  // written registers
};
Pdu ParseRequest(std::span<const std::uint8_t> frame);  // frame includes its CRC

enum class FrameKind {
  Good,        // whole frame, CRC correct
  BadCrc,      // whole frame, CRC wrong: never answered
  Incomplete,  // a frame that stalled before its end: discarded
};

struct Frame {
  std::vector<std::uint8_t> bytes;
  FrameKind kind = FrameKind::Incomplete;
};

// Cuts the bytes a slave receives into requests. Bytes go in as they arrive;
// Next hands out each whole frame at the front, and EndBySilence whatever is
// left once the line has fallen silent. Every byte leaves in exactly one frame,
// in order, and no more than the longest frame stays pending.
class FrameCutter {
 public:
  void Append(std::span<const std::uint8_t> bytes);
  bool Empty() const { return buffer_.empty(); }
  std::size_t Pending() const { return buffer_.size(); }
  std::optional<Frame> Next();
  // The rest as one frame: complete when its function has no fixed length
  // (so the silence ended it), incomplete otherwise. nullopt when empty.
  std::optional<Frame> EndBySilence();

 private:
  std::vector<std::uint8_t> buffer_;
};

// Answers, CRC appended.
std::vector<std::uint8_t> ReadAnswer(std::uint8_t slave, std::uint8_t function,
                                     std::span<const std::uint16_t> words);
// Function 6 echoes register and value; function 16 gives register and count.
std::vector<std::uint8_t> WriteAnswer(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                                      std::uint16_t word);
std::vector<std::uint8_t> ExceptionAnswer(std::uint8_t slave, std::uint8_t function,
                                          std::uint8_t code);

}  // namespace sim::detail
