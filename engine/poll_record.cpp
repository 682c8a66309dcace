/*
 * Passes one poll cycle's record on to the view's readouts, units and lamps, and to the trend
 * feed. Both go field by field and skip an empty one, so a failed read neither blanks a box nor
 * records a made-up value. Position is the exception in the trend: its failed read becomes a
 * sample on a channel of its own.
 */
#include "engine/poll_record.h"

#include "engine/form_view.h"
#include "engine/polling_thread.h"
#include "engine/trend_feed.h"
#include "numeric/number_format.h"

namespace engine {
namespace {

LampColour SensorColour(bool active) { return active ? LampColour::Red : LampColour::ButtonFace; }

void ShowPulses(FormView& view, Readout readout, const std::optional<std::int32_t>& pulses) {
  if (pulses) view.SetText(readout, numeric::FormatInteger(*pulses));
}

}  // namespace

// A read that was never made counts as failed too, since its timing keeps answered at false: a
// fresh record gives 9. An answer that held no usable value does not count.
int PollRecord::failedReads() const {
  int failed = 0;
  for (const ReadTiming& read : reads) failed += read.answered ? 0 : 1;
  return failed;
}

void ShowPollRecord(FormView& view, const PollRecord& record) {
  if (record.driveStatus) view.SetText(Readout::DriveStatus, *record.driveStatus);
  ShowPulses(view, Readout::ActualPosition, record.position);
  ShowPulses(view, Readout::TargetPosition, record.target);
  ShowPulses(view, Readout::PositionDeviation, record.deviation);
  if (record.currentAmps) {
    view.SetText(Readout::ActualCurrent, numeric::FormatFixed(*record.currentAmps, 2));
    view.ShowLabel(UnitLabel::Amps);
  }
  if (record.speedRpm) {
    view.SetText(Readout::ActualSpeed, numeric::FormatFixed(*record.speedRpm, 3));
    view.ShowLabel(UnitLabel::Rpm);
  }
  // The lamps do not depend on speedRpm, which stays empty when the speed does not convert: a
  // turning, enabled motor still lights Moving.
  if (record.moving) {
    view.SetLampColour(Indicator::AtRest, *record.moving ? LampColour::ButtonFace : LampColour::Green);
    view.SetLampColour(Indicator::Moving, *record.moving ? LampColour::Red : LampColour::ButtonFace);
  }
  // 90061 s reads 1天01:01:01; below one day the day part is left out.
  if (record.totalSeconds) view.SetText(Readout::TotalTime, RunningTimeText(*record.totalSeconds));
  if (record.travelRevolutions) {
    view.SetText(Readout::TotalTravel, numeric::FormatGrouped(*record.travelRevolutions));
    view.ShowLabel(UnitLabel::Revolutions);
  }
  // An answered ports read still leaves the lamps alone if they were hidden at that read.
  if (record.sensors && record.sensorLampsShown) {
    view.SetLampColour(Indicator::FarLimit, SensorColour(record.sensors->farLimit));
    view.SetLampColour(Indicator::NearLimit, SensorColour(record.sensors->nearLimit));
    view.SetLampColour(Indicator::Origin, SensorColour(record.sensors->origin));
  }
  if (record.ioPorts) view.SetText(Readout::PortState, PortStateText(*record.ioPorts));
}

void FeedTrend(const PollRecord& record) {
  if (!TrendRecording()) return;
  // The cast takes counts, figures and flags alike: moving is recorded as 1 or 0.
  const auto feed = [&record](TrendChannel channel, const auto& value, PollRead read) {
    if (value) RecordTrend(channel, static_cast<double>(*value), record.axis, record.timing(read).answeredUs);
  };
  feed(TrendChannel::kPosition, record.position, PollRead::kPosition);
  // A position read that failed (no answer, or no position in it) leaves a
  // hole in the samples a move is timed with: it is counted, at its end.
  const ReadTiming& positionRead = record.timing(PollRead::kPosition);
  // A startUs of 0 means the read was never begun, which is no miss.
  if (!record.position && positionRead.startUs != 0) {
    RecordTrend(TrendChannel::kPositionMissed, 1, record.axis, positionRead.answeredUs);
  }
  feed(TrendChannel::kTarget, record.target, PollRead::kTarget);
  feed(TrendChannel::kDeviation, record.deviation, PollRead::kDeviation);
  feed(TrendChannel::kCurrentAmps, record.currentAmps, PollRead::kCurrent);
  feed(TrendChannel::kSpeedRpm, record.speedRpm, PollRead::kSpeed);
  // The trend cuts motions where MotionBusy changes: the same reading.
  feed(TrendChannel::kBusy, record.moving, PollRead::kSpeed);
}

}  // namespace engine
