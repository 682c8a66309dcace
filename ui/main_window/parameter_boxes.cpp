/*
 * Ties each parameter to its controls through one constant table that is read in both directions:
 * by id as a direct row index, and by box number through a scan. The compile-time checks hold the
 * row order and the distinct boxes that these two lookups rely on.
 */
#include "ui/main_window/parameter_boxes.h"

#include <cstddef>

namespace {

using P = engine::ParameterId;

constexpr std::array<ParameterBox, engine::kParameterCount> kBoxes = {{
    {P::kInputBandwidth, 14, -1, 18},
    {P::kCurrentReduction, 1, 21, 4},
    {P::kReductionWait, 2, 22, 5},
    {P::kDriveCurrent, 0, 20, 2},
    {P::kRunSpeed, 4, 24, 7},
    {P::kHomingSpeed, 17, 17, 1},
    {P::kStartSpeed, 5, 25, 8},
    {P::kSpeedFilter, 6, -1, 10},
    {P::kHomingFilter, 21, -1, 29},
    {P::kPulseLength, 9, -1, 12},
    {P::kPulsesPerRev, 10, -1, -1},
    {P::kStepsPerRev, 8, -1, -1},
    {P::kDeviationAlarm, 11, 33, -1},
    {P::kInPositionDeviation, 12, 34, -1},
    {P::kInPositionTime, 13, 35, -1},
    {P::kCpuTemperature, 16, 32, -1},
}};

// BoxOf uses the id as the row number, so a row out of order would pair a parameter with another
// one's box.
static_assert(engine::IndexedById(kBoxes), "the mapping is indexed by the parameters' ids");

// One box per parameter, and each of the form's boxes (Text2 has 22).
constexpr bool BoxesDistinct() {
  for (std::size_t i = 0; i < kBoxes.size(); ++i) {
    if (kBoxes[i].box < 0 || kBoxes[i].box >= 22) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kBoxes[i].box == kBoxes[j].box) return false;
    }
  }
  return true;
}
static_assert(BoxesDistinct(), "each parameter has a box of its own");

}  // namespace

const std::array<ParameterBox, engine::kParameterCount>& ParameterBoxes() {
  return kBoxes;
}

const ParameterBox& BoxOf(engine::ParameterId id) {
  return kBoxes[static_cast<std::size_t>(id)];
}

std::optional<engine::ParameterId> ParameterAt(int box) {
  // At most one row can match, since the boxes are distinct. Box 3 is in no row, so it yields
  // nullopt, which the parameter panel's key filter treats as read-only.
  for (const ParameterBox& entry : kBoxes) {
    if (entry.box == box) return entry.id;
  }
  return std::nullopt;
}
