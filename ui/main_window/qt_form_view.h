#pragma once
// The engine's window interface on the Qt side. Any thread may call it; the
// updates are kept as "latest value per control" and applied on the window's
// thread in one refresh, and at most one refresh is pending at a time, so a
// fast bus can neither flood the event queue nor grow memory. Refreshes are
// also spaced apart (kRefreshInterval), which keeps the window's thread idle
// while the bus runs flat out and still shows each value within two frames.

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/form_view.h"

class FormControls;

class QtFormView final : public QObject, public engine::FormView {
 public:
  // Texts, labels, lamps, the caption and the homing button go to the
  // controls; a raised report goes to onReport. Both on the window's thread.
  QtFormView(FormControls& controls, std::function<void(engine::Report)> onReport);

  void SetText(engine::Readout box, const std::string& text) override;
  void ShowLabel(engine::UnitLabel label) override;
  void SetLampColour(engine::Indicator lamp, engine::LampColour colour) override;
  void SetEnableCaption(const std::string& caption) override;
  void ShowHomingRunning(bool red) override;
  void RaiseReport(engine::Report report) override;

  // Applies what is pending now; window's thread only.
  void Flush();
  // Drops what is pending (the window is going away).
  void Discard();

  // Refreshes made so far (for the bench).
  std::uint64_t refreshes() const { return refreshes_.load(); }

 private:
  struct Pending {
    std::map<engine::Readout, std::string> texts;
    std::set<engine::UnitLabel> labels;
    std::map<engine::Indicator, engine::LampColour> lamps;
    std::optional<std::string> caption;
    std::optional<bool> homingRed;
    std::set<engine::Report> reports;
  };

  template <typename Change>
  void Update(Change change);
  // On the window's thread: refresh now, or when the refresh interval is over.
  void ScheduleRefresh();

  // About 33 refreshes a second: more than anyone reads numbers at, and an
  // update still waits at most 30 ms, under two frames of a 60 Hz screen. At
  // 12 ms (75 a second) the window's thread spent about 5 % of a processor on
  // painting values nobody could read.
  static constexpr std::chrono::milliseconds kRefreshInterval{30};

  FormControls& controls_;
  std::function<void(engine::Report)> on_report_;
  std::mutex mutex_;
  Pending pending_;
  std::atomic<bool> scheduled_{false};
  std::atomic<std::uint64_t> refreshes_{0};
  std::chrono::steady_clock::time_point last_flush_{};
};
