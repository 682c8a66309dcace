#pragma once
// Shared pieces of the simulator tests: a private temporary port folder, a
// started simulator in it, a raw descriptor on its line, and bounded waits.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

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

namespace simtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A folder made by mkdtemp (0700), removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/sim-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls pred every millisecond until it holds or timeout has passed.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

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
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t chunk[64];
      const ssize_t r = read(fd_, chunk, std::min(sizeof chunk, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), chunk, chunk + r);
    }
    return got;
  }

 private:
  int fd_;
};

// A request: the given bytes with their CRC appended.
inline std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  bytes.resize(n + 2);
  protocol::AppendCrc(bytes, n);
  return bytes;
}

}  // namespace simtest
