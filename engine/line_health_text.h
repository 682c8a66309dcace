#pragma once
// The line's health as text for the window (the trend window's status area and
// the connection lamp's tool tip): one line per slave that has had requests
// since the counters were reset, or kNoTrafficText when none has.

#include <array>
#include <string>

#include "protocol/line_health.h"

namespace engine {

inline constexpr const char* kNoTrafficText = "尚无通信";

// Slave kFirstHealthSlave first.
using LineHealthTable =
    std::array<protocol::SlaveHealth, protocol::kLastHealthSlave - protocol::kFirstHealthSlave + 1>;

// The counters as they are now, every slave read once.
LineHealthTable CurrentLineHealth();

// e.g. "轴1：请求 1,234　应答 1,230　无应答 3　错误应答 1　异常应答 0　中位数 4.12 ms　最长应答 9.80 ms";
// the times read "—" while no right answer has come.
std::string SlaveHealthLine(int slave, const protocol::SlaveHealth& health);

// The lines of the slaves with requests, in slave order, joined by '\n';
// kNoTrafficText when no slave has any.
std::string LineHealthText(const LineHealthTable& table);
std::string LineHealthText();  // of CurrentLineHealth()

}  // namespace engine
