#pragma once
// The test's side of a serial line, shared by the protocol and simulator
// suites: frames with their CRC, and bounded reads from a raw descriptor.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/modbus_rtu.h"

namespace testing_support {

// The given bytes with their CRC appended.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> message) {
  const std::size_t n = message.size();
  message.resize(n + 2);
  protocol::AppendCrc(message, n);
  return message;
}

// Up to n bytes from fd, waiting at most `limit` for them all.
inline std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t n, std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || (p.revents & POLLIN) == 0) break;
    std::uint8_t buf[256];
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

}  // namespace testing_support
