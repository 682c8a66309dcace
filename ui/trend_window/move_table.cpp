#include "ui/trend_window/move_table.h"

#include <QHeaderView>

#include "ui/trend_window/compare_texts.h"
#include "ui/trend_window/series_table.h"
#include "ui/trend_window/trend_texts.h"

namespace trend {

namespace {

// Where a cell keeps its figure as the row first showed it, so that a new
// baseline replaces the difference beside it.
constexpr int kFigureTextRole = Qt::UserRole + 1;
// And how the move was sampled: the row's tip before its parameters.
constexpr int kSamplingTipRole = Qt::UserRole + 2;

}  // namespace

MoveTable::MoveTable(QWidget* parent) : QTableWidget(0, kMoveColumns + 1, parent) {
  QStringList header;
  for (const std::string& title : MoveHeader()) header << QString::fromStdString(title);
  header << QStringLiteral("与基准不同的参数");
  setHorizontalHeaderLabels(header);
  // What the titles are too short to say: the percentages in brackets, the
  // ± of the times, the gap mark.
  const auto tips = MoveHeaderToolTips();
  for (int column = 0; column < kMoveColumns; ++column) {
    if (!tips[column].empty()) horizontalHeaderItem(column)->setToolTip(QString::fromStdString(tips[column]));
  }
  // Each column as wide as its texts, the last one taking what is left: the
  // times with their ± stay whole in a window 900 pixels wide.
  horizontalHeaderItem(changedColumn())
      ->setToolTip(QStringLiteral("设了基准之后：与基准那次移动的参数相比改变了的参数"));
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The window's keys (space, Ctrl+C) belong to the trend, not to the table.
  setFocusPolicy(Qt::NoFocus);
}

int MoveTable::changedColumn() const { return kMoveColumns; }

int MoveTable::ColumnOf(engine::MoveFigure figure) {
  const auto header = MoveHeader();
  const std::string title = FigureTitle(figure);
  for (int column = 0; column < kMoveColumns; ++column) {
    if (header[column] == title) return column;
  }
  return -1;
}

void MoveTable::AddMove(const engine::MoveFigures& figures, std::int64_t originUs) {
  if (rowCount() >= static_cast<int>(engine::MoveTracker::kKeptMoves)) removeRow(0);
  const int row = rowCount();
  insertRow(row);
  const auto texts = MoveRow(figures, originUs);
  // The whole row tells how the move was sampled, wherever the pointer rests.
  const QString tip = QString::fromStdString(MoveToolTip(figures));
  for (int column = 0; column < kMoveColumns; ++column) {
    const QString text = QString::fromStdString(texts[column]);
    auto* item = new QTableWidgetItem(text);
    item->setData(kFigureTextRole, text);
    item->setData(kSamplingTipRole, tip);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(tip);
    setItem(row, column, item);
  }
  setItem(row, changedColumn(), new QTableWidgetItem);
  scrollToBottom();
}

void MoveTable::ShowComparison(int row, const MoveComparison& comparison) {
  if (row < 0 || row >= rowCount()) return;
  const QTableWidgetItem* first = item(row, 0);
  QString tip = first != nullptr ? first->data(kSamplingTipRole).toString() : QString();
  if (!comparison.tip.empty()) {
    if (!tip.isEmpty()) tip += QStringLiteral("\n\n");
    tip += QStringLiteral("参数：\n") + QString::fromStdString(comparison.tip);
  }
  const QColor text = palette().color(QPalette::Text);
  for (int column = 0; column < kMoveColumns; ++column) {
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr) continue;
    cell->setToolTip(tip);
    cell->setText(cell->data(kFigureTextRole).toString());
    cell->setForeground(text);
  }
  if (comparison.baseline != nullptr) {
    for (const engine::MoveFigure figure : engine::kMoveFigures) {
      QTableWidgetItem* cell = item(row, ColumnOf(figure));
      const engine::FigureDifference difference = engine::Compare(*comparison.baseline, comparison.summary, figure);
      if (cell == nullptr || !difference.delta) continue;
      cell->setText(cell->text() + QStringLiteral("  Δ") + QString::fromStdString(DeltaText(figure, *difference.delta)));
      cell->setForeground(SenseColour(difference.sense, text));
    }
  }
  QTableWidgetItem* changed = item(row, changedColumn());
  changed->setText(QString::fromStdString(comparison.changed));
  changed->setToolTip(tip);
}

}  // namespace trend
