/*
 * Keeps only the latest text of each box and colour of each lamp, under one mutex, and marks a
 * refresh pending.
 */
#include "bench/latest_view.h"

namespace bench {

void LatestView::SetText(engine::Readout box, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    texts_by_box_[static_cast<std::size_t>(box)] = text;
    refreshPending_ = true;
  }
  // Counts calls, not changes: a text equal to the one it replaces still adds one.
  texts_.fetch_add(1);
  if (box == engine::Readout::PortState) portStates_.fetch_add(1);
}

// Which label it was is not kept, only that a refresh is due.
void LatestView::ShowLabel(engine::UnitLabel) {
  std::lock_guard lock(mutex_);
  refreshPending_ = true;
}

void LatestView::SetLampColour(engine::Indicator lamp, engine::LampColour colour) {
  std::lock_guard lock(mutex_);
  lamps_[static_cast<std::size_t>(lamp)] = colour;
  refreshPending_ = true;
}

// Polling never touches these.
void LatestView::SetEnableCaption(const std::string&) {}
void LatestView::ShowHomingRunning(bool) {}
void LatestView::RaiseReport(engine::Report) {}

}  // namespace bench
