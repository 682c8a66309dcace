#pragma once
// Pseudo-terminals for the protocol tests. The tool opens a port only by COM
// number, so a pty's slave side is published as "COMn" in a private port
// folder; the test plays the drive on the master side with a scripted peer that
// decides what to answer and when.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/modbus_rtu.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "tests/support/given_line.h"
#include "tests/support/pty_io.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace prototest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::ReadUpTo;
using testing_support::WithCrc;

// One openpty pair in raw mode. The test keeps its own descriptor on the slave
// side: it lets the test see what is pending for the tool (TIOCINQ), and keeps
// the master from reading a hang-up while the tool has the port closed.
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string slavePath;

  PtyPair() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath = name;
    // Raw, so that nothing is echoed or held for a line end even where the
    // tool's own settings are refused by the pty (it refuses even parity).
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPair() {
    close(master);
    close(slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
};

// A private port folder (0700), installed as the serial module's folder for
// the life of this object.
class PortFolder {
 public:
  PortFolder() {
    if (!folder_.ok()) throw std::runtime_error("no temporary folder");
    serial::SetPortFolder(folder_.path());
  }
  ~PortFolder() { serial::SetPortFolder(""); }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;

  void Link(int comNumber, const std::string& device) {
    const std::string link = folder_.path() + "/COM" + std::to_string(comNumber);
    if (symlink(device.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink failed");
  }

 private:
  testing_support::TempFolder folder_{"protocol-test-ports"};
};

// Bytes received by a tty and not yet read.
inline std::size_t Pending(int ttyFd) {
  int n = 0;
  return ioctl(ttyFd, TIOCINQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Waits (bounded) until at least n bytes are pending on a tty.
inline bool WaitPending(int ttyFd, std::size_t n, milliseconds limit) {
  return testing_support::WaitUntil([&] { return Pending(ttyFd) >= n; }, limit);
}

inline void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  const auto deadline = Clock::now() + milliseconds(2000);
  while (done < bytes.size() && Clock::now() < deadline) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
  if (done != bytes.size()) throw std::runtime_error("write to pty master failed");
}

// Everything that arrives on fd until it has been quiet for `quiet`.
inline std::vector<std::uint8_t> ReadUntilQuiet(int fd, milliseconds quiet) {
  std::vector<std::uint8_t> out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || (p.revents & POLLIN) == 0) return out;
    std::uint8_t buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// A well-formed answer to a request: reads get `data` (as many bytes as the
// request's register count asks for, padded with zeros), function 6 is echoed,
// function 16 answers its register and count.
inline std::vector<std::uint8_t> AnswerTo(const std::vector<std::uint8_t>& request,
                                          const std::vector<std::uint8_t>& data = {}) {
  const std::uint8_t function = request.at(1);
  if (function == protocol::kWriteSingle) return request;
  if (function == protocol::kWriteMultiple) return WithCrc({request.begin(), request.begin() + 6});
  const std::size_t count = request.at(4) * 256u + request.at(5);
  std::vector<std::uint8_t> answer{request[0], function, static_cast<std::uint8_t>(2 * count)};
  for (std::size_t i = 0; i < 2 * count; ++i) answer.push_back(i < data.size() ? data[i] : 0);
  return WithCrc(answer);
}

// One write of the peer to the line, `delay` after the request arrived or
// after the previous write of the same reply.
// A helper thread that sleeps in poll() on its descriptors together with a
// wake descriptor: stopping signals it, so every wait of the thread ends at
// once, and joins. Declare it as the last member of its owner, so that the
// thread is gone before anything it uses.
class WakeableThread {
 public:
  WakeableThread() : wake_(eventfd(0, EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::runtime_error("eventfd failed");
  }
  ~WakeableThread() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(wake_);
  }
  WakeableThread(const WakeableThread&) = delete;
  WakeableThread& operator=(const WakeableThread&) = delete;

  void Start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }
  // Poll this for POLLIN: readable once the thread is to stop.
  int wake() const { return wake_; }

 private:
  const int wake_;
  std::thread thread_;
};

struct Reply {
  std::vector<std::uint8_t> bytes;
  milliseconds delay{0};
};
// Called on the peer's thread for each request; an empty list: stay silent.
using Responder = std::function<std::vector<Reply>(const std::vector<std::uint8_t>& request)>;

// The drive's side of the line: reads whole requests from the pty master and
// answers as the responder says. Requests and replies are recorded.
class ScriptedPeer {
 public:
  ScriptedPeer(int master, Responder responder)
      : master_(master), responder_(std::move(responder)) {
    thread_.Start([this] { Run(); });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::vector<std::vector<std::uint8_t>> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::size_t RepliesWritten() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

  // Waits (bounded) until `n` writes of replies have reached the line.
  bool WaitReplies(std::size_t n, milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return replies_ >= n; });
  }

 private:
  // Length of the request that starts `bytes`, once enough of it is known.
  static std::optional<std::size_t> RequestLength(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return std::nullopt;
    if (bytes[1] != protocol::kWriteMultiple) return 8;
    if (bytes.size() < 7) return std::nullopt;
    return 9u + bytes[6];
  }

  // Waits for the master to become readable or the stop signal; false on stop.
  // A partial request that stays incomplete for 200 ms is taken as it is.
  bool WaitInput(bool partial) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {thread_.wake(), POLLIN, 0}};
    // Without a partial request the peer sleeps until the test stops it or
    // bytes come: stopping always signals, so this wait always ends.
    const int ready = poll(fds, 2, partial ? 200 : -1);
    if (ready < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
    // A hung-up master (no slave side open) would never become readable again.
    return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0 || (fds[0].revents & POLLIN) != 0;
  }

  void Run() {
    std::vector<std::uint8_t> pending;
    for (;;) {
      std::optional<std::size_t> length = RequestLength(pending);
      while (!length || pending.size() < *length) {
        if (!WaitInput(!pending.empty())) return;
        std::uint8_t buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
          if (!pending.empty()) break;  // quiet: take the partial request
          continue;
        }
        pending.insert(pending.end(), buf, buf + n);
        length = RequestLength(pending);
      }
      const std::size_t take = length ? std::min(*length, pending.size()) : pending.size();
      const std::vector<std::uint8_t> request(pending.begin(), pending.begin() + take);
      pending.erase(pending.begin(), pending.begin() + take);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      for (const Reply& reply : responder_(request)) {
        if (reply.delay.count() > 0) {
          // Bounded sleep that still ends at once when the test stops the peer.
          pollfd stop{thread_.wake(), POLLIN, 0};
          if (poll(&stop, 1, static_cast<int>(reply.delay.count())) > 0) return;
        }
        WriteAll(master_, reply.bytes);
        {
          std::lock_guard lock(mutex_);
          ++replies_;
        }
        changed_.notify_all();
      }
    }
  }

  const int master_;
  Responder responder_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> requests_;  // guarded by mutex_
  std::size_t replies_ = 0;                          // guarded by mutex_
  WakeableThread thread_;                            // last: stops first
};

