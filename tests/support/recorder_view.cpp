/*
 * Keeps the latest value of what the engine shows, with write counts and the raised reports,
 * behind one mutex. Updates store under the lock, release it and then wake the waiters; the
 * accessors take the same lock and return copies, so a test can read while other threads write.
 * WaitFor runs the test's condition with the lock released and sleeps between tries.
 */
#include "tests/support/recorder_view.h"

namespace testing_support {

void RecorderView::Changed() { changed_.notify_all(); }

// The count rises even when the text is unchanged: writing "5" twice leaves one text and a count
// of 2. The inner scope frees the mutex before the notification, so a woken waiter does not meet a
// held lock.
void RecorderView::SetText(engine::Readout box, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    texts_[box] = text;
    ++text_writes_[box];
  }
  Changed();
}

void RecorderView::ShowLabel(engine::UnitLabel label) {
  {
    std::lock_guard lock(mutex_);
    labels_[label] = true;
  }
  Changed();
}

void RecorderView::SetLampColour(engine::Indicator lamp, engine::LampColour colour) {
  {
    std::lock_guard lock(mutex_);
    lamps_[lamp] = colour;
  }
  Changed();
}

void RecorderView::SetEnableCaption(const std::string& caption) {
  {
    std::lock_guard lock(mutex_);
    caption_ = caption;
    ++caption_writes_;
  }
  Changed();
}

void RecorderView::ShowHomingRunning(bool red) {
  {
    std::lock_guard lock(mutex_);
    homing_red_ = red;
  }
  Changed();
}

void RecorderView::RaiseReport(engine::Report report) {
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
  }
  Changed();
}

// Uses find because operator[] would insert an entry and does not work on a const map.
std::string RecorderView::Text(engine::Readout box) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(box);
  return it == texts_.end() ? std::string() : it->second;
}

bool RecorderView::LabelShown(engine::UnitLabel label) const {
  std::lock_guard lock(mutex_);
  auto it = labels_.find(label);
  return it != labels_.end() && it->second;
}

engine::LampColour RecorderView::LampColour(engine::Indicator lamp) const {
  std::lock_guard lock(mutex_);
  auto it = lamps_.find(lamp);
  return it == lamps_.end() ? engine::LampColour::ButtonFace : it->second;
}

std::string RecorderView::EnableCaption() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

bool RecorderView::HomingButtonRed() const {
  std::lock_guard lock(mutex_);
  return homing_red_;
}

std::vector<engine::Report> RecorderView::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

int RecorderView::TextWrites(engine::Readout box) const {
  std::lock_guard lock(mutex_);
  auto it = text_writes_.find(box);
  return it == text_writes_.end() ? 0 : it->second;
}

int RecorderView::CaptionWrites() const {
  std::lock_guard lock(mutex_);
  return caption_writes_;
}

bool RecorderView::WaitFor(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    // Holding the lock here would deadlock, as the mutex is not recursive.
    const bool done = pred();  // pred may call the accessors above
    lock.lock();
    if (done) return true;
    // Shared flags change without an update here, so look again at least every 2 ms.
    const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
    // Checked after pred, so even a zero timeout tries the condition once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_until(lock, next);
  }
}

// Notifies nobody; a running WaitFor sees the emptied state at its next look.
void RecorderView::Clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
  text_writes_.clear();
  labels_.clear();
  lamps_.clear();
  caption_.clear();
  caption_writes_ = 0;
  homing_red_ = false;
  reports_.clear();
}

}  // namespace testing_support
