#pragma once
// A line that paces both directions. The simulator paces only its answers;
// a request written to a pseudo-terminal arrives whole at once, so a cycle on
// it never pays the requests' wire time. The relay sits between the master's
// pseudo-terminal and the simulator's and hands each request byte on only when
// a line at the given baud would have carried it (11 bits a character, one
// after the other); the already paced answers pass straight back.

#include <string>

namespace bench {

struct RelayPort {
  int master = -1;     // the relay's side
  int keepSlave = -1;  // held open so the relay's side never sees a hang-up
  std::string slavePath;  // where the master under test opens the line
};

// Opens a raw pseudo-terminal for the relay; false with a reason.
bool OpenRelayPort(RelayPort* port, std::string* error);
void CloseRelayPort(RelayPort* port);

// Relays between port.master and driveSide (the simulator's device, opened by
// the caller) until stopFd becomes readable or hangs up. Sleeps in ppoll; the
// calling thread should have a fine timer slack, or each character is late.
void RunPacedRelay(const RelayPort& port, int driveSide, int stopFd, int baud);

}  // namespace bench
