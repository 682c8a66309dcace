// The simulator object: six drive models behind one lock, the pseudo-terminal,
// the serving thread, the COM link and the request log.

#include <fcntl.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <utility>

#include "protocol/modbus_rtu.h"
#include "serial/com_ports.h"
#include "sim/drive_model.h"
#include "sim/drive_registers.h"
#include "sim/drive_sim.h"
#include "sim/line_delivery.h"
#include "sim/port_link.h"
#include "sim/rtu_frame.h"
#include "sim/rtu_server.h"

namespace sim {

using detail::Drive;
using detail::FrameKind;
using detail::Table;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFirstSlave = 1;
constexpr int kLastSlave = 6;

// Guards the per-slave arrays, which have indexes 0 to 6: test an address here before using it as
// an index.
bool ValidSlave(int slave) {
  return slave >= kFirstSlave && slave <= kLastSlave;
}

// Resetting to -1 makes a second call harmless, so Start's failure path can close all three
// descriptors however far it got.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Adds close-on-exec, and O_NONBLOCK on request, to the flags already set. On false, errno still
// holds the reason for the caller's message.
bool SetFlags(int fd, bool nonBlocking) {
  const int fdFlags = fcntl(fd, F_GETFD);
  if (fdFlags < 0 || fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) != 0) return false;
  if (!nonBlocking) return true;
  const int flFlags = fcntl(fd, F_GETFL);
  return flFlags >= 0 && fcntl(fd, F_SETFL, flFlags | O_NONBLOCK) == 0;
}

// Call it right after the failing call, before anything else can change errno.
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The line as the options ask for it; false, saying why, when it cannot be.
bool LineFrom(const Options& options, detail::LineModel* line, std::string* why) {
  const bool paced = options.paceBaud > 0;
  // A delivery chosen in the options wins; otherwise a positive baud selects byte timing and no
  // baud selects sending at once.
  line->delivery = options.delivery.value_or(paced ? Delivery::kByteTimed : Delivery::kAtOnce);
  line->baud = paced ? options.paceBaud : 0;
  line->jitterMs = options.jitterMs;
  line->alignTicks = options.alignTicks;
  // Keeps the rule that Serve relies on: baud is above 0 unless the delivery is kAtOnce. Byte
  // timing with paceBaud 0 is refused here, before any terminal is opened.
  if (line->delivery != Delivery::kAtOnce && !paced) {
    *why = "the line model \"" + std::string(DeliveryName(line->delivery)) +
           "\" needs a baud for its wire timing (Options::paceBaud > 0)";
    return false;
  }
  if (options.jitterMs < 0) {
    *why = "the hand-over jitter cannot be negative (Options::jitterMs " +
           std::to_string(options.jitterMs) + ")";
    return false;
  }
  return true;
}

// The one table behind both ParseMotion and MotionName, so a name that is printed can also be
// parsed back.
constexpr std::pair<Motion, std::string_view> kMotionNames[] = {
    {Motion::kIdeal, "ideal"},
    {Motion::kDynamic, "dynamic"},
};

}  // namespace

// The match is exact, letter case included; an unknown name gives nullopt.
std::optional<Motion> ParseMotion(std::string_view name) {
  for (const auto& [motion, text] : kMotionNames)
    if (text == name) return motion;
  return std::nullopt;
}

std::string_view MotionName(Motion motion) {
  for (const auto& [m, text] : kMotionNames)
    if (m == motion) return text;
  return "?";
}

// State shared by the public calls and the serving thread, under two separate locks. The thread
// reaches the model and the log through OnFrame and takes only mutex; lineMutex covers starting,
// stopping and the line's identity. That split lets Stop hold lineMutex while it joins the thread.
struct Simulator::Impl {
  explicit Impl(Options o) : options(std::move(o)), epoch(Clock::now()) {
    // Written as a negation so that NaN falls back to 1.0 too, along with zero and negative
    // scales.
    if (!(options.timeScale > 0)) options.timeScale = 1.0;
    for (int slave = kFirstSlave; slave <= kLastSlave; ++slave)
      drives[static_cast<std::size_t>(slave)] = Drive(options.motion, slave);
    // Addresses outside 1 to 6 are ignored. A drive not listed has its model but stays silent
    // until SetPresent turns it on.
    for (const int d : options.drives)
      if (ValidSlave(d)) present[static_cast<std::size_t>(d)] = true;
  }

