// The connection handshake behind every way a line hands bytes on, at every
// baud: every one of its reads and writes is answered at its first try.

#include <gtest/gtest.h>

#include <optional>

#include "engine/drive_handshake.h"
#include "engine/drive_session.h"
#include "sim/drive_sim.h"
#include "tests/support/sim_bus.h"

namespace {

// Runs the whole handshake once for each of the 30 pairings of six delivery models and five bauds,
// on a new bus each time. The retry callback lets an exchange recover as usual but counts the
// failed tries, so a handshake that reaches kDone only by retrying still fails the test.
TEST(HandshakeBehindEveryLine, CompletesWithoutARetryAtEveryBaud) {
  const sim::Delivery models[] = {sim::Delivery::kByteTimed, sim::Delivery::kFifo8,   sim::Delivery::kFifo14,
                                  sim::Delivery::kFtdi1ms,   sim::Delivery::kFtdi16ms, sim::Delivery::kCh340};
  for (const sim::Delivery model : models) {
    for (const int baud : {9600, 19200, 38400, 115200, 250000}) {
      SCOPED_TRACE(testing::Message() << sim::DeliveryName(model) << " at " << baud << " baud");
      testing_support::SimBus bus(sim::Options{.paceBaud = baud, .delivery = model});
      // A bus that did not come up ends the whole test here, and the remaining pairings do not
      // run.
      ASSERT_TRUE(bus.ok()) << bus.error();
      int failed = 0;
      engine::DriveHandshake handshake(
          [&failed](int tries, std::int32_t, const engine::HandshakeExchange& exchange) -> std::optional<protocol::Result> {
            protocol::Result result = protocol::kNoAnswer;
            for (int i = 0; i < tries; ++i) {
              result = exchange(engine::Session().PortHandle.load(), engine::Session().CurrentAxis.load());
              if (result == protocol::kOk) break;
              // Counts tries, not exchanges: two misses and then an answer add 2, though the
              // exchange returns kOk.
              ++failed;
            }
            return result;
          });
      EXPECT_EQ(handshake.ReadScalings(), engine::HandshakeStage::kDone);
      EXPECT_EQ(handshake.ReadParameters(), engine::HandshakeStage::kDone);
      EXPECT_FALSE(handshake.failure().has_value());
      EXPECT_EQ(failed, 0) << "exchanges that needed another try";
    }
  }
}

}  // namespace
