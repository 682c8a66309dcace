/*
 * Keeps the one pointer through which threads reach the window; a view that does nothing stands in
 * for null, so callers of View need no check.
 */
#include "engine/form_view.h"

#include <atomic>

#include "engine/drive_session.h"

namespace engine {
namespace {

class NullView final : public FormView {
 public:
  void SetText(Readout, const std::string&) override {}
  void ShowLabel(UnitLabel) override {}
  void SetLampColour(Indicator, LampColour) override {}
  void SetEnableCaption(const std::string&) override {}
  void ShowHomingRunning(bool) override {}
  void RaiseReport(Report) override {}
};

NullView null_view;
std::atomic<FormView*> current_view{&null_view};

}  // namespace

FormView& View() { return *current_view.load(); }

// Does not wait for calls still running on the old view, so that view must outlive them.
void SetView(FormView* view) { current_view = view ? view : &null_view; }

void SetMotorEnabled(bool enabled) {
  Session().MotorEnabled = enabled;
  View().SetEnableCaption(enabled ? kCaptionFree : kCaptionEnable);
}

}  // namespace engine
