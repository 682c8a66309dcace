#pragma once
// Where each parameter of the table shows in the main window: its box of
// Text2, the label of Label1 shown beside it with its figure, and the label
// that names it in a save's report of skipped boxes. The only place that ties
// a parameter to a control; everything else about it is in the table.

#include <array>
#include <optional>

#include "engine/parameter_table.h"

struct ParameterBox {
  engine::ParameterId id;
  int box;      // index of Text2
  int unit;     // index of Label1 shown and hidden with the figure; -1: none
  int caption;  // index of Label1 that names the box; -1: none
};

// Indexed by ParameterId.
const std::array<ParameterBox, engine::kParameterCount>& ParameterBoxes();
const ParameterBox& BoxOf(engine::ParameterId id);
// The parameter a box of Text2 shows; none for the boxes of polled figures.
std::optional<engine::ParameterId> ParameterAt(int box);
