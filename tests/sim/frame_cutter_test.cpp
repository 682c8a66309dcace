// How the simulator cuts the bytes it receives into requests, without a line:
// several frames in one read, a frame in pieces, damaged and stalled frames,
// functions of unknown length and a stream that never pauses.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/rtu_frame.h"
#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

using sim::detail::FrameCutter;
using sim::detail::FrameKind;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRead = WithCrc({1, 4, 0x00, 0x40, 0x00, 0x01});
const Bytes kWriteTarget = WithCrc({1, 16, 0x00, 0x2E, 0x00, 0x02, 4, 0x00, 0x00, 0x27, 0x10});
const Bytes kUnknown = WithCrc({1, 0x2B, 0x0E, 0x01, 0x00});

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Damaged(const Bytes& frame) {
  Bytes out(frame.begin(), frame.end() - 1);
  out.push_back(static_cast<std::uint8_t>(frame.back() ^ 0xFF));
  return out;
}

struct Cut {
  Bytes bytes;
  FrameKind kind;
  bool operator==(const Cut&) const = default;
};

// Feeds each chunk and takes the frames that are whole; a silence after the
// last chunk ends what is left.
std::vector<Cut> Feed(const std::vector<Bytes>& chunks, bool silenceAtEnd, std::size_t* pending = nullptr) {
  FrameCutter cutter;
  std::vector<Cut> out;
  for (const Bytes& chunk : chunks) {
    cutter.Append(chunk);
    while (auto frame = cutter.Next()) out.push_back({frame->bytes, frame->kind});
  }
  if (pending != nullptr) *pending = cutter.Pending();
  if (silenceAtEnd) {
    if (auto frame = cutter.EndBySilence()) out.push_back({frame->bytes, frame->kind});
    EXPECT_TRUE(cutter.Empty());
  }
  return out;
}

TEST(FrameCutter, CutsFramesByFunctionAndLength) {
  const Bytes stall(kRead.begin(), kRead.begin() + 5);
  const Bytes unknownStream(300, 0x00);  // slave 0, function 0, no pause
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
    bool silence;
    std::vector<Cut> frames;
  } cases[] = {
      {"two requests in one read", {Join({kRead, kWriteTarget})}, false,
       {{kRead, FrameKind::Good}, {kWriteTarget, FrameKind::Good}}},
      {"a request in two pieces",
       {Bytes(kWriteTarget.begin(), kWriteTarget.begin() + 7), Bytes(kWriteTarget.begin() + 7, kWriteTarget.end())},
       false, {{kWriteTarget, FrameKind::Good}}},
      {"a damaged request does not spoil the next", {Join({Damaged(kRead), kRead})}, false,
       {{Damaged(kRead), FrameKind::BadCrc}, {kRead, FrameKind::Good}}},
      {"a stalled request ends incomplete", {stall}, true, {{stall, FrameKind::Incomplete}}},
      {"an unknown function ends at the silence", {kUnknown}, true, {{kUnknown, FrameKind::Good}}},
      {"an unknown function with a damaged CRC", {Damaged(kUnknown)}, true, {{Damaged(kUnknown), FrameKind::BadCrc}}},
      {"a stream without a pause is dropped", {unknownStream}, false, {{unknownStream, FrameKind::Incomplete}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Feed(c.chunks, c.silence), c.frames) << c.name;
  }
}

TEST(FrameCutter, WaitsForTheLengthTheByteCountAnnounces) {
  // Function 16 announcing 200 data bytes: 209 bytes make the frame.
  Bytes head{1, 16, 0x00, 0x40, 0x00, 100, 200};
  std::size_t pending = 0;
  EXPECT_TRUE(Feed({head, Bytes(150, 0)}, false, &pending).empty());
  EXPECT_EQ(pending, 157u) << "nothing is cut before the announced end";
  const std::vector<Cut> frames = Feed({head, Bytes(202, 0), kRead}, false);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes.size(), 209u);
  EXPECT_EQ(frames[0].kind, FrameKind::BadCrc);
  EXPECT_EQ(frames[1], (Cut{kRead, FrameKind::Good})) << "the next request starts right after";
}

}  // namespace
}  // namespace simtest
