#pragma once
// Another program run by a test: started with posix_spawn, optionally with a
// file as its standard input, waited for with a limit, and killed and reaped
// when the object goes, so that no test leaves a process behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
 public:
  // Runs argv[0] (searched in PATH). With stdinPath, the child's standard input
  // is that file opened read-write: the child holds it open while it runs.
  // `inherit` are descriptors of this process that the child holds too, as its
  // descriptors 3, 4, ...; it has no others. posix_spawn returns once the child has run exec, so
  // the files are open in the child by then.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdinPath = {},
                        const std::vector<int>& inherit = {}) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdinPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    int next = STDERR_FILENO + 1;
    for (const int fd : inherit) posix_spawn_file_actions_adddup2(&actions, fd, next++);
    // Nothing else: descriptors opened without O_CLOEXEC (openpty's, for one)
    // would otherwise make the child hold files the test did not mean it to.
    posix_spawn_file_actions_addclosefrom_np(&actions, next);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    started_ = pid_ > 0 && pidFd_ >= 0;
    running_ = pid_ > 0;
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the child was started (it may have ended since).
  bool started() const { return started_; }
  // The child's PID, also after it has been reaped (-1 when it never started).
  pid_t pid() const { return pid_; }

  // The exit status (as waitpid gives it) once the child has ended, or nullopt
  // when it is still running after `limit` (it is killed then).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (!running_ || pidFd_ < 0) return std::nullopt;
    pollfd fd{pidFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0) {
      Kill();
      return std::nullopt;
    }
    return Reap();
  }

  // Ends the child at once (SIGKILL) and reaps it. The reaping cannot hang:
  // a killed process ends without running any code of its own.
  void Kill() {
    if (!running_) return;
    kill(pid_, SIGKILL);
    Reap();
  }

 private:
  std::optional<int> Reap() {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, 0);
    running_ = false;
    if (pidFd_ >= 0) close(pidFd_);
    pidFd_ = -1;
    if (done <= 0) return std::nullopt;
    return status;
  }

  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool started_ = false;
  bool running_ = false;  // started and not reaped yet
};

}  // namespace testing_support
