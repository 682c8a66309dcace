#pragma once
// The window's side of polling without the window: every update is stored as
// the latest value of its control under a lock, as the real window does before
// it asks for one coalesced refresh. Counts the texts, so that a cycle whose
// nine reads all succeeded can be told from one that lost a read.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/form_view.h"

namespace bench {

class LatestView : public engine::FormView {
 public:
  void SetText(engine::Readout box, const std::string& text) override;
  void ShowLabel(engine::UnitLabel label) override;
  void SetLampColour(engine::Indicator lamp, engine::LampColour colour) override;
  void SetEnableCaption(const std::string& caption) override;
  void ShowHomingRunning(bool red) override;
  void RaiseReport(engine::Report report) override;

  std::uint64_t Texts() const { return texts_.load(); }
  // Port-state texts: the last read of a cycle, so one per cycle that got it.
  std::uint64_t PortStates() const { return portStates_.load(); }

 private:
  static constexpr std::size_t kTextBoxes = 9;
  static constexpr std::size_t kLamps = 5;
  std::mutex mutex_;
  std::array<std::string, kTextBoxes> texts_by_box_;  // guarded by mutex_
  std::array<engine::LampColour, kLamps> lamps_{};    // guarded by mutex_
  bool refreshPending_ = false;                       // guarded by mutex_
  std::atomic<std::uint64_t> texts_{0};
  std::atomic<std::uint64_t> portStates_{0};
};

}  // namespace bench
