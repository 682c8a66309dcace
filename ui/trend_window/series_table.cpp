/*
 * Lays out the figures of a repeat series as a read-only grid, one column per move figure. The
 * constructor sets the shape and headings once; each Show then refills every cell and fits the
 * height again. Headings and cells both walk kMoveFigures in order, which keeps a title above its
 * own values.
 */
#include "ui/trend_window/series_table.h"

#include <QHeaderView>

#include "ui/trend_window/compare_texts.h"

namespace trend {

// kNone, like a value outside the enum, falls through to the caller's colour.
QColor SenseColour(engine::Sense sense, const QColor& otherwise) {
  switch (sense) {
    case engine::Sense::kBetter:
      return QColor(0, 128, 0);
    case engine::Sense::kWorse:
      return QColor(200, 0, 0);
    case engine::Sense::kNone:
      break;
  }
  return otherwise;
}

SeriesTable::SeriesTable(QWidget* parent)
    : QTableWidget(kSeriesRows, static_cast<int>(engine::kMoveFigureCount), parent) {
  QStringList columns;
  for (const engine::MoveFigure figure : engine::kMoveFigures) columns << QString::fromStdString(FigureTitle(figure));
  setHorizontalHeaderLabels(columns);
  QStringList rows;
  for (int row = 0; row < kSeriesRows; ++row) rows << QString::fromStdString(SeriesRowTitle(row));
  setVerticalHeaderLabels(rows);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
}

void SeriesTable::Show(const engine::MoveSummary& series, const engine::MoveSummary* baseline) {
  for (int row = 0; row < kSeriesRows; ++row) {
    for (std::size_t column = 0; column < engine::kMoveFigureCount; ++column) {
      const engine::MoveFigure figure = engine::kMoveFigures[column];
      auto* item = new QTableWidgetItem(QString::fromStdString(SeriesCellText(row, figure, series, baseline)));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (row >= 2 && baseline != nullptr) {
        const engine::FigureDifference difference = engine::Compare(*baseline, series, figure);
        // Against a series, colour only a difference beyond both spreads;
        // against a single move, the difference by its sign.
        const bool judged = difference.verdict != engine::Verdict::kNone;
        // With verdict kNone, row 2 is coloured and later rows stay plain; with kNoDifference,
        // none is.
        const bool coloured = judged ? difference.verdict != engine::Verdict::kNoDifference : row == 2;
        if (coloured) item->setForeground(SenseColour(difference.sense, palette().color(QPalette::Text)));
      }
      // The table owns the item and deletes the one it replaces, so repeated calls do not pile up.
      setItem(row, static_cast<int>(column), item);
    }
  }
  // As tall as its rows, no empty band under them.
  resizeRowsToContents();
  // Needs the row heights just set: a 24 px header, 80 px of rows and a 1 px frame give 106.
  setFixedHeight(horizontalHeader()->height() + verticalHeader()->length() + 2 * frameWidth());
}

}  // namespace trend
