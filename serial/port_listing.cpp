#include "serial/port_listing.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "serial/com_ports.h"
#include "serial/folder_setting.h"
#include "serial/port_holders.h"
#include "serial/sys_call.h"

namespace serial {
namespace {

constexpr const char* kDefaultSysfsFolder = "/sys";
constexpr std::string_view kLegacyPrefix = "ttyS";
constexpr std::string_view kTtySubsystem = "tty";
// The port type that sysfs reports for a ttyS device without a UART behind it
// (PORT_UNKNOWN of the kernel's serial core).
constexpr unsigned kUnknownPortType = 0;
// A numeric attribute is a short decimal number and a line end; more is no number.
constexpr std::size_t kTypeMost = 32;

FolderSetting gSysfsFolder(kDefaultSysfsFolder);

// "ttyS" and digits only: "ttyS0", "ttyS31", not "ttySAC0" or "ttyS".
bool IsLegacyName(std::string_view name) {
  if (name.size() <= kLegacyPrefix.size() || name.substr(0, kLegacyPrefix.size()) != kLegacyPrefix) return false;
  return std::all_of(name.begin() + kLegacyPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number in the text of a numeric attribute ("4\n"); nullopt for anything else.
std::optional<unsigned> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  unsigned type = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return type;
}

std::optional<unsigned> ReadPortType(std::string_view deviceName) {
  return SysfsNumber("class/tty/" + std::string(deviceName) + "/type");
}

// True when sysfs files the character device under a subsystem other than tty
// (a link that points at /dev/null, say). Pseudo-terminals have no entry there,
// and without sysfs nothing has: what is not known is not refused, and the
// open's own terminal check has the last word.
bool OtherKindOfDevice(const struct stat& device) {
  const std::string subsystem = SysfsLinkName("dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                                              std::to_string(minor(device.st_rdev)) + "/subsystem");
  return !subsystem.empty() && subsystem != kTtySubsystem;
}

}  // namespace

std::string SysfsFolder() { return gSysfsFolder.Get(); }

std::optional<unsigned> SysfsNumber(const std::string& relative) {
  const std::string path = SysfsFolder() + "/" + relative;
  const int fd = RetryEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return std::nullopt;
  char text[kTypeMost];
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text); });
  close(fd);
  if (n <= 0) return std::nullopt;
  return ParseNumber(std::string_view(text, static_cast<std::size_t>(n)));
}

std::string SysfsLinkName(const std::string& relative) {
  const std::string path = SysfsFolder() + "/" + relative;
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0) return "";
  const std::string_view link(target, static_cast<std::size_t>(n));
  return std::string(link.substr(link.rfind('/') + 1));  // npos + 1 is 0: the whole link
}

void SetSysfsFolder(const std::string& path) { gSysfsFolder.Set(path); }

bool IsPlaceholderPort(std::string_view deviceName) {
  if (!IsLegacyName(deviceName)) return false;
  const std::optional<unsigned> type = ReadPortType(deviceName);
  return !type || *type == kUnknownPortType;
}

bool ListableDevice(const std::string& path) {
  struct stat device {};
  if (path.empty() || stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return false;
  const std::string canonical = CanonicalPath(path);
  const std::string_view name = std::string_view(canonical).substr(canonical.rfind('/') + 1);
  if (canonical.empty() || OtherKindOfDevice(device) || IsPlaceholderPort(name)) return false;
  // Last: it reads every process's descriptors.
  return !HeldByAnotherProcess(path, device);
}

}  // namespace serial
