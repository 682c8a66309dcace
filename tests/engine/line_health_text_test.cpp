// The line's health as the window shows it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/line_health_text.h"
#include "protocol/line_health.h"

namespace {

using protocol::SlaveHealth;

// Fills SlaveHealth by position, so the arguments must stay in the order of its members; two
// swapped counts would still compile.
SlaveHealth Health(std::uint64_t requests, std::uint64_t answers, std::uint64_t noAnswer,
                   std::uint64_t wrong, std::uint64_t exceptions, std::optional<double> medianMs,
                   std::optional<double> worstMs) {
  return {requests, answers, noAnswer, wrong, exceptions, medianMs, worstMs};
}

TEST(SlaveHealthLine, FiguresGroupedAndTimesInMilliseconds) {
  struct Case {
    const char* name;
    int slave;
    SlaveHealth health;
    std::string want;
  };
  // In each row the answers and the three kinds of failure add up to the requests, as in 1230 + 3
  // + 1 + 0 = 1234. Times are rounded to two decimals, so 1.026 shows as 1.03.
  const Case cases[] = {
      {"a busy line", 1, Health(1234, 1230, 3, 1, 0, 4.12, 9.8),
       "轴1：请求 1,234　应答 1,230　无应答 3　错误应答 1　异常应答 0　中位数 4.12 ms　最长应答 9.80 ms"},
      {"no right answer yet: no times", 6, Health(5, 0, 2, 2, 1, std::nullopt, std::nullopt),
       "轴6：请求 5　应答 0　无应答 2　错误应答 2　异常应答 1　中位数 —　最长应答 —"},
      {"long run, fast answers", 3, Health(12345678, 12345678, 0, 0, 0, 0.4, 1.026),
       "轴3：请求 12,345,678　应答 12,345,678　无应答 0　错误应答 0　异常应答 0　中位数 0.40 ms　最长应答 1.03 ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::SlaveHealthLine(c.slave, c.health), c.want) << c.name;
}

TEST(LineHealthText, OneLinePerSlaveWithRequestsInSlaveOrder) {
  engine::LineHealthTable table{};
  EXPECT_STREQ(engine::kNoTrafficText, "尚无通信");
  EXPECT_EQ(engine::LineHealthText(table), engine::kNoTrafficText);

  // The index is the slave number less one. Slaves 1, 3, 4 and 6 keep zero requests and get no
  // line.
  table[4] = Health(2, 2, 0, 0, 0, 1.5, 2.0);  // slave 5
  // One request without an answer is enough for a line; its times show as dashes.
  table[1] = Health(1, 0, 1, 0, 0, std::nullopt, std::nullopt);  // slave 2
  EXPECT_EQ(engine::LineHealthText(table),
            engine::SlaveHealthLine(2, table[1]) + "\n" + engine::SlaveHealthLine(5, table[4]));
}

TEST(LineHealthText, ReadsTheCountersAsTheyAreNow) {
  // The counters outlive a single test, so they are cleared before the first check and again at
  // the end.
  protocol::ResetLineHealth();
  EXPECT_EQ(engine::LineHealthText(), engine::kNoTrafficText);
  // With a single answer, its 2000 µs are both the median and the longest time.
  protocol::RecordExchange(6, protocol::ExchangeOutcome::kAnswered, std::chrono::microseconds(2000));
  EXPECT_EQ(engine::LineHealthText(),
            "轴6：请求 1　应答 1　无应答 0　错误应答 0　异常应答 0　中位数 2.00 ms　最长应答 2.00 ms");
  protocol::ResetLineHealth();
  EXPECT_EQ(engine::LineHealthText(), engine::kNoTrafficText);
}

}  // namespace
