#include "sim/port_link.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "serial/com_ports.h"

namespace sim::detail {
namespace {

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// A link that a simulator left behind when it was killed: it points at a
// pseudo-terminal that is gone. Such links would otherwise use up the numbers.
bool IsStale(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  const std::string target = LinkTarget(path);
  if (target.rfind("/dev/pts/", 0) != 0) return false;
  return stat(target.c_str(), &st) != 0 && errno == ENOENT;
}

// Holds an exclusive lock on the folder while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // Bounded by the other holder's work: a few system calls.
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string LinkPath(const std::string& folder, int n) { return folder + "/COM" + std::to_string(n); }

// Whether the lowest-free choice may try COMn: no device resolves to it now
// (the tool's own resolution, with this folder's links), or only a link that
// a dead simulator left there does. A number that a system link or the scan of
// /dev gives to a device is not free: a link of ours there would push that
// device, and every scanned device after it, to another number.
bool NoDeviceAt(const std::array<std::string, serial::kLastComNumber>& resolved, const std::string& folder,
                int n) {
  return resolved[static_cast<std::size_t>(n - serial::kFirstComNumber)].empty() || IsStale(LinkPath(folder, n));
}

enum class Attempt { Published, Taken, Failed };

// One attempt at COMn; Failed leaves the reason in errno.
Attempt TryNumber(const std::string& folder, int n, const std::string& device, std::string* path) {
  *path = LinkPath(folder, n);
  if (symlink(device.c_str(), path->c_str()) == 0) return Attempt::Published;
  if (errno != EEXIST) return Attempt::Failed;
  if (!IsStale(*path)) return Attempt::Taken;
  if (unlink(path->c_str()) != 0 && errno != ENOENT) return Attempt::Failed;
  if (symlink(device.c_str(), path->c_str()) == 0) return Attempt::Published;
  return errno == EEXIST ? Attempt::Taken : Attempt::Failed;
}

}  // namespace

bool MakeFolder(const std::string& folder, std::string* error) {
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error != nullptr) *error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

PublishedLink PublishLink(const std::string& folder, int wanted, const std::string& device,
                          std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return PublishedLink{};
  };
  if (wanted != 0 && (wanted < serial::kFirstComNumber || wanted > serial::kLastComNumber))
    return fail("COM number " + std::to_string(wanted) + " is outside 1 to 32");
  FolderLock lock(folder);
  if (!lock.ok()) return fail(folder + ": " + std::strerror(errno));
  const int first = wanted != 0 ? wanted : serial::kFirstComNumber;
  const int last = wanted != 0 ? wanted : serial::kLastComNumber;
  // Resolved under the lock: another simulator's link cannot come in between.
  const auto resolved = serial::ResolveComPorts(folder);
  for (int n = first; n <= last; ++n) {
    if (wanted == 0 && !NoDeviceAt(resolved, folder, n)) continue;
    std::string path;
    const Attempt attempt = TryNumber(folder, n, device, &path);
    if (attempt == Attempt::Published) return PublishedLink{n, path};
    if (attempt == Attempt::Failed) return fail(path + ": " + std::strerror(errno));
  }
  return fail(wanted != 0 ? "COM" + std::to_string(wanted) + " is taken in " + folder
                          : "no free COM number in " + folder);
}

void RemoveLink(const PublishedLink& link, const std::string& device) {
  if (link.number == 0) return;
  const std::string folder = link.path.substr(0, link.path.rfind('/'));
  FolderLock lock(folder);
  if (LinkTarget(link.path) == device) unlink(link.path.c_str());
}

}  // namespace sim::detail
