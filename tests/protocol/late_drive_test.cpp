// A drive that answers every request a little after the tool's read limit, as
// one behind a USB adapter that holds received bytes too long does. Each of
// its answers reaches the tool while the next exchange is starting; none may
// be taken for that exchange's answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/drive_protocol.h"
#include "pty_link.h"
#include "sim/drive_sim.h"

namespace {

using namespace protocol;

constexpr int kCom = 10;
constexpr int kBaud = 115200;

TEST(LateDrive, SameShapeReadsNeverShowEachOthersValues) {
  prototest::PortFolder folder;
  // Answers at once, each a little after the limits of a line that hands
  // bytes on as they come.
  testing_support::GivenLine line(testing_support::WireLine());
  sim::Options options;
  options.comNumber = kCom;
  sim::Simulator sim(options);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  // Two registers read with the same request shape and answer length (9 bytes,
  // read limit 20 ms), holding different values.
  sim.SetLongRegister(1, 0x0028, 12800);  // resolution base
  sim.SetLongRegister(1, 0x002A, 3200);   // pulse length
  sim::Faults faults;
  faults.lateMs = 26;
  sim.SetFaults(1, faults);
  const Handle handle = serial::OpenPort(kCom, kBaud, 8, serial::kOneStopBit, serial::kEvenParity);
  ASSERT_NE(handle, 0);

  int answered = 0;
  for (int i = 0; i < 16; ++i) {
    const bool base = i % 2 == 0;
    double value = -1;
    const Result r = base ? ReadResolutionBase(handle, 1, value) : ReadPulseLength(handle, 1, value);
    SCOPED_TRACE(testing::Message() << "read " << i << (base ? " (resolution base)" : " (pulse length)"));
    if (r == kOk) {
      // Only a machine too loaded to time the line could let an answer in time.
      ++answered;
      EXPECT_EQ(value, base ? 12800 : 3200);
    } else {
      EXPECT_EQ(r, kNoAnswer);
      EXPECT_EQ(value, -1);
    }
  }
  serial::ClosePort(handle);
  EXPECT_LT(answered, 16);
}

}  // namespace