// The peer is a thread that has to be scheduled within the tool's read limit
// (16 to 28 ms) to answer in time; on a loaded machine (suites run in parallel
// and under sanitizers) it sometimes is not. Tests about what an answer holds
// run their exchange through here: an attempt that ran out of time is made
// again, once the late answer is in and has been cleared from the line, so that
// it cannot become the start of the next answer. Every reply of the peer must
// be one write for this to count right.
inline protocol::Result Patiently(ScriptedPeer& peer, serial::Handle handle,
                                  const std::function<protocol::Result()>& exchange) {
  protocol::Result result = protocol::kNoAnswer;
  for (int attempt = 0; attempt < 5 && result == protocol::kNoAnswer; ++attempt) {
    const std::size_t before = peer.RepliesWritten();
    result = exchange();
    if (result == protocol::kNoAnswer) {
      peer.WaitReplies(before + 1, milliseconds(1000));
      serial::PurgePort(handle, true, true);
    }
  }
  return result;
}

// A pty published as COM7 and opened through the tool's own OpenPort, timed as
// a UART without FIFO: the scripted peer writes each answer whole.
struct OpenBus {
  static constexpr int kCom = 7;
  PtyPair pty;
  PortFolder folder;
  testing_support::GivenLine line{testing_support::WireLine()};
  serial::Handle handle = 0;

  OpenBus() {
    folder.Link(kCom, pty.slavePath);
    handle = serial::OpenPort(kCom, 9600, 8, serial::kOneStopBit, serial::kEvenParity);
    if (handle == 0) throw std::runtime_error("OpenPort of the pty failed");
  }
  ~OpenBus() { serial::ClosePort(handle); }
  OpenBus(const OpenBus&) = delete;
  OpenBus& operator=(const OpenBus&) = delete;
};

}  // namespace prototest