  // Model seconds since construction, not since Start: with timeScale 10, half a real second
  // counts as 5.0. OnFrame and WithDrive call it while holding mutex, so the times handed to a
  // drive never run backwards.
  double Now() const {
    return std::chrono::duration<double>(Clock::now() - epoch).count() * options.timeScale;
  }

  detail::Outgoing OnFrame(std::span<const std::uint8_t> frame, FrameKind kind,
                           Clock::time_point receivedAt);
  void Append(const Request& request);

  Options options;
  const Clock::time_point epoch;

  // The model, guarded by mutex.
  mutable std::mutex mutex;
  // Goes with mutex: Append notifies it, WaitForRequest waits on it.
  mutable std::condition_variable logChanged;
  std::array<Drive, kLastSlave + 1> drives;  // index = address; 0 unused
  std::array<bool, kLastSlave + 1> present{};
  std::array<Faults, kLastSlave + 1> faults{};
  std::deque<Request> log;
  std::mt19937 noiseBytes{0x5EED};  // the same noise in every run

  // `length` random bytes in which no frame can be found: neither they nor
  // their first five (the length of an exception answer) pass a CRC check.
  std::vector<std::uint8_t> Noise(std::size_t length) {
    // Draws again until both checks fail. Each call advances noiseBytes, so the caller must hold
    // mutex. At length 5 the check of the whole already covers the first five bytes.
    std::vector<std::uint8_t> bytes(length);
    std::uniform_int_distribution<int> byte(0, 255);
    do {
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(noiseBytes));
    } while (protocol::CheckCrc(bytes) ||
             (length > 5 && protocol::CheckCrc(std::span(bytes).first(5))));
    return bytes;
  }

  // The line, guarded by lineMutex (the serving thread never takes it).
  mutable std::mutex lineMutex;
  // Also the mark of a started simulator: Start refuses and Stop returns early according to
  // whether it is >= 0.
  int master = -1;
  int slaveSide = -1;  // held open so that the master never sees a hang-up
  int stopFd = -1;
  std::thread server;
  std::string device;
  detail::PublishedLink link;
};

// The caller holds mutex. Old entries go before the new one comes in, so the log never exceeds
// logLimit: at limit 3 with three entries, the oldest is dropped. Limit 0 keeps nothing and wakes
// nobody, so WaitForRequest can only time out.
void Simulator::Impl::Append(const Request& request) {
  if (options.logLimit == 0) return;
  while (log.size() >= options.logLimit) log.pop_front();
  log.push_back(request);
  logChanged.notify_all();
}

