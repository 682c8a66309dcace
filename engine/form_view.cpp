#include "engine/form_view.h"

#include <atomic>

#include "engine/shared_state.h"

namespace engine {
namespace {

class NullView final : public FormView {
 public:
  void SetText(TextBox, const std::string&) override {}
  void ShowLabel(Label) override {}
  void SetLampColour(Lamp, LampColour) override {}
  void SetEnableCaption(const std::string&) override {}
  void SetHomingButtonRed(bool) override {}
  void RaiseReport(Report) override {}
};

NullView null_view;
std::atomic<FormView*> current_view{&null_view};

}  // namespace

FormView& View() { return *current_view.load(); }

void SetView(FormView* view) { current_view = view ? view : &null_view; }

void SetMotorEnabled(bool enabled) {
  MotorEnabled = enabled;
  View().SetEnableCaption(enabled ? kCaptionFree : kCaptionEnable);
}

}  // namespace engine
