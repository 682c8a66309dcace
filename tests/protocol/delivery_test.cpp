// Every way a line hands an answer's bytes on, at every baud, against the
// read limits the tool derives for that kind of line: a healthy drive's answers
// of every length are never lost, a silent drive is still given up on at its
// limit (never sooner), and an answer later than that is still owed and
// cleared. Each model splits its answers at their worst point (the FIFO's
// trigger, the packetizer's tick right after the first byte).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/drive_protocol.h"
#include "pty_link.h"
#include "sim/drive_sim.h"
#include "sim/tool_line.h"
#include "tests/support/given_line.h"

namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCom = 11;
constexpr int kExchanges = 10;
// Room above a limit for a loaded machine (sanitizers, two cores).
constexpr milliseconds kGenerous{300};

constexpr int kHealthy = 1;
constexpr int kRefusing = 2;  // answers every request with an exception
constexpr int kSilent = 3;
constexpr int kLate = 4;

struct Model {
  const char* name;
  sim::Delivery delivery;
  int jitterMs;
};

const Model kModels[] = {
    {"UART without FIFO", sim::Delivery::kByteTimed, 0},
    {"16550, trigger 8", sim::Delivery::kFifo8, 0},
    {"16550, trigger 14", sim::Delivery::kFifo14, 0},
    {"FTDI at 1 ms", sim::Delivery::kFtdi1ms, 0},
    {"FTDI at 16 ms", sim::Delivery::kFtdi16ms, 0},
    {"CH340", sim::Delivery::kCh340, 0},
    {"16550, trigger 8, kernel hand-over jitter", sim::Delivery::kFifo8, 3},
    {"FTDI at 1 ms, kernel hand-over jitter", sim::Delivery::kFtdi1ms, 3},
};
const int kBauds[] = {9600, 19200, 38400, 115200, 250000};

struct Shape {
  const char* name;
  std::size_t answerBytes;
  int slave;
  std::function<Result(Handle, int)> op;  // checks its own value
  Result expected;
};

// Values the healthy drive holds, so that every answer is checked to the byte.
constexpr std::int32_t kRunSpeed = 1234;
constexpr std::int32_t kPosition = -765432;
constexpr std::uint32_t kSeconds = 98765;
constexpr std::uint64_t kTravel = 0x0102030405060708ULL;

std::vector<Shape> Shapes() {
  return {
      {"7-byte read", 7, kHealthy,
       [](Handle h, int s) {
         std::int32_t v = -1;
         const Result r = ReadRunSpeed(h, s, v);
         EXPECT_TRUE(r != kOk || v == kRunSpeed);
         return r;
       },
       kOk},
      {"8-byte write echo", 8, kHealthy, [](Handle h, int s) { return WriteRunSpeed(h, s, kRunSpeed); }, kOk},
      {"9-byte read", 9, kHealthy,
       [](Handle h, int s) {
         double v = 0;
         const Result r = ReadActualPosition(h, s, v);
         EXPECT_TRUE(r != kOk || v == kPosition);
         return r;
       },
       kOk},
      {"13-byte read", 13, kHealthy,
       [](Handle h, int s) {
         std::uint64_t v = 0;
         const Result r = ReadTotalTravel(h, s, v);
         EXPECT_TRUE(r != kOk || v == kTravel);
         return r;
       },
       kOk},
      // Whole at its fifth byte: a read cut short there would be "no answer".
      {"exception", 5, kRefusing,
       [](Handle h, int s) {
         std::int32_t v = -1;
         return ReadRunSpeed(h, s, v);
       },
       kWrongAnswer},
  };
}

