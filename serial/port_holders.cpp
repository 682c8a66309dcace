#include "serial/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "serial/folder_setting.h"
#include "serial/sys_call.h"

namespace serial {
namespace {

constexpr const char* kDefaultLockFolder = "/var/lock";
constexpr std::string_view kDeviceFolder = "/dev/";
// Unix98 pseudo-terminals: slaves on majors 136 to 143, the multiplexer
// (/dev/ptmx, /dev/pts/ptmx) on 5:2.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr unsigned kPtyMinorsPerMajor = 256;
const dev_t kPtyMultiplexer = makedev(5, 2);
// A lock file holds a PID in at most a few dozen bytes; more is not a lock file.
constexpr std::size_t kLockFileMost = 64;
// No PID is above the kernel's limit (PID_MAX_LIMIT, 2^22). This also tells a
// binary int from four bytes of text: blanks and digits make a far larger int.
constexpr long long kMostPid = 4194304;

FolderSetting gLockFolder(kDefaultLockFolder);

// Index of the pseudo-terminal whose slave `device` is, or nullopt for any
// other device.
std::optional<unsigned> PtyIndex(const struct stat& device) {
  if (!S_ISCHR(device.st_mode)) return std::nullopt;
  const unsigned major = ::major(device.st_rdev);
  if (major < kFirstPtySlaveMajor || major > kLastPtySlaveMajor) return std::nullopt;
  return (major - kFirstPtySlaveMajor) * kPtyMinorsPerMajor + ::minor(device.st_rdev);
}

// The same device. A hardware device is one whatever node names it (a
// container's /dev has its own nodes); pseudo-terminals of different devpts
// instances share device numbers, so for them only the very node counts.
bool SameDevice(const struct stat& a, const struct stat& device, bool pty) {
  if (a.st_dev == device.st_dev && a.st_ino == device.st_ino) return true;
  return !pty && S_ISCHR(a.st_mode) && a.st_rdev == device.st_rdev;
}

// The pseudo-terminal index that the master descriptor `fdName` of a process
// serves, from its fdinfo ("tty-index:\t3").
std::optional<unsigned> MasterIndex(int processFd, const char* fdName) {
  const std::string path = std::string("fdinfo/") + fdName;
  const int fd = RetryEintr([&] { return openat(processFd, path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  char text[512];
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view info(text, static_cast<std::size_t>(n));
  constexpr std::string_view kKey = "tty-index:";
  const std::size_t at = info.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t first = at + kKey.size();
  while (first < info.size() && (info[first] == ' ' || info[first] == '\t')) ++first;
  unsigned index = 0;
  const auto [end, ec] = std::from_chars(info.data() + first, info.data() + info.size(), index);
  if (ec != std::errc() || end == info.data() + first) return std::nullopt;
  return index;
}

// True when the process whose /proc folder is `processFd` has the device open
// and is not the far end of its pseudo-terminal. A process whose descriptors
// this user may not see (another user's, or one that has just ended) counts
// as not holding it: /proc is all there is to go by.
bool ProcessHolds(int processFd, const struct stat& device, std::optional<unsigned> ptyIndex) {
  const int fdFolder = RetryEintr([&] { return openat(processFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fdFolder < 0) return false;
  DIR* dir = fdopendir(fdFolder);
  if (dir == nullptr) {
    close(fdFolder);
    return false;
  }
  bool holdsDevice = false;
  bool holdsMaster = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // Only descriptors of files under /dev are looked at more closely. Sockets,
    // pipes and the like name no path, and a stat of a file on a network or
    // FUSE file system could wait on a server without limit; /dev is in memory.
    char target[PATH_MAX];
    const ssize_t length = readlinkat(fdFolder, entry->d_name, target, sizeof target);
    if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)).substr(0, kDeviceFolder.size()) !=
                           kDeviceFolder) {
      continue;
    }
    struct stat st {};
    if (fstatat(fdFolder, entry->d_name, &st, 0) != 0) continue;
    if (ptyIndex && S_ISCHR(st.st_mode) && st.st_rdev == kPtyMultiplexer) {
      holdsMaster = holdsMaster || MasterIndex(processFd, entry->d_name) == ptyIndex;
    } else if (SameDevice(st, device, ptyIndex.has_value())) {
      holdsDevice = true;
    }
  }
  closedir(dir);  // also closes fdFolder
  return holdsDevice && !holdsMaster;
}

bool OpenByAnotherProcess(const struct stat& device) {
  const int procFd = RetryEintr([] { return open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (procFd < 0) return false;
  DIR* proc = fdopendir(procFd);
  if (proc == nullptr) {
    close(procFd);
    return false;
  }
  const std::optional<unsigned> ptyIndex = PtyIndex(device);
  const pid_t self = getpid();
  bool held = false;
  while (!held) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == self) continue;
    const int processFd = RetryEintr([&] { return openat(procFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (processFd < 0) continue;
    held = ProcessHolds(processFd, device, ptyIndex);
    close(processFd);
  }
  closedir(proc);  // also closes procFd
  return held;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The names a lock file for the device may carry: "LCK..ttyUSB0" for
// /dev/ttyUSB0; for a device in a folder below /dev both its last part and its
// path below /dev with '_' for '/' are in use ("LCK..3", "LCK..pts_3").
std::vector<std::string> LockNames(const std::string& path) {
  std::vector<std::string> names;
  std::vector<std::string> paths{path};
  char canonical[PATH_MAX];
  if (realpath(path.c_str(), canonical) != nullptr && path != canonical) paths.emplace_back(canonical);
  for (const std::string& p : paths) {
    const std::size_t slash = p.rfind('/');
    names.push_back(p.substr(slash == std::string::npos ? 0 : slash + 1));
    if (p.compare(0, kDeviceFolder.size(), kDeviceFolder) == 0) {
      std::string below = p.substr(kDeviceFolder.size());
      std::replace(below.begin(), below.end(), '/', '_');
      names.push_back(std::move(below));
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}

// The PID in a lock file, or nullopt when there is no such file or it names
// no process. The file is read without following a link and without waiting.
std::optional<pid_t> ReadLockFile(const std::string& file) {
  const int fd = RetryEintr([&] { return open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char content[kLockFileMost];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    n = RetryEintr([&] { return read(fd, content, sizeof content); });
  }
  close(fd);
  if (n <= 0) return std::nullopt;
  return LockFilePid(std::string_view(content, static_cast<std::size_t>(n)));
}

bool LockedByAnotherProcess(const std::string& path) {
  const std::string folder = LockFolder();
  for (const std::string& name : LockNames(path)) {
    const std::optional<pid_t> pid = ReadLockFile(folder + "/LCK.." + name);
    // A lock of a process that has ended is stale: its program died without
    // removing it. One naming this process is as stale: we never write one.
    if (pid && *pid != getpid() && Alive(*pid)) return true;
  }
  return false;
}

}  // namespace

std::string LockFolder() { return gLockFolder.Get(); }

void SetLockFolder(const std::string& path) { gLockFolder.Set(path); }

std::optional<pid_t> LockFilePid(std::string_view content) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string_view text = content;
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  long long number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  const bool ascii = !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!ascii) {
    if (content.size() != sizeof(int)) return std::nullopt;
    int binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    number = binary;
  }
  if (number <= 0 || number > kMostPid) return std::nullopt;
  return static_cast<pid_t>(number);
}

bool HeldByAnotherProcess(const std::string& path, const struct stat& device) {
  return LockedByAnotherProcess(path) || OpenByAnotherProcess(device);
}

}  // namespace serial
