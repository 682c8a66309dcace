#include "ui/main_window/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "serial/com_ports.h"

SingleInstance::SingleInstance(const std::string& folder) {
  const std::string path = folder + "/instance.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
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
