#pragma once
// The table of finished moves under the plot, newest last, as many as the
// move tracker keeps figures for. Window's thread only.

#include <QTableWidget>
#include <cstdint>
#include <string>

#include "engine/move_compare.h"
#include "engine/move_figures.h"

namespace trend {

// What a row shows beside its figures.
struct MoveComparison {
  std::string tip;      // the parameters in effect, one per line
  std::string changed;  // the parameters that differ from the baseline's ("" when none)
  // The differences per figure, when the row comes after its axis's baseline.
  const engine::MoveSummary* baseline = nullptr;
  engine::MoveSummary summary;
};

class MoveTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit MoveTable(QWidget* parent = nullptr);
  void AddMove(const engine::MoveFigures& figures, std::int64_t originUs);
  // Shows the row's differences to the baseline (or none) and its tip.
  void ShowComparison(int row, const MoveComparison& comparison);

  // The column "与基准不同的参数".
  int changedColumn() const;
  // The column of a figure.
  static int ColumnOf(engine::MoveFigure figure);
};

}  // namespace trend
