#pragma once
// The window's own exchanges (handshake, save) are tried again after a pause
// when they fail; the window may begin to close during that pause, and then
// nothing more may be sent.

#include <cstdint>
#include <functional>
#include <optional>

#include "protocol/drive_protocol.h"

namespace engine {

// One exchange with the port and axis of its moment.
using PortExchange = std::function<protocol::Result(serial::Handle, protocol::Slave)>;

// Up to `tries` tries of `exchange` on PortHandle and CurrentAxis (both read
// afresh at each try, as the operator may change neither meanwhile but a lost
// port is seen at once), with a pause of `pauseMs` (WaitMs) after every failed
// try, the last one included (0: no pause). The last try's result; nullopt
// when `closing` holds after a pause.
std::optional<protocol::Result> TryExchange(int tries, std::int32_t pauseMs, const PortExchange& exchange,
                                            const std::function<bool()>& closing);

}  // namespace engine
