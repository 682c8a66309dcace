#include "ui/trend_window/move_table.h"

#include <QHeaderView>

#include "ui/trend_window/trend_texts.h"

namespace trend {

MoveTable::MoveTable(QWidget* parent) : QTableWidget(0, kMoveColumns, parent) {
  QStringList header;
  for (const std::string& title : MoveHeader()) header << QString::fromStdString(title);
  setHorizontalHeaderLabels(header);
  // The percentages in brackets, said where the columns are too narrow to.
  horizontalHeaderItem(3)->setToolTip(QStringLiteral("位置偏差的最大绝对值（括号内：占位差报警值的百分比）"));
  horizontalHeaderItem(4)->setToolTip(QStringLiteral("越过目标位置的最大量（括号内：占移动距离的百分比）"));
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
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
  for (int column = 0; column < kMoveColumns; ++column) {
    auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, column, item);
  }
  scrollToBottom();
}

}  // namespace trend
