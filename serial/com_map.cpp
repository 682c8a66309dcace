/*
 * Turns the result of a scan into one path per COM number. Names are parsed into keys of family
 * and number, sorted, and dealt in that order to the numbers that no link has pinned. It works
 * only on its arguments and keeps no state between calls.
 */
#include "serial/com_map.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <tuple>

namespace serial {
namespace {

// Serial device families in the order their members receive COM numbers.
constexpr std::array<std::string_view, 3> kDeviceFamilies = {"ttyUSB", "ttyACM", "ttyS"};

struct DeviceKey {
  std::size_t family;
  unsigned long number;
  std::string name;
  bool operator<(const DeviceKey& other) const {
    return std::tie(family, number) < std::tie(other.family, other.number);
  }
};

// "ttyS10" -> family 2, number 10. False for any other shape ("ttySAC0", "ttyS").
bool ParseDeviceName(const std::string& name, DeviceKey* key) {
  for (std::size_t family = 0; family < kDeviceFamilies.size(); ++family) {
    const std::string_view prefix = kDeviceFamilies[family];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // Returning here skips no later family, since no prefix in the table begins another one.
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
    unsigned long number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    // Digits alone can still overflow unsigned long; such a name is refused.
    if (ec != std::errc() || end != last) return false;
    *key = DeviceKey{family, number, name};
    return true;
  }
  return false;
}

}  // namespace

bool IsSerialDeviceName(const std::string& name) {
  DeviceKey key;
  return ParseDeviceName(name, &key);
}

std::array<std::string, kLastComNumber> MapComNumbers(const PortInventory& inventory) {
  std::vector<DeviceKey> devices;
  for (const std::string& name : inventory.deviceNames) {
    DeviceKey key;
    if (ParseDeviceName(name, &key)) devices.push_back(std::move(key));
  }
  std::sort(devices.begin(), devices.end());

  std::array<std::string, kLastComNumber> paths = inventory.links;
  auto next = devices.begin();
  for (std::string& path : paths) {
    if (!path.empty()) continue;
    // The iterator carries on across COM numbers, so a device passed over or given out is not
    // looked at again. With COM1 linked to ttyUSB0, and ttyUSB1 and ttyS0 also present, COM2 gets
    // ttyUSB1 and COM3 ttyS0.
    for (; next != devices.end(); ++next) {
      const std::string device = inventory.deviceFolder + "/" + next->name;
      const auto& linked = inventory.linkedDevices;
      if (std::find(linked.begin(), linked.end(), device) != linked.end()) continue;
      path = device;
      // The break skips the loop's own increment; without this step the next free number would get
      // the same device.
      ++next;
      break;
    }
  }
  return paths;
}

}  // namespace serial
