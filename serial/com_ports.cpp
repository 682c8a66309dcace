#include "serial/com_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "serial/com_map.h"
#include "serial/folder_setting.h"

namespace serial {
namespace {

constexpr std::string_view kSystemPortFolder = "/dev/drive-setup";

FolderSetting gDeviceFolder("/dev");

std::mutex gFolderMutex;
std::string gFolderOverride;  // guarded by gFolderMutex; "" : the default folder
std::string gSystemFolderOverride;  // guarded by gFolderMutex; "" : kSystemPortFolder

std::string DefaultBaseFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative runtime dir is invalid by definition; fall back to /tmp then.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/drive-setup";
  return "/tmp/drive-setup-" + std::to_string(geteuid());
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folders that must be private to this user, outermost first. For the
// default layout the tool's own parent folder counts too: under /tmp another
// user could otherwise create it first and plant links in it. A folder given by
// SetPortFolder lives wherever its caller chose; only the folder itself is ours.
std::vector<std::string> PrivateFolders() {
  std::lock_guard lock(gFolderMutex);
  if (!gFolderOverride.empty()) return {gFolderOverride};
  const std::string base = DefaultBaseFolder();
  return {base, base + "/ports"};
}

bool IsPrivate(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// lstat, so that a symbolic link in place of the folder is refused as well.
bool CheckPrivate(const std::string& path, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = path + ": cannot be read";
    return false;
  }
  if (IsPrivate(st)) return true;
  if (error != nullptr) {
    *error = path + ": not a private folder of this user (it must be a real folder, owned by"
                    " this user, that neither group nor others may write)";
  }
  return false;
}

// Opens the port folder (the last of `folders`) for reading its links, or -1
// when any of `folders` is missing or not private. The check is repeated on the
// open descriptor so that nothing can be swapped in between the check and the
// reading.
int OpenPortFolder(const std::vector<std::string>& folders, std::string* path) {
  *path = folders.back();
  for (const std::string& folder : folders) {
    if (!CheckPrivate(folder, nullptr)) return -1;
  }
  const int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !IsPrivate(st)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the system port folder, or -1 when it is missing or others than root
// and this user could have put links in it.
int OpenSystemPortFolder(std::string* path) {
  *path = SystemPortFolder();
  const int fd = open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The links "COMn" of one folder, for the numbers that have none yet. Takes
// dirFd and closes it; -1 reads nothing.
void ReadLinksOf(int dirFd, const std::string& folder, PortInventory* inventory) {
  if (dirFd < 0) return;
  for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
    if (!inventory->links[static_cast<std::size_t>(n - 1)].empty()) continue;
    char target[PATH_MAX];
    const std::string name = "COM" + std::to_string(n);
    const ssize_t length = readlinkat(dirFd, name.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;  // no such entry, or not a link
    std::string path(target, static_cast<std::size_t>(length));
    if (path[0] != '/') path = folder + "/" + path;
    std::string canonical = CanonicalPath(path);
    if (!canonical.empty()) inventory->linkedDevices.push_back(std::move(canonical));
    inventory->links[static_cast<std::size_t>(n - 1)] = std::move(path);
  }
  close(dirFd);
}

// The user's own links first: they may override what a udev rule pins.
void ReadLinks(const std::vector<std::string>& portFolders, PortInventory* inventory) {
  std::string folder;
  int dirFd = OpenPortFolder(portFolders, &folder);
  ReadLinksOf(dirFd, folder, inventory);
  dirFd = OpenSystemPortFolder(&folder);
  ReadLinksOf(dirFd, folder, inventory);
}

bool IsCharDevice(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_CHR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode);
}

void ReadDevices(PortInventory* inventory) {
  DIR* dir = opendir(inventory->deviceFolder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (IsSerialDeviceName(entry->d_name) && IsCharDevice(dir, entry)) {
      inventory->deviceNames.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
}

std::array<std::string, kLastComNumber> Resolve(const std::vector<std::string>& portFolders) {
  PortInventory inventory;
  inventory.deviceFolder = DeviceFolder();
  ReadLinks(portFolders, &inventory);
  ReadDevices(&inventory);
  return MapComNumbers(inventory);
}

}  // namespace

std::string PortFolder() { return PrivateFolders().back(); }

std::string DeviceFolder() { return gDeviceFolder.Get(); }

void SetDeviceFolder(const std::string& path) { gDeviceFolder.Set(path); }

std::string SystemPortFolder() {
  std::lock_guard lock(gFolderMutex);
  return gSystemFolderOverride.empty() ? std::string(kSystemPortFolder) : gSystemFolderOverride;
}

void SetSystemPortFolder(const std::string& path) {
  std::lock_guard lock(gFolderMutex);
  gSystemFolderOverride = path;
}

void SetPortFolder(const std::string& path) {
  std::lock_guard lock(gFolderMutex);
  gFolderOverride = WithoutTrailingSlashes(path);
}

bool EnsurePortFolder(std::string* error) {
  for (const std::string& folder : PrivateFolders()) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error != nullptr) *error = folder + ": cannot be created";
      return false;
    }
    if (!CheckPrivate(folder, error)) return false;
  }
  return true;
}

std::array<std::string, kLastComNumber> ResolveComPorts() { return Resolve(PrivateFolders()); }

std::array<std::string, kLastComNumber> ResolveComPorts(const std::string& portFolder) {
  return Resolve({WithoutTrailingSlashes(portFolder)});
}

std::array<std::string, kLastComNumber> ResolveComDevices() {
  std::array<std::string, kLastComNumber> devices = ResolveComPorts();
  for (std::string& device : devices) device = CanonicalPath(device);
  return devices;
}

std::string CanonicalPath(const std::string& path) {
  char canonical[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), canonical) == nullptr) return {};
  return canonical;
}

std::string ResolveComPort(int n) {
  if (n < kFirstComNumber || n > kLastComNumber) return {};
  return ResolveComPorts()[static_cast<std::size_t>(n - kFirstComNumber)];
}

}  // namespace serial