// The simulator behind one model at one baud, the tool's port opened on it
// with the limits of the line that model plays.
class ModelLine {
 public:
  ModelLine(const Model& model, int baud)
      : sim_(sim::Options{.comNumber = kCom,
                          .paceBaud = baud,
                          .delivery = model.delivery,
                          .jitterMs = model.jitterMs}),
        line_(sim::ToolLineKind(model.delivery)) {
    std::string error;
    if (!sim_.Start(&error)) {
      ADD_FAILURE() << error;
      return;
    }
    sim_.SetWordRegister(kHealthy, 0x0040, kRunSpeed);
    sim_.SetPosition(kHealthy, kPosition);
    sim_.SetTotals(kHealthy, kSeconds, kTravel);
    sim_.SetFaults(kRefusing, {.exception = true});
    sim_.SetPresent(kSilent, false);
    handle_ = serial::OpenPort(kCom, baud, 8, serial::kOneStopBit, serial::kEvenParity);
    EXPECT_NE(handle_, 0);
  }
  ~ModelLine() { serial::ClosePort(handle_); }
  ModelLine(const ModelLine&) = delete;
  ModelLine& operator=(const ModelLine&) = delete;

  Handle handle() const { return handle_; }
  sim::Simulator& Sim() { return sim_; }

 private:
  prototest::PortFolder folder_;
  sim::Simulator sim_;
  testing_support::GivenLine line_;
  Handle handle_ = 0;
};

// The wire time of the tool's request before its answer's limit starts.
std::chrono::microseconds RequestTime(std::size_t bytes, int baud) {
  return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 11 * 1'000'000 / baud);
}

TEST(LineDelivery, HealthyAnswersAreNeverLostAndSilenceIsFoundAtTheLinesLimit) {
  const std::vector<Shape> shapes = Shapes();
  for (const Model& model : kModels) {
    for (const int baud : kBauds) {
      SCOPED_TRACE(testing::Message() << model.name << " at " << baud << " baud");
      ModelLine line(model, baud);
      ASSERT_NE(line.handle(), 0);
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        int lost = 0;
        for (int i = 0; i < kExchanges; ++i) {
          if (shape.op(line.handle(), shape.slave) != shape.expected) ++lost;
        }
        EXPECT_EQ(lost, 0);
      }

      // A silent drive: given up on at the line's limit, never sooner.
      const auto limit = RequestTime(8, baud) + serial::ReadLimit(line.handle(), 7);
      const auto start = Clock::now();
      std::int32_t value = -1;
      EXPECT_EQ(ReadRunSpeed(line.handle(), kSilent, value), kNoAnswer);
      const auto took = Clock::now() - start;
      EXPECT_GE(took, limit);
      EXPECT_LT(took, limit + kGenerous);
    }
  }
}

// An answer that starts after its read has given up is owed: the next
// exchange lets it in and clears the line, and gets its own answer, not the
// late one (the same shape, another value).
TEST(LineDelivery, LateAnswerIsOwedAndClearedOnEveryLine) {
  constexpr std::int32_t kLateSpeed = 4321;
  for (const Model& model : kModels) {
    for (const int baud : kBauds) {
      SCOPED_TRACE(testing::Message() << model.name << " at " << baud << " baud");
      ModelLine line(model, baud);
      ASSERT_NE(line.handle(), 0);
      line.Sim().SetWordRegister(kLate, 0x0040, kLateSpeed);
      // Starts 2 ms after the read of its 7 bytes has given up.
      const auto limit = RequestTime(8, baud) + serial::ReadLimit(line.handle(), 7);
      line.Sim().SetFaults(
          kLate, {.lateMs = static_cast<int>(std::chrono::ceil<milliseconds>(limit).count()) + 2});
      std::int32_t late = -1;
      EXPECT_EQ(ReadRunSpeed(line.handle(), kLate, late), kNoAnswer);
      EXPECT_EQ(late, -1);
      std::int32_t own = -1;
      EXPECT_EQ(ReadRunSpeed(line.handle(), kHealthy, own), kOk);
      EXPECT_EQ(own, kRunSpeed) << "the late answer was taken for the next one";
      EXPECT_EQ(line.Sim().PendingAtTool(), 0u);
    }
  }
}

}  // namespace
