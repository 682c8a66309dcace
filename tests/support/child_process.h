#pragma once
// Another program run by a test, the one way every test starts, waits for and
// ends one: started with fork and exec, optionally with a file as its standard
// input, descriptors of the test as its 3, 4, ... and its standard output in a
// pipe; waited for with a limit; and killed and reaped when the object goes.
// It is also killed when the thread that started it ends in any way, a crash
// of the test included (PR_SET_PDEATHSIG), so no test leaves a process behind.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildSetup {
  // The child's standard input: this file opened read-write, so that the
  // child holds it open while it runs. "": the test's own.
  std::string stdinPath;
  // Descriptors of this process that the child holds too, as its 3, 4, ...;
  // it holds no others.
  std::vector<int> inherit;
  // The child's standard output goes to a pipe that ReadOutput reads.
  bool captureOutput = false;
};

class ChildProcess {
 public:
  // Runs argv[0] (searched in PATH). The constructor returns once the child
  // has run exec (or failed to), so its files are open in it by then.
  ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup) { Start(argv, setup); }
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdinPath = {},
                        const std::vector<int>& inherit = {}) {
    Start(argv, ChildSetup{stdinPath, inherit, false});
  }
  ~ChildProcess() {
    Kill();
    if (output_ >= 0) close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the child was started: it ran exec (it may have ended since).
  bool started() const { return started_; }
  // The child's PID, also after it has been reaped (-1 when it never started).
  pid_t pid() const { return pid_; }

  // The exit status (as waitpid gives it) once the child has ended, or nullopt
  // when it is still running after `limit` (it is killed then).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (!running_ || pidFd_ < 0) return std::nullopt;
    if (!Ends(limit)) {
      Kill();
      return std::nullopt;
    }
    return Reap();
  }

  // Ends the child politely (SIGTERM), so that it can tidy up, and at once
  // (SIGKILL) when it has not ended within `limit`; reaped either way.
  void Terminate(std::chrono::milliseconds limit) {
    if (!running_) return;
    kill(pid_, SIGTERM);
    if (!Ends(limit)) kill(pid_, SIGKILL);
    Reap();
  }

  // Ends the child at once (SIGKILL) and reaps it. The reaping cannot hang:
  // a killed process ends without running any code of its own.
  void Kill() {
    if (!running_) return;
    kill(pid_, SIGKILL);
    Reap();
  }

  // With captureOutput: appends what the child writes to its standard output
  // until it closes it (true; it does so by ending) or `limit` has passed.
  bool ReadOutput(std::chrono::milliseconds limit, std::string* out) {
    if (output_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return false;
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      out->append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  void Start(const std::vector<std::string>& argv, const ChildSetup& setup) {
    // Everything the child needs is made before fork: after it, in a process
    // with other threads, only async-signal-safe calls may run.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int outPipe[2] = {-1, -1};
    int execPipe[2] = {-1, -1};  // closed by a successful exec; carries errno otherwise
    if ((setup.captureOutput && pipe2(outPipe, O_CLOEXEC) != 0) || pipe2(execPipe, O_CLOEXEC) != 0) {
      for (const int fd : {outPipe[0], outPipe[1], execPipe[0], execPipe[1]}) {
        if (fd >= 0) close(fd);
      }
      return;
    }
    const char* stdinPath = setup.stdinPath.empty() ? nullptr : setup.stdinPath.c_str();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) RunChild(args.data(), stdinPath, outPipe[1], setup.inherit, parent, execPipe[1]);
    close(execPipe[1]);
    if (outPipe[1] >= 0) close(outPipe[1]);
    output_ = outPipe[0];
    if (pid < 0) {
      close(execPipe[0]);
      return;
    }
    pid_ = pid;
    running_ = true;
    // Bounded: the pipe ends at the child's exec or its _exit, whichever comes.
    int execError = 0;
    ssize_t n;
    do {
      n = read(execPipe[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(execPipe[0]);
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    started_ = n == 0 && pidFd_ >= 0;
    if (!started_) Kill();
  }

  [[noreturn]] static void RunChild(char* const* args, const char* stdinPath, int output,
                                    const std::vector<int>& inherit, pid_t parent, int execPipe) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before the line above
    // Out of the way of the descriptors 3, 4, ... that the child is given.
    if (const int high = fcntl(execPipe, F_DUPFD_CLOEXEC, 64); high >= 0) execPipe = high;
    if (stdinPath != nullptr) {
      const int fd = open(stdinPath, O_RDWR | O_NOCTTY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) != STDIN_FILENO) Fail(execPipe);
    }
    if (output >= 0 && dup2(output, STDOUT_FILENO) != STDOUT_FILENO) Fail(execPipe);
    int next = STDERR_FILENO + 1;
    for (const int fd : inherit) {
      // dup2 clears close-on-exec, except onto itself.
      if (fd == next ? fcntl(fd, F_SETFD, 0) != 0 : dup2(fd, next) != next) Fail(execPipe);
      ++next;
    }
    // Nothing else: descriptors opened without O_CLOEXEC (openpty's, for one)
    // would otherwise make the child hold files the test did not mean it to.
    // The exec pipe is close-on-exec and goes at the exec itself.
    if (execPipe > next) syscall(SYS_close_range, next, execPipe - 1, 0);
    syscall(SYS_close_range, execPipe >= next ? execPipe + 1 : next, ~0U, 0);
    execvp(args[0], args);
    Fail(execPipe);
  }

  [[noreturn]] static void Fail(int execPipe) {
    const int error = errno;
    (void)!write(execPipe, &error, sizeof error);
    _exit(127);
  }

  // True once the child has ended, false when it still runs after `limit`.
  bool Ends(std::chrono::milliseconds limit) {
    if (pidFd_ < 0) return false;
    pollfd fd{pidFd_, POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(limit.count())) > 0;
  }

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
  int output_ = -1;  // the read end of the child's standard output, with captureOutput
  bool started_ = false;
  bool running_ = false;  // forked and not reaped yet
};

}  // namespace testing_support
