/*
 * Holds one figure set per axis in a map guarded by a mutex, and compares and prints such sets.
 * Recording merges into the stored set, so figures from successive calls add up until the axis is
 * forgotten. Reading hands out a copy, which is why comparing and printing take no lock.
 */
#include "engine/parameters_in_effect.h"

#include <map>
#include <mutex>

namespace engine {
namespace {

std::mutex g_mutex;
std::map<std::int16_t, ParameterSet> g_sets;  // by axis; few entries

std::string FigureText(ParameterId id, const std::optional<double>& figure) {
  return figure ? FormattedFigure(ParameterOf(id).format, *figure) : std::string("—");
}

}  // namespace

// Goes by the scaling, not the id: another parameter given kSensorCelsius would drop out of the
// sets, comparisons and texts too.
bool ShapesMotion(ParameterId id) { return ParameterOf(id).scaling != Scaling::kSensorCelsius; }

void ForgetParametersInEffect(std::int16_t axis) {
  const std::lock_guard lock(g_mutex);
  g_sets.erase(axis);
}

void RecordParametersInEffect(std::int16_t axis, const HandshakeBoxes& boxes) {
  const std::lock_guard lock(g_mutex);
  // Creates an empty set on the axis's first record, or on the first after it was forgotten.
  ParameterSet& set = g_sets[axis];
  for (const Parameter& parameter : Parameters()) {
    if (!ShapesMotion(parameter.id)) continue;
    const BoxFigure& figure = boxes[parameter.id];
    switch (figure.kind) {
      case BoxFigure::Kind::kKeep:
        break;
      case BoxFigure::Kind::kEmpty:
        set[parameter.id].reset();
        break;
      case BoxFigure::Kind::kNumber:
        set[parameter.id] = figure.number;
        break;
    }
  }
}

ParameterSet ParametersInEffect(std::int16_t axis) {
  const std::lock_guard lock(g_mutex);
  // find rather than [], so that asking about an unknown axis adds no entry.
  const auto it = g_sets.find(axis);
  return it == g_sets.end() ? ParameterSet{} : it->second;
}

std::vector<ParameterChange> ChangedParameters(const ParameterSet& before, const ParameterSet& after) {
  std::vector<ParameterChange> changes;
  for (const Parameter& parameter : Parameters()) {
    // Compares optionals: two unknown figures are equal, while unknown against 0 is a change.
    if (ShapesMotion(parameter.id) && before[parameter.id] != after[parameter.id]) {
      changes.push_back({parameter.id, before[parameter.id], after[parameter.id]});
    }
  }
  return changes;
}

std::string ChangeText(const ParameterChange& change) {
  return std::string(ParameterOf(change.id).name) + " " + FigureText(change.id, change.from) + " → " +
         FigureText(change.id, change.to);
}

std::string ParameterSetText(const ParameterSet& set) {
  std::string text;
  for (const Parameter& parameter : Parameters()) {
    const std::optional<double>& figure = set[parameter.id];
    if (!ShapesMotion(parameter.id) || !figure) continue;
    if (!text.empty()) text += "\n";
    text += std::string(parameter.name) + "：" + FigureText(parameter.id, figure);
    if (*parameter.unit != '\0') text += std::string(" ") + parameter.unit;
  }
  return text;
}

}  // namespace engine