// Runs on the serving thread for each frame that Serve cuts. It decides whether the addressed
// drive gets the request, lets the model execute it, shapes the answer by the slave's faults and
// logs the result. Empty bytes in the returned value mean silence on the line.
detail::Outgoing Simulator::Impl::OnFrame(std::span<const std::uint8_t> frame, FrameKind kind,
                                          Clock::time_point receivedAt) {
  // Damaged frames are parsed too, so that the log can show their slave and function; the other
  // fields are copied only when the CRC was right.
  const detail::Pdu pdu = detail::ParseRequest(frame);
  Request request;
  request.at = receivedAt;
  request.slave = pdu.slave;
  request.function = pdu.function;
  detail::Outgoing out;
  {
    std::lock_guard lock(mutex);
    if (kind == FrameKind::Good) {
      request.reg = pdu.reg;
      request.count = pdu.count;
      request.values = pdu.values;
      request.meaning = detail::Meaning(pdu);
    } else {
      request.meaning = kind == FrameKind::BadCrc ? "BadCrc" : "Incomplete";
    }
    // May be as high as 255 here. The test below asks ValidSlave before it indexes present and
    // faults, so keep that order.
    const auto s = static_cast<std::size_t>(pdu.slave);
    bool served =
        kind == FrameKind::Good && ValidSlave(pdu.slave) && present[s] && !faults[s].absent;
    // A lost request never reaches the model but is still logged, unanswered. Losses wait until
    // lostAfter is empty. With lostAfter set and lostCount 2, the request matching lostAfter is
    // served, and the next two matching lostPrefix are lost. An empty lostPrefix matches every
    // request.
    if (served && faults[s].lostAfter.empty() && faults[s].lostCount > 0 &&
        request.meaning.starts_with(faults[s].lostPrefix)) {
      --faults[s].lostCount;
      served = false;
    }
    // Served now; the loss that waited for this request starts with the next one.
    if (served && !faults[s].lostAfter.empty() && request.meaning.starts_with(faults[s].lostAfter)) {
      faults[s].lostAfter.clear();
    }
    if (served) {
      const Faults& f = faults[s];
      Drive::Reply reply;
      if (f.exception) {
        reply.exception = detail::kDeviceFailure;  // refused: the model does not see it
      } else {
        reply = drives[s].Execute(pdu, Now());
      }
      // Only 1 to 255 replaces the sender's address; any other value leaves the drive's own.
      const bool impostor = f.answerAs >= 1 && f.answerAs <= 255;
      const auto from = static_cast<std::uint8_t>(impostor ? f.answerAs : pdu.slave);
      if (reply.exception != 0) {
        out.bytes = detail::ExceptionAnswer(from, pdu.function, reply.exception);
      } else if (pdu.function == 3 || pdu.function == 4) {
        out.bytes = detail::ReadAnswer(from, pdu.function, reply.words);
      } else {
        // at(0) holds because function 6 is cut at exactly 8 bytes, from which ParseRequest always
        // takes one value. A wrong echo is one too high, and 0xFFFF wraps to 0.
        const std::uint16_t echo = pdu.function == 6 ? pdu.values.at(0) : pdu.count;
        out.bytes = detail::WriteAnswer(from, pdu.function, pdu.reg,
                                        static_cast<std::uint16_t>(echo + (f.wrongEcho ? 1 : 0)));
      }
      if (f.badCrc) {
        // Inverting both CRC bytes guarantees that they differ from the right ones, whatever those
        // were.
        out.bytes[out.bytes.size() - 1] ^= 0xFF;
        out.bytes[out.bytes.size() - 2] ^= 0xFF;
      }
      // As long as the real answer, which it replaces together with any CRC damage from above.
      if (f.noise) out.bytes = Noise(out.bytes.size());
      // Cuts from the end, after all other changes. Of 8 bytes, a cut of 3 leaves 5 and a cut of
      // 100 leaves none; a negative cut counts as 0.
      const std::size_t cut = static_cast<std::size_t>(std::max(f.cutShortBytes, 0));
      out.bytes.resize(out.bytes.size() - std::min(cut, out.bytes.size()));
      out.late = std::chrono::milliseconds(std::max(f.lateMs, 0));
      // False when the cut left nothing, although the model may have carried out the request.
      request.answered = !out.bytes.empty();
      request.exception = reply.exception;
    }
    // Logged under the same lock as the execution, so whoever finds the entry also sees the model
    // after that request.
    Append(request);
  }
  // Called after mutex is released, so the callback may use the model and log functions. It runs
  // on the serving thread before the answer goes out: a slow callback delays the answer, and it
  // must not call Stop, which joins this very thread.
  if (options.onRequest) options.onRequest(request);
  return out;
}

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The serving thread holds a reference to the Impl, so it must have ended before impl_ is
// destroyed.
Simulator::~Simulator() {
  Stop();
}

// Checks the line options, opens and prepares the terminal, publishes the link and starts the
// thread last, so that the thread finds everything ready. A failure at any step undoes the earlier
// ones and leaves the simulator ready for another Start.
bool Simulator::Start(std::string* error) {
  Impl& m = *impl_;
  std::lock_guard line(m.lineMutex);
  // The link needs no undoing here: publishing is the last step that can report a failure, and it
  // then leaves no link.
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    CloseFd(m.master);
    CloseFd(m.slaveSide);
    CloseFd(m.stopFd);
    m.device.clear();
    return false;
  };
  // Returns directly and not through fail, which would close the descriptors of the line being
  // served.
  if (m.master >= 0) {  // keeps serving as it is
    if (error != nullptr) *error = "already started";
    return false;
  }
  detail::LineModel lineModel;
  if (std::string why; !LineFrom(m.options, &lineModel, &why)) return fail(why);
  if (openpty(&m.master, &m.slaveSide, nullptr, nullptr, nullptr) != 0)
    return fail(Errno("openpty"));
  // Raw from the start: no echo of requests, no byte translated or swallowed.
  termios tio{};
  if (tcgetattr(m.master, &tio) != 0) return fail(Errno("tcgetattr"));
  cfmakeraw(&tio);
  if (tcsetattr(m.master, TCSANOW, &tio) != 0) return fail(Errno("tcsetattr"));
  // The master must not block, so that the server can wait on it and on stopFd together. The other
  // side only needs close-on-exec.
  if (!SetFlags(m.master, true) || !SetFlags(m.slaveSide, false)) return fail(Errno("fcntl"));
  char name[128];
  if (ptsname_r(m.master, name, sizeof name) != 0) return fail(Errno("ptsname"));
  m.device = name;
  // The server only polls this and never reads it, so one write keeps it readable for every later
  // wait. Each Start makes a new one, which begins unsignalled.
  m.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.stopFd < 0) return fail(Errno("eventfd"));

  if (m.options.publishLink) {
    std::string why;
    std::string folder = m.options.portFolder;
    if (folder.empty()) {
      if (!serial::EnsurePortFolder(&why)) return fail(why);
      folder = serial::PortFolder();
    } else if (!detail::MakeFolder(folder, &why)) {
      return fail(why);
    }
    // Number 0 is the failure sign. The device name must be known by now, since the link points at
    // it.
    m.link = detail::PublishLink(folder, m.options.comNumber, m.device, &why);
    if (m.link.number == 0) return fail(why);
  }
  // The descriptors and the line model are copied into the thread, so it never reads fields
  // guarded by lineMutex.
  m.server = std::thread([&m, master = m.master, stopFd = m.stopFd, lineModel] {
    detail::Serve(master, stopFd, lineModel,
                  [&m](std::span<const std::uint8_t> frame, FrameKind kind, Clock::time_point at) {
                    return m.OnFrame(frame, kind, at);
                  });
  });
  return true;
}

