#include "protocol/line_health.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace protocol {

namespace {

constexpr std::int64_t kBucketUs = kAnswerTimeBucket.count();
constexpr std::size_t kTimedBuckets = static_cast<std::size_t>(kAnswerTimeRange.count() / kBucketUs);
constexpr std::size_t kOverflowBucket = kTimedBuckets;  // answers of kAnswerTimeRange or longer
constexpr std::int64_t kNoWorst = -1;
static_assert(kAnswerTimeRange.count() % kBucketUs == 0, "the range is whole buckets");
// 6 slaves x 5001 buckets x 8 bytes: about 240 KB, fixed.

struct Counters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> answers{0};
  std::atomic<std::uint64_t> noAnswer{0};
  std::atomic<std::uint64_t> wrongAnswers{0};
  std::atomic<std::uint64_t> exceptions{0};
  std::atomic<std::int64_t> worstUs{kNoWorst};
  std::array<std::atomic<std::uint64_t>, kTimedBuckets + 1> buckets{};
};

// Static storage: the counters live as long as the program and never move, so
// an exchange on a worker thread can record while the window reads.
std::array<Counters, kLastHealthSlave - kFirstHealthSlave + 1> gSlaves;

Counters* SlotOf(int slave) {
  if (slave < kFirstHealthSlave || slave > kLastHealthSlave) return nullptr;
  return &gSlaves[static_cast<std::size_t>(slave - kFirstHealthSlave)];
}

std::atomic<std::uint64_t>& OutcomeCounter(Counters& c, ExchangeOutcome outcome) {
  switch (outcome) {
    case ExchangeOutcome::kAnswered: return c.answers;
    case ExchangeOutcome::kNoAnswer: return c.noAnswer;
    case ExchangeOutcome::kWrongAnswer: return c.wrongAnswers;
    case ExchangeOutcome::kException: return c.exceptions;
  }
  return c.noAnswer;
}

void RaiseTo(std::atomic<std::int64_t>& worst, std::int64_t us) {
  std::int64_t seen = worst.load();
  // Tries again only when the value changed in between (another thread raised
  // it) or the weak exchange failed spuriously; ends once the stored value is
  // not below ours.
  while (seen < us && !worst.compare_exchange_weak(seen, us)) {
  }
}

double Ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

std::optional<double> MedianOfBuckets(const std::vector<std::uint64_t>& buckets, double worstMs) {
  std::uint64_t total = 0;
  for (std::uint64_t n : buckets) total += n;
  if (total == 0) return std::nullopt;
  // An answer stands for the middle of its bucket (so the median is off by at
  // most half a bucket), but never for more than the worst, which no answer
  // exceeds: the worst's own bucket may have its middle above it. The overflow
  // bucket has no middle; its lower edge is all that is known of its answers.
  const auto valueAt = [&](std::uint64_t rank) {  // rank 1..total, smallest first
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i < kOverflowBucket; ++i) {
      seen += buckets[i];
      if (seen >= rank) break;
    }
    const double middle = i >= kOverflowBucket
                              ? Ms(kAnswerTimeRange.count())
                              : Ms(static_cast<std::int64_t>(i) * kBucketUs + kBucketUs / 2);
    return std::min(middle, worstMs);
  };
  // Of an even number, the mean of the two middle ones.
  const std::uint64_t low = (total + 1) / 2;
  const std::uint64_t high = total / 2 + 1;
  return (valueAt(low) + valueAt(high)) / 2.0;
}

}  // namespace

// The order of the stores and of the loads keeps every snapshot sound while
// exchanges go on: a request is counted before its outcome, a right answer's
// worst before its bucket and its bucket before its count; LineHealthOf loads
// in the opposite order. So a snapshot never shows more outcomes than
// requests, more right answers than timed ones, or a median without a worst.
void RecordExchange(std::uint8_t slave, ExchangeOutcome outcome,
                    std::chrono::microseconds answerTime) {
  Counters* c = SlotOf(slave);
  if (c == nullptr) return;
  c->requests.fetch_add(1);
  if (outcome == ExchangeOutcome::kAnswered) {
    const std::int64_t us = std::max<std::int64_t>(answerTime.count(), 0);
    RaiseTo(c->worstUs, us);
    const auto bucket = static_cast<std::size_t>(us / kBucketUs);
    c->buckets[std::min(bucket, kOverflowBucket)].fetch_add(1);
  }
  OutcomeCounter(*c, outcome).fetch_add(1);
}

void ResetLineHealth() {
  // In the order LineHealthOf loads, so that a snapshot taken during a reset
  // still shows no more outcomes than requests.
  for (Counters& c : gSlaves) {
    for (ExchangeOutcome o : {ExchangeOutcome::kAnswered, ExchangeOutcome::kNoAnswer,
                              ExchangeOutcome::kWrongAnswer, ExchangeOutcome::kException}) {
      OutcomeCounter(c, o).store(0);
    }
    for (std::atomic<std::uint64_t>& b : c.buckets) b.store(0);
    c.worstUs.store(kNoWorst);
    c.requests.store(0);
  }
}

SlaveHealth LineHealthOf(int slave) {
  SlaveHealth h;
  Counters* c = SlotOf(slave);
  if (c == nullptr) return h;
  h.answers = c->answers.load();
  h.noAnswer = c->noAnswer.load();
  h.wrongAnswers = c->wrongAnswers.load();
  h.exceptions = c->exceptions.load();
  std::vector<std::uint64_t> buckets(c->buckets.size());
  for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] = c->buckets[i].load();
  const std::int64_t worst = c->worstUs.load();
  h.requests = c->requests.load();
  if (worst != kNoWorst) {
    h.worstMs = Ms(worst);
    h.medianMs = MedianOfBuckets(buckets, *h.worstMs);
  }
  return h;
}

}  // namespace protocol
