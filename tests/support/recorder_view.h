#pragma once
// A FormView for tests: records every update the engine makes, thread-safely,
// and lets a test wait (bounded) for a condition on what was recorded.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/form_view.h"

namespace testing_support {

class RecorderView final : public engine::FormView {
 public:
  void SetText(engine::Readout box, const std::string& text) override;
  void ShowLabel(engine::UnitLabel label) override;
  void SetLampColour(engine::Indicator lamp, engine::LampColour colour) override;
  void SetEnableCaption(const std::string& caption) override;
  void ShowHomingRunning(bool red) override;
  void RaiseReport(engine::Report report) override;

  // Latest values ("" / ButtonFace / false when never set).
  std::string Text(engine::Readout box) const;
  bool LabelShown(engine::UnitLabel label) const;
  engine::LampColour LampColour(engine::Indicator lamp) const;
  std::string EnableCaption() const;
  bool HomingButtonRed() const;
  std::vector<engine::Report> Reports() const;
  int TextWrites(engine::Readout box) const;
  int CaptionWrites() const;

  // Waits until pred() holds (checked after every update and at the start); true if it did.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  void Clear();

 private:
  void Changed();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<engine::Readout, std::string> texts_;
  std::map<engine::Readout, int> text_writes_;
  std::map<engine::UnitLabel, bool> labels_;
  std::map<engine::Indicator, engine::LampColour> lamps_;
  std::string caption_;
  int caption_writes_ = 0;
  bool homing_red_ = false;
  std::vector<engine::Report> reports_;
};

}  // namespace testing_support
