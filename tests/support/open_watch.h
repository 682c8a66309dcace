#pragma once
// Counts the opens of one file (a pseudo-terminal's /dev/pts/N, say) through
// inotify. The kernel queues the event inside open(2) itself, so a count read
// right after the code under test is complete: no wait is needed.

#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace testing_support {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ok_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool ok() const { return ok_; }

  // Opens seen since the watch began.
  int Opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  bool ok_ = false;
  int opens_ = 0;
};

}  // namespace testing_support
