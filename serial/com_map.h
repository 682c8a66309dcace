#pragma once
// The pure part of COM-number resolution: given what a scan found (the links of
// the port folder and the serial device names in the device folder), work out
// the device of every COM number. Kept apart from the scan so that it can be
// tested as data.

#include <array>
#include <string>
#include <vector>

namespace serial {

inline constexpr int kFirstComNumber = 1;
inline constexpr int kLastComNumber = 32;

struct PortInventory {
  // Absolute target of the link "COMn" in the port folder at index n - 1; ""
  // where there is no such link. A link pins its number even when its target
  // is missing: the open then fails and the number is simply not offered.
  std::array<std::string, kLastComNumber> links;
  // Canonical paths of the devices that links already name. Such a device is
  // not handed out a second time under another number.
  std::vector<std::string> linkedDevices;
  // Names of serial devices found in the device folder ("ttyUSB0", "ttyS10",
  // ...), in any order. Names of other shapes are ignored.
  std::vector<std::string> deviceNames;
  // The folder they were found in (DeviceFolder()), without a trailing slash.
  std::string deviceFolder = "/dev";
};

// True for the names of the serial device families that receive COM numbers:
// "ttyUSB", "ttyACM" or "ttyS" followed by decimal digits only.
bool IsSerialDeviceName(const std::string& name);

// Index 0 is COM1. Numbers without a link take, in order, ttyUSB*, then ttyACM*,
// then ttyS* of the device folder, each family in numeric order (ttyS9 before ttyS10).
std::array<std::string, kLastComNumber> MapComNumbers(const PortInventory& inventory);

}  // namespace serial
