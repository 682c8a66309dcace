#pragma once
// The parameters each drive works with, as the last handshake read them back
// (a save ends with one, so an edit counts once it is stored). The tuning view
// keeps a copy with each move, so that two moves can be told apart by what
// produced them. Figures are the boxes' (the table's units and scalings);
// the CPU temperature is a reading, not a setting, and is left out.
//
// Any thread; a short lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/drive_handshake.h"
#include "engine/parameter_table.h"

namespace engine {

struct ParameterSet {
  std::array<std::optional<double>, kParameterCount> figures{};

  const std::optional<double>& operator[](ParameterId id) const {
    return figures[static_cast<std::size_t>(id)];
  }
  std::optional<double>& operator[](ParameterId id) { return figures[static_cast<std::size_t>(id)]; }
  friend bool operator==(const ParameterSet&, const ParameterSet&) = default;
};

// Whether the parameter is a setting of the drive that a move depends on.
bool ShapesMotion(ParameterId id);

// A handshake of this axis begins: what was known of it no longer holds.
void ForgetParametersInEffect(std::int16_t axis);
// What the handshake has read so far: a number replaces the figure, an empty
// box clears it, a figure that did not come leaves it.
void RecordParametersInEffect(std::int16_t axis, const HandshakeBoxes& boxes);
ParameterSet ParametersInEffect(std::int16_t axis);

struct ParameterChange {
  ParameterId id;
  std::optional<double> from;
  std::optional<double> to;
};
// The parameters that shape motion and differ, in the table's order.
std::vector<ParameterChange> ChangedParameters(const ParameterSet& before, const ParameterSet& after);

// "驱动电流 2.00 → 2.50"; "—" for a figure not known.
std::string ChangeText(const ParameterChange& change);
// One line per known parameter that shapes motion: "驱动电流：2.00 A".
std::string ParameterSetText(const ParameterSet& set);

}  // namespace engine
