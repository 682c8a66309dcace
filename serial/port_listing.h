#pragma once
// What the port list offers, decided without opening any device. On Linux an
// open raises DTR and RTS and the close drops them again: boards behind ttyACM
// and many behind ttyUSB reset on that edge, and RS-485 adapters that steer
// their direction by RTS key their transmitter on a live line. So the list
// goes by what the file system, sysfs, /proc and the lock files tell; only the
// operator's 开启通信 opens a device (serial_port.h), and its exclusive-open
// checks stay the last word: a program that holds the device in a way only an
// open can see (exclusive mode, a lock) shows up there.

#include <optional>
#include <string>
#include <string_view>

namespace serial {

// The sysfs mount point that the checks read: /sys unless SetSysfsFolder gave
// another. Tests give a fake one here, never through the environment; "" returns
// to the default.
std::string SysfsFolder();
void SetSysfsFolder(const std::string& path);

// The decimal number in the sysfs attribute at `relative` (below SysfsFolder(),
// e.g. "class/tty/ttyS0/type"); nullopt when it is missing or no number.
std::optional<unsigned> SysfsNumber(const std::string& relative);
// The last part of the symbolic link at `relative` below SysfsFolder() (a
// driver's name, say); "" when there is no link.
std::string SysfsLinkName(const std::string& relative);

// True for a legacy serial device ("ttyS" and digits) that has no UART behind
// it: sysfs (class/tty/<name>/type) reports port type 0 (unknown), or nothing
// readable. A desktop kernel makes its 32 ttyS devices whether or not a UART
// answers at their addresses; common serial tools hide those by the same test.
// Other names are never placeholders: a ttyUSB or ttyACM device exists only
// while its hardware does.
bool IsPlaceholderPort(std::string_view deviceName);

// True when the device at `path` would be listed: it exists, is a character
// device that this user may read and write (faccessat with AT_EACCESS, so a
// user outside the dialout group is not offered what he cannot open), is no
// other kind of device as far as sysfs knows (a link may point at /dev/null),
// is not a placeholder (above), and no other process holds it (/proc or a
// lock file, port_holders.h). Nothing is opened.
bool ListableDevice(const std::string& path);

}  // namespace serial
