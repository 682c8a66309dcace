#pragma once
// COM numbers 1 to 32 on Linux. Number n is, in this order:
//  1. the device that a symbolic link "COMn" in the port folder points at;
//  2. the device that a link "COMn" in the system port folder points at: udev
//     rules make those (SYMLINK+="drive-setup/COMn"), so they last across
//     logins, which the runtime folder does not;
//  3. otherwise, the numbers without a link go in order to the serial devices
//     present: /dev/ttyUSB*, /dev/ttyACM*, then /dev/ttyS*, each in numeric
//     order, skipping devices that a link already names.
// The port folder is $XDG_RUNTIME_DIR/drive-setup/ports, or
// /tmp/drive-setup-<uid>/ports without a runtime dir. It must be private to the
// user: created 0700, refused when another user owns it or others may write it.

#include <array>
#include <string>

#include "serial/com_map.h"

namespace serial {

// The port folder in use (the default unless SetPortFolder gave another).
std::string PortFolder();

// Tests and the simulator give the folder here, never through the environment.
// An empty path returns to the default.
void SetPortFolder(const std::string& path);

// The system port folder in use: /dev/drive-setup unless SetSystemPortFolder
// gave another (tests; "" returns to the default). Its links are followed only
// while it is a real folder of root or this user that neither group nor others
// may write. The tool never creates it.
std::string SystemPortFolder();
void SetSystemPortFolder(const std::string& path);

// The folder whose serial devices the scan numbers: /dev unless
// SetDeviceFolder gave another (tests, so that they see the devices they made
// and none of the machine's; "" returns to /dev).
std::string DeviceFolder();
void SetDeviceFolder(const std::string& path);

// Creates the port folder 0700 when missing (for the default folder, its parent
// too; a folder given by SetPortFolder needs an existing parent). False, with a
// reason, when it cannot be created or is not private to this user: a real
// folder (not a symbolic link), owned by this user, writable by nobody else.
// The links of a folder that is not private are never followed.
bool EnsurePortFolder(std::string* error = nullptr);

// Device path of every COM number in one scan (index 0 is COM1); "" where none.
// A link's target is given as the link names it, whether or not it exists.
std::array<std::string, kLastComNumber> ResolveComPorts();

// The same with the links of `portFolder` in place of the port folder's (the
// simulator, publishing in a folder of its caller's choice, asks what the tool
// would find there). The folder's links are followed only while it is private.
std::array<std::string, kLastComNumber> ResolveComPorts(const std::string& portFolder);

// The canonical path of every COM number's device in one scan (every link on
// the way followed, as CanonicalPath does); "" where none or where the device
// is missing. This is the device a number names at this moment: a link may be
// moved to another device later, the canonical path stays with this one.
std::array<std::string, kLastComNumber> ResolveComDevices();

// The path with every symbolic link resolved, or "" when it names nothing.
std::string CanonicalPath(const std::string& path);

// Device path of COM n, or "" when n is out of range or has no device.
std::string ResolveComPort(int n);

}  // namespace serial