// The order matters: signal, join, remove the link, then close. Closing first would pull the
// descriptors from under the running thread, and RemoveLink needs device, which it compares with
// the link's target. Without a running line this does nothing, so it can be called again.
void Simulator::Stop() {
  Impl& m = *impl_;
  std::lock_guard line(m.lineMutex);
  if (m.master < 0) return;
  // An eventfd takes writes of a full 8-byte integer.
  const std::uint64_t one = 1;
  if (write(m.stopFd, &one, sizeof one) != sizeof one) {
    // An eventfd write fails only on overflow, which a single Stop cannot cause.
  }
  if (m.server.joinable()) m.server.join();  // prompt: every wait of the server watches stopFd
  detail::RemoveLink(m.link, m.device);
  m.link = {};
  CloseFd(m.master);
  CloseFd(m.slaveSide);
  CloseFd(m.stopFd);
  m.device.clear();
}

// 0 while stopped, and also when the options ask for no link.
int Simulator::ComNumber() const {
  std::lock_guard line(impl_->lineMutex);
  return impl_->link.number;
}

std::string Simulator::DevicePath() const {
  std::lock_guard line(impl_->lineMutex);
  return impl_->device;
}

std::string Simulator::LinkPath() const {
  std::lock_guard line(impl_->lineMutex);
  return impl_->link.path;
}

// Counts the bytes written to the master that the tool has not read yet, by asking the terminal
// side held open here. Gives 0 when stopped or when the query fails.
std::size_t Simulator::PendingAtTool() const {
  std::lock_guard line(impl_->lineMutex);
  int pending = 0;
  if (impl_->slaveSide < 0 || ioctl(impl_->slaveSide, TIOCINQ, &pending) != 0) return 0;
  return static_cast<std::size_t>(std::max(pending, 0));
}

// ---------------------------------------------------------------- model control

namespace {

// Runs f(drive, now) for a valid slave under the model lock; for any other
// address nothing happens and the result is zero.
template <typename Impl, typename F>
auto WithDrive(Impl& m, int slave, F f) {
  using R = std::invoke_result_t<F, Drive&, double>;
  // R() also works for void, so setters and queries share this path; a query for an unknown slave
  // gives 0 or false.
  if (!ValidSlave(slave)) return R();
  std::lock_guard lock(m.mutex);
  // The time is read after the lock is taken. f must not call back into a function that locks
  // mutex.
  return f(m.drives[static_cast<std::size_t>(slave)], m.Now());
}

}  // namespace

void Simulator::SetPresent(int slave, bool present) {
  if (!ValidSlave(slave)) return;
  std::lock_guard lock(impl_->mutex);
  impl_->present[static_cast<std::size_t>(slave)] = present;
}

// Replaces the whole set, including a partly used lostCount and an already cleared lostAfter.
void Simulator::SetFaults(int slave, const Faults& faults) {
  if (!ValidSlave(slave)) return;
  std::lock_guard lock(impl_->mutex);
  impl_->faults[static_cast<std::size_t>(slave)] = faults;
}

