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

}  // namespace

MoveTable::MoveTable(QWidget* parent) : QTableWidget(0, kMoveColumns + 1, parent) {
  QStringList header;
  for (const std::string& title : MoveHeader()) header << QString::fromStdString(title);
  header << QStringLiteral("与基准不同的参数");
  setHorizontalHeaderLabels(header);
  // The percentages in brackets, said where the columns are too narrow to.
  horizontalHeaderItem(ColumnOf(engine::MoveFigure::kPeakDeviation))
      ->setToolTip(QStringLiteral("位置偏差的最大绝对值（括号内：占位差报警值的百分比）"));
  horizontalHeaderItem(ColumnOf(engine::MoveFigure::kOvershoot))
      ->setToolTip(QStringLiteral("越过目标位置的最大量（括号内：占移动距离的百分比）"));
  horizontalHeaderItem(ColumnOf(engine::MoveFigure::kSettling))
      ->setToolTip(QStringLiteral("从开始到位置偏差进入到位位差并保持到位时差所用的时间"));
  horizontalHeaderItem(changedColumn())
      ->setToolTip(QStringLiteral("设了基准之后：与基准那次移动的参数相比改变了的参数"));
  // Each figure as wide as its widest text; the changed parameters take the rest.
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
  for (int column = 0; column < kMoveColumns; ++column) {
    const QString text = QString::fromStdString(texts[column]);
    auto* item = new QTableWidgetItem(text);
    item->setData(kFigureTextRole, text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, column, item);
  }
  setItem(row, changedColumn(), new QTableWidgetItem);
  scrollToBottom();
}

void MoveTable::ShowComparison(int row, const MoveComparison& comparison) {
  if (row < 0 || row >= rowCount()) return;
  const QString tip = QString::fromStdString(comparison.tip);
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
