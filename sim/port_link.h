#pragma once
// Publishing the simulator's pseudo-terminal as a "COMn" symbolic link in the
// port folder, so that the tool finds it by number, and taking it away again.

#include <string>

namespace sim::detail {

struct PublishedLink {
  int number = 0;    // n of COMn; 0 when nothing was published
  std::string path;  // folder/COMn
};

// Creates folder/COMn -> device. wanted 1..32 takes that number, 0 the lowest
// free one. A number is free when no device resolves to it (serial's COM
// resolution with this folder's links: a number that a system link or the scan
// of /dev gives to a device is not free, so that publishing never moves another
// device to a new number), or when its entry is a link left behind by a
// simulator that died (it points into /dev/pts/ at a device that no longer
// exists). Any other entry, a user's own link included, is left alone; a
// number asked for is taken whatever the scan would give it, as a user's own
// link would be. Creation is atomic, and simulators of several processes sharing the
// folder take turns through a lock on the folder itself.
PublishedLink PublishLink(const std::string& folder, int wanted, const std::string& device,
                          std::string* error);

// Removes the link, but only while it still points at device.
void RemoveLink(const PublishedLink& link, const std::string& device);

// Creates folder (and missing parents) with mode 0700.
bool MakeFolder(const std::string& folder, std::string* error);

}  // namespace sim::detail
