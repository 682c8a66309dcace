#pragma once
// The table of finished moves under the plot, newest last, as many as the
// move tracker keeps figures for. Window's thread only.

#include <QTableWidget>
#include <cstdint>

#include "engine/move_figures.h"

namespace trend {

class MoveTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit MoveTable(QWidget* parent = nullptr);
  void AddMove(const engine::MoveFigures& figures, std::int64_t originUs);
};

}  // namespace trend
