#pragma once
// What one poll cycle found, as one record: the polling thread fills it read
// by read and publishes it once, at the cycle's end, to its readers (the
// window through FormView::ShowPoll, the trend through its feed). A read that
// failed leaves its field empty: readers keep what they showed. The values
// that decisions wait on (MotionBusy, the sensor flags, DriveHealthy) do not
// wait for the record: the polling sets them at the read that decides them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/polling_thread.h"
#include "protocol/drive_protocol.h"

namespace engine {

class FormView;

// The reads of a cycle, in the order they are made.
enum class PollRead : std::uint8_t {
  kError, kPosition, kTarget, kDeviation, kCurrent, kSpeed, kTime, kTravel, kPorts,
};
inline constexpr std::size_t kPollReads = 9;

struct ReadTiming {
  bool answered = false;
  std::int64_t startUs = 0;     // TrendNowUs() as the read began
  std::int64_t answeredUs = 0;  // ... and as it ended (with or without an answer)
};

struct PollRecord {
  protocol::Slave axis = 0;
  // What the error box says: the drive's own text, unless an end of motion of
  // this axis could not be confirmed (then empty, and the box keeps saying
  // that the drive does not answer).
  std::optional<std::int32_t> errorCode;
  std::optional<std::string> driveStatus;
  std::optional<std::int32_t> position;   // pulses
  std::optional<std::int32_t> target;     // pulses
  std::optional<std::int32_t> deviation;  // pulses
  std::optional<double> currentAmps;
  std::optional<double> speedRpm;          // only when the speed converts
  std::optional<bool> moving;              // from the speed read: enabled and turning
  std::optional<double> totalSeconds;
  std::optional<double> travelRevolutions;  // only when the travel converts
  std::optional<std::int32_t> ioPorts;
  std::optional<PortInputs> sensors;
  bool sensorLampsShown = false;  // as they were at the ports read
  std::array<ReadTiming, kPollReads> reads{};

  ReadTiming& timing(PollRead read) { return reads[static_cast<std::size_t>(read)]; }
  const ReadTiming& timing(PollRead read) const { return reads[static_cast<std::size_t>(read)]; }
  int failedReads() const;
};

// The record as the view's figures, units and lamps: what FormView::ShowPoll
// does unless a view shows records in its own way.
void ShowPollRecord(FormView& view, const PollRecord& record);

// The record into the trend feed, each value stamped with its own read's answer.
void FeedTrend(const PollRecord& record);

}  // namespace engine
