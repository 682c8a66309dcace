#pragma once
// The parameter panel's rules as pure functions: which keys a parameter's box
// takes, the range check of an edit as the operator leaves the box, and the
// value a save writes from it, each as the parameter table gives its kind and
// limits. No widget is touched here; the panel hands in the texts and the
// drive's figures that the rules need.

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

#include "engine/parameter_table.h"

namespace parameters {

using engine::KeyGroup;
using engine::ParameterId;

// Whether a typed character may enter a box (digits everywhere that takes
// input, the decimal point only in the decimal group, nothing while closed).
bool AcceptsCharacter(KeyGroup group, bool communicationOpen, QChar character);

// The figures a check or a save reads besides the box itself.
struct DriveFigures {
  std::int32_t currentMax = 0;  // 0.01 A
  std::int32_t currentMin = 0;  // 0.01 A
  std::int32_t speedFactor = 0;
  QString pulsesText;  // Text2(10) as shown, with its separators
};

struct Verdict {
  bool accepted = true;
  QString message;  // shown with the refusal; empty: a refusal without a message
};

// True for the parameters whose boxes are checked before the focus leaves them.
bool IsChecked(ParameterId id);

// The range check of a parameter's text. Parameters without a check accept everything.
Verdict Check(ParameterId id, const QString& text, const DriveFigures& figures);

// The figure a save writes from a parameter's text, already in the drive's
// units (0.01 A, raw speed units, whole numbers); nullopt when the text is
// empty, no number, or a number that the conversion or the register cannot
// take, and for a parameter a save does not write: such a box is not written.
std::optional<double> SaveValue(ParameterId id, const QString& text, const DriveFigures& figures);

}  // namespace parameters
