#include "tests/xvfb/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace xvfb_testing {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what a descriptor delivers until its end or the deadline; false at the deadline.
bool ReadAll(int fd, Clock::time_point deadline, std::string* out) {
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

std::uint32_t Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RunResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const bool spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (!spawned) {
    close(pipeFds[0]);
    return result;
  }
  const auto deadline = Clock::now() + limit;
  const bool ended = ReadAll(pipeFds[0], deadline, &result.out);
  close(pipeFds[0]);
  // The output ended when the program closed it, which it does by ending; a
  // program that is still there at the limit is killed, so the wait below
  // cannot hang.
  int status = 0;
  if (!ended) kill(pid, SIGKILL);
  if (waitpid(pid, &status, 0) == pid && ended && WIFEXITED(status)) {
    result.finished = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

Child::Child(const std::vector<std::string>& argv, int inherit) {
  // Everything the child needs is made before fork: after it, in a process
  // with other threads, only async-signal-safe calls may run.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before the line above
    int keep = STDERR_FILENO;
    if (inherit >= 0) {
      if (dup2(inherit, 3) != 3) _exit(127);  // dup2 clears close-on-exec
      keep = 3;
    }
    // The simulator's terminal descriptors among them: the tool must not hold
    // the line that it is about to open.
    syscall(SYS_close_range, keep + 1, ~0U, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ < 0) Kill();
}

void Child::Terminate(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  pollfd p{pidFd_, POLLIN, 0};
  if (pidFd_ < 0 || poll(&p, 1, static_cast<int>(limit.count())) <= 0) kill(pid_, SIGKILL);
  Reap();
}

void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Reap();
}

// Cannot hang: the child has ended or was sent SIGKILL, which it cannot ignore.
void Child::Reap() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (pidFd_ >= 0) close(pidFd_);
  pidFd_ = -1;
}

bool XServer::Start(const std::string& frameFolder, std::chrono::milliseconds limit,
                    std::string* error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  // The server writes its display number to descriptor 3 once it accepts
  // clients; -nolisten tcp keeps it to its local socket. -noreset: by default
  // the server resets whenever its last client leaves, and the test's xdotool
  // calls come and go while the tool is still connecting; a connection that
  // meets a reset fails ("could not connect to display").
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-fbdir",
                               frameFolder, "-nolisten", "tcp", "-noreset"},
      pipeFds[1]);
  close(pipeFds[1]);
  std::string number;
  const auto deadline = Clock::now() + limit;
  while (number.find('\n') == std::string::npos) {
    pollfd p{pipeFds[0], POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0 || read(pipeFds[0], &c, 1) != 1) break;
    number.push_back(c);
  }
  close(pipeFds[0]);
  if (!server_->started() || number.find('\n') == std::string::npos) {
    *error = "Xvfb did not report a display within the limit";
    Stop();
    return false;
  }
  number.pop_back();
  display_ = ":" + number;
  frameFile_ = frameFolder + "/Xvfb_screen0";
  return true;
}

void XServer::Stop() {
  // Politely, so that the server removes its lock file and socket.
  if (server_) server_->Terminate(std::chrono::seconds(5));
  server_.reset();
}

bool XServer::SaveScreen(const std::string& pngPath) const {
  // The screen file is an XWD image: a header of 32-bit fields (most
  // significant byte first), the window name, a colour map, then the pixels.
  QFile file(QString::fromStdString(frameFile_));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  constexpr int kFields = 25;
  if (data.size() < kFields * 4) return false;
  std::uint32_t field[kFields];
  std::memcpy(field, data.constData(), sizeof field);
  if (field[1] != 7u) {
    for (auto& f : field) f = Swap32(f);
  }
  enum {
    kHeaderSize = 0,
    kVersion = 1,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kColours = 19
  };
  if (field[kVersion] != 7u || field[kBitsPerPixel] != 32u || field[kByteOrder] != 0u) return false;
  const qsizetype offset = qsizetype(field[kHeaderSize]) + qsizetype(field[kColours]) * 12;
  const qsizetype length = qsizetype(field[kBytesPerLine]) * field[kHeight];
  if (offset + length > data.size()) return false;
  // 32 bits a pixel, least significant byte first: Format_RGB32's layout.
  const QImage image(reinterpret_cast<const uchar*>(data.constData() + offset), int(field[kWidth]),
                     int(field[kHeight]), int(field[kBytesPerLine]), QImage::Format_RGB32);
  return image.copy().save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace xvfb_testing
