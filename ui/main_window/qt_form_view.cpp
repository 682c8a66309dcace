#include "ui/main_window/qt_form_view.h"

#include <QTimer>
#include <utility>

#include "ui/main_window/form_controls.h"

QtFormView::QtFormView(FormControls& controls, std::function<void(engine::Report)> onReport)
    : controls_(controls), on_report_(std::move(onReport)) {}

template <typename Change>
void QtFormView::Update(Change change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    change(pending_);
  }
  // The first update after a refresh asks for the next one; later ones ride on it.
  if (!scheduled_.exchange(true)) {
    QMetaObject::invokeMethod(this, [this] { ScheduleRefresh(); }, Qt::QueuedConnection);
  }
}

void QtFormView::ScheduleRefresh() {
  // A fast bus brings a new value every few hundred microseconds; painting
  // each one would cost the window's thread far more than anyone can see.
  // Refreshes are at least this far apart, inside two frames of a 60 Hz
  // screen, so the delay to the widget stays below two frames.
  const auto since = std::chrono::steady_clock::now() - last_flush_;
  if (since >= kRefreshInterval) {
    Flush();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kRefreshInterval - since);
  QTimer::singleShot(wait, Qt::PreciseTimer, this, [this] { Flush(); });
}

void QtFormView::SetText(engine::Readout box, const std::string& text) {
  Update([&](Pending& p) { p.texts[box] = text; });
}

void QtFormView::ShowLabel(engine::UnitLabel label) {
  Update([&](Pending& p) { p.labels.insert(label); });
}

void QtFormView::SetLampColour(engine::Indicator lamp, engine::LampColour colour) {
  Update([&](Pending& p) { p.lamps[lamp] = colour; });
}

void QtFormView::SetEnableCaption(const std::string& caption) {
  Update([&](Pending& p) { p.caption = caption; });
}

void QtFormView::ShowHomingRunning(bool red) {
  Update([&](Pending& p) { p.homingRed = red; });
}

void QtFormView::RaiseReport(engine::Report report) {
  Update([&](Pending& p) { p.reports.insert(report); });
}

void QtFormView::Flush() {
  Pending taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock: an update after this point schedules a new refresh.
    scheduled_ = false;
    std::swap(taken, pending_);
  }
  ++refreshes_;
  last_flush_ = std::chrono::steady_clock::now();
  for (const auto& [box, text] : taken.texts) {
    controls_.ApplyEngineText(box, QString::fromStdString(text));
  }
  for (const auto label : taken.labels) controls_.ApplyEngineLabel(label);
  for (const auto& [lamp, colour] : taken.lamps) controls_.ApplyEngineLamp(lamp, colour);
  if (taken.caption) controls_.ApplyEngineCaption(QString::fromStdString(*taken.caption));
  if (taken.homingRed) controls_.ApplyHomingButtonRed(*taken.homingRed);
  for (const auto report : taken.reports) on_report_(report);
}

void QtFormView::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = Pending{};
}
