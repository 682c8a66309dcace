/*
 * Repeats one port exchange until it succeeds, the tries run out or the window closes during a
 * pause.
 */
#include "engine/exchange_tries.h"

#include "engine/drive_session.h"
#include "engine/wait.h"

namespace engine {

std::optional<protocol::Result> TryExchange(int tries, std::int32_t pauseMs, const PortExchange& exchange,
                                            const std::function<bool()>& closing) {
  // Returned unchanged when tries is 0 or less, as no exchange is then made.
  protocol::Result result = protocol::kNoAnswer;
  for (int attempt = 0; attempt < tries; ++attempt) {
    result = exchange(Session().PortHandle.load(), Session().CurrentAxis.load());
    if (result == protocol::kOk) break;
    if (pauseMs > 0) {
      WaitMs(pauseMs);
      if (closing && closing()) return std::nullopt;
    }
  }
  return result;
}

}  // namespace engine
