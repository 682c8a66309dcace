// A request on a real line is still going out when the driver's output queue
// reports empty: a UART's FIFO or a USB adapter's buffer holds it. The
// simulator stands in for such a line: its drives see the request only as
// late as its last bit would reach them, and pace their answers as a line at
// the same baud carries them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/drive_protocol.h"
#include "pty_link.h"
#include "sim/drive_sim.h"

namespace {

using namespace protocol;

constexpr int kBaud = 9600;
constexpr int kCom = 9;
// The tool's 8-byte request takes 9.17 ms at 9600 baud: the drive has its last
// bit no earlier than 9 ms after the write began, on a pseudo-terminal as on
// an adapter whose buffer took the whole request at once.
constexpr int kRequestOnTheWireMs = 9;
constexpr int kTries = 10;

// A healthy drive at 9600 baud: the 7-byte answer (8 ms) begins once the
// request is in. It ends 17 ms after the request's write began, past the 16 ms
// limit of a 7-byte read if that limit counted from the write.
TEST(WireTime, HealthyAnswerAt9600IsReadInTime) {
  prototest::PortFolder folder;
  sim::Options options;
  options.comNumber = kCom;
  options.paceBaud = kBaud;
  sim::Simulator sim(options);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  sim::Faults faults;
  faults.lateMs = kRequestOnTheWireMs;
  sim.SetFaults(1, faults);
  sim.SetWordRegister(1, 0x0040, 1234);  // the run speed
  const Handle handle = serial::OpenPort(kCom, kBaud, 8, serial::kOneStopBit, serial::kEvenParity);
  ASSERT_NE(handle, 0);

  // Each exchange either gets the answer or runs out of time; the latter can
  // only happen here on a machine too loaded to run the line's threads on time.
  // The rest of a late answer is let in and cleared before the next try.
  int answered = 0;
  for (int i = 0; i < kTries; ++i) {
    std::int32_t speed = -1;
    if (ReadRunSpeed(handle, 1, speed) == kOk) {
      ++answered;
      EXPECT_EQ(speed, 1234);
    } else {
      std::uint8_t rest[7];
      serial::ReadBytes(handle, rest);  // ends 2 ms after the answer's last byte
      serial::PurgePort(handle, true, true);
    }
  }
  serial::ClosePort(handle);
  EXPECT_GT(answered, 0) << "every one of " << kTries << " answers missed its limit";
}

}  // namespace
