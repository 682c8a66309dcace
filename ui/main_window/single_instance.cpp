#include "ui/main_window/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <QString>

#include "serial/com_ports.h"
#include "ui/window_services/message_service.h"

namespace {

// The folder opened for the lock's open, or -1 when it is not a real folder
// owned by this user that neither group nor others may write. Without that
// check another local user could make the folder first (under /tmp) and hold
// a lock in it, and the tool would say that it already runs.
int OpenPrivateFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(dir);
    return -1;
  }
  return dir;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& folder) {
  const int dir = OpenPrivateFolder(folder);
  if (dir < 0) return;
  const int fd = ::openat(dir, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::close(dir);
  if (fd < 0) return;
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    state_ = State::kRunning;
    return;
  }
  fd_ = fd;
  state_ = State::kFirst;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLockFolder() {
  // EnsurePortFolder makes the private folder (and checks it is the user's own);
  // the lock sits in its parent, beside the ports.
  serial::EnsurePortFolder();
  return std::filesystem::path(serial::PortFolder()).parent_path().string();
}

std::optional<int> RefuseStart(const SingleInstance& instance, const std::string& folder) {
  switch (instance.state()) {
    case SingleInstance::State::kFirst:
      return std::nullopt;
    case SingleInstance::State::kRunning:
      Messages().Show(nullptr, QStringLiteral("重复运行"), QStringLiteral("程序正在运行或未完全退出"),
                      MessageIcon::Error);
      return 0;
    case SingleInstance::State::kNoPrivateFolder:
      break;
  }
  // Not another instance: the folder that would hold the lock (and the port
  // links) cannot be trusted, so say which one.
  Messages().Show(nullptr, QStringLiteral("终止运行"),
                  QStringLiteral("无法建立本用户专用的文件夹：\r\n") + QString::fromStdString(folder) +
                      QStringLiteral("\r\n该文件夹须属于当前用户，且其他用户不可写入；"),
                  MessageIcon::Error);
  return 1;
}
