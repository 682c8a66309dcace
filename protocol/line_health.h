#pragma once
// The line's health per slave since it was last reset (communication opened):
// every exchange that went out is counted with what came back and, for a
// right answer, how long it took. Thread-safe and lock-free on the exchange's
// side; bounded memory (answer times in fixed buckets for the median).

#include <chrono>
#include <cstdint>
#include <optional>

namespace protocol {

inline constexpr int kFirstHealthSlave = 1;
inline constexpr int kLastHealthSlave = 6;

struct SlaveHealth {
  std::uint64_t requests = 0;      // requests sent whole
  std::uint64_t answers = 0;       // this request's own answer came
  std::uint64_t noAnswer = 0;      // nothing or too little came within the read limit
  std::uint64_t wrongAnswers = 0;  // damaged (CRC) or not this request's answer
  std::uint64_t exceptions = 0;    // the drive refused the request
  std::optional<double> medianMs;  // of the right answers' times, send to last byte
  std::optional<double> worstMs;
};

// Right answers' times are kept in buckets this wide up to kAnswerTimeRange
// and in one bucket beyond it. The median is within half a bucket of the true
// one while the middle answers' times lie inside the range; a middle answer
// beyond it counts as kAnswerTimeRange (a lower bound). The worst is exact.
inline constexpr std::chrono::microseconds kAnswerTimeBucket{50};
inline constexpr std::chrono::microseconds kAnswerTimeRange{250000};

enum class ExchangeOutcome { kAnswered, kNoAnswer, kWrongAnswer, kException };

// Called by the exchange for a request that went out whole; slaves outside
// 1..6 are not counted.
void RecordExchange(std::uint8_t slave, ExchangeOutcome outcome,
                    std::chrono::microseconds answerTime);
void ResetLineHealth();
SlaveHealth LineHealthOf(int slave);

}  // namespace protocol
