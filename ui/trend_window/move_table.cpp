#include "ui/trend_window/move_table.h"

#include <QHeaderView>

#include "ui/trend_window/trend_texts.h"

namespace trend {

MoveTable::MoveTable(QWidget* parent) : QTableWidget(0, kMoveColumns, parent) {
  QStringList header;
  for (const std::string& title : MoveHeader()) header << QString::fromStdString(title);
  setHorizontalHeaderLabels(header);
  // What the titles are too short to say: the percentages in brackets, the
  // ± of the times, the gap mark.
  const auto tips = MoveHeaderToolTips();
  for (int column = 0; column < kMoveColumns; ++column) {
    if (!tips[column].empty()) horizontalHeaderItem(column)->setToolTip(QString::fromStdString(tips[column]));
  }
  // Each column as wide as its texts, the last one taking what is left: the
  // times with their ± stay whole in a window 900 pixels wide.
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // The window's keys (space, Ctrl+C) belong to the trend, not to the table.
  setFocusPolicy(Qt::NoFocus);
}

void MoveTable::AddMove(const engine::MoveFigures& figures, std::int64_t originUs) {
  if (rowCount() >= static_cast<int>(engine::MoveTracker::kKeptMoves)) removeRow(0);
  const int row = rowCount();
  insertRow(row);
  const auto texts = MoveRow(figures, originUs);
  // The whole row tells how the move was sampled, wherever the pointer rests.
  const QString tip = QString::fromStdString(MoveToolTip(figures));
  for (int column = 0; column < kMoveColumns; ++column) {
    auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(tip);
    setItem(row, column, item);
  }
  scrollToBottom();
}

}  // namespace trend
