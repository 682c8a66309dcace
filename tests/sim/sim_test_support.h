#pragma once
// Shared pieces of the simulator tests: a private temporary port folder, a
// started simulator in it, a raw descriptor on its line, and bounded waits.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/modbus_rtu.h"
#include "serial/com_ports.h"
#include "sim/drive_sim.h"
#include "tests/support/pty_io.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace simtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::WaitUntil;
using testing_support::WithCrc;

// A folder made by mkdtemp (0700), removed with everything in it at the end.
using TempFolder = testing_support::TempFolder;

// A simulator started in its own port folder, which is also the serial
// module's folder while the object lives (so that the tool finds COMn).
class StartedSim {
 public:
  explicit StartedSim(sim::Options options = {}) : sim_(WithFolder(std::move(options), folder_.path())) {
    serial::SetPortFolder(folder_.path());
    ok_ = sim_.Start(&error_);
  }
  ~StartedSim() {
    sim_.Stop();
    serial::SetPortFolder("");
  }
  ::testing::AssertionResult Ready() const {
    if (ok_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "simulator did not start: " << error_;
  }
  sim::Simulator& operator*() { return sim_; }
  sim::Simulator* operator->() { return &sim_; }
  const std::string& folder() const { return folder_.path(); }

 private:
  static sim::Options WithFolder(sim::Options options, const std::string& folder) {
    options.portFolder = folder;
    return options;
  }
  TempFolder folder_;
  sim::Simulator sim_;
  bool ok_ = false;
  std::string error_;
};

// The tool's side of the line as a plain raw descriptor, for frames that no
// well-behaved master sends (bad CRC, broadcast, stalls).
class RawLine {
 public:
  explicit RawLine(const std::string& device) : fd_(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios t{};
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~RawLine() {
    if (fd_ >= 0) close(fd_);
  }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;
  bool ok() const { return fd_ >= 0; }

  void Send(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until n bytes have come or timeout has passed.
  std::vector<std::uint8_t> Receive(std::size_t n, std::chrono::milliseconds timeout) const {
    return testing_support::ReadUpTo(fd_, n, timeout);
  }

  // What one read returned, and when it returned.
  struct Chunk {
    Clock::time_point at;
    std::vector<std::uint8_t> bytes;
  };
  // Like Receive, read by read: the pieces in which the line handed the bytes
  // on (a reader that is held off long enough sees two pieces as one).
  std::vector<Chunk> ReceiveChunks(std::size_t n, std::chrono::milliseconds timeout) const {
    std::vector<Chunk> chunks;
    std::size_t got = 0;
    const auto deadline = Clock::now() + timeout;
    while (got < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || (p.revents & POLLIN) == 0) break;
      std::uint8_t buf[512];
      const ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got));
      if (r <= 0) break;
      chunks.push_back({Clock::now(), std::vector<std::uint8_t>(buf, buf + r)});
      got += static_cast<std::size_t>(r);
    }
    return chunks;
  }

 private:
  int fd_;
};

}  // namespace simtest