void Simulator::SetLayout(int slave, const Layout& layout) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.SetLayout(layout, now); });
}

void Simulator::SetSensorMode(int slave, Sensor sensor, SensorMode mode) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.SetSensorMode(sensor, mode, now); });
}

void Simulator::SetPosition(int slave, std::int32_t position) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.SetPosition(position, now); });
}

void Simulator::SetErrorCode(int slave, std::uint16_t code) {
  const std::uint16_t reg = detail::QuantityOf(detail::Id::ErrorCode).first;
  WithDrive(*impl_, slave,
            [&](Drive& d, double now) { d.SetRegister(Table::Word, reg, code, now); });
}

void Simulator::SetKeepsOriginPolarityBit(int slave, bool keeps) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.SetKeepsOriginPolarityBit(keeps, now); });
}

void Simulator::SetWordRegister(int slave, std::uint16_t reg, std::uint16_t value) {
  WithDrive(*impl_, slave,
            [&](Drive& d, double now) { d.SetRegister(Table::Word, reg, value, now); });
}

void Simulator::SetLongRegister(int slave, std::uint16_t reg, std::uint32_t value) {
  // High word at reg, low word at reg + 1: 0x00012345 is stored as 0x0001 and 0x2345. Both are set
  // under one lock at one time, so no request sees half a value.
  WithDrive(*impl_, slave, [&](Drive& d, double now) {
    d.SetRegister(Table::Long, reg, static_cast<std::uint16_t>(value >> 16), now);
    d.SetRegister(Table::Long, static_cast<std::uint16_t>(reg + 1),
                  static_cast<std::uint16_t>(value), now);
  });
}

void Simulator::SetTotals(int slave, std::uint32_t seconds, std::uint64_t travel) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.SetTotals(seconds, travel, now); });
}

void Simulator::RestartDrive(int slave) {
  WithDrive(*impl_, slave, [&](Drive& d, double now) { d.Restart(now); });
}

// ---------------------------------------------------------------- inspection

std::uint16_t Simulator::WordRegister(int slave, std::uint16_t reg) const {
  return WithDrive(*impl_, slave,
                   [&](Drive& d, double now) { return d.Register(Table::Word, reg, now); });
}

std::uint32_t Simulator::LongRegister(int slave, std::uint16_t reg) const {
  // Joins the two words in the order SetLongRegister writes them, both read for the same moment.
  return WithDrive(*impl_, slave, [&](Drive& d, double now) {
    return (std::uint32_t{d.Register(Table::Long, reg, now)} << 16) |
           d.Register(Table::Long, static_cast<std::uint16_t>(reg + 1), now);
  });
}

std::int32_t Simulator::Position(int slave) const {
  return WithDrive(*impl_, slave, [](Drive& d, double now) { return d.Position(now); });
}

std::int64_t Simulator::AxisPosition(int slave) const {
  return WithDrive(*impl_, slave, [](Drive& d, double now) { return d.AxisPosition(now); });
}

std::int32_t Simulator::Target(int slave) const {
  return WithDrive(*impl_, slave, [](Drive& d, double now) { return d.Target(now); });
}

bool Simulator::Moving(int slave) const {
  return WithDrive(*impl_, slave, [](Drive& d, double now) { return d.Moving(now); });
}

bool Simulator::MotorEnabled(int slave) const {
  return WithDrive(*impl_, slave, [](Drive& d, double) { return d.MotorEnabled(); });
}

bool Simulator::SensorActive(int slave, Sensor sensor) const {
  return WithDrive(*impl_, slave,
                   [&](Drive& d, double now) { return d.SensorActive(sensor, now); });
}

// ---------------------------------------------------------------- request log

std::vector<Request> Simulator::Log() const {
  // Hands out a copy, so the caller can go through it while requests keep arriving.
  std::lock_guard lock(impl_->mutex);
  return {impl_->log.begin(), impl_->log.end()};
}

void Simulator::ClearLog() {
  // Also makes WaitForRequest forget the past: after this, only new requests can satisfy it.
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Looks through the log first, so a request that already came counts at once; clear the log
// beforehand to wait for a new one. Returns false on time-out. pred runs with mutex held and must
// not call functions of the simulator that lock it.
bool Simulator::WaitForRequest(const std::function<bool(const Request&)>& pred,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->logChanged.wait_for(
      lock, timeout, [&] { return std::any_of(impl_->log.begin(), impl_->log.end(), pred); });
}

}  // namespace sim
