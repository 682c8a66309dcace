// The trend window's comparison of moves: each move's parameters, the
// baseline of an axis against later moves, repeat series and the export.

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

#include "engine/parameters_in_effect.h"
#include "numeric/number_format.h"
#include "ui/trend_window/compare_texts.h"
#include "ui/trend_window/move_overlay.h"
#include "ui/trend_window/move_table.h"
#include "ui/trend_window/series_table.h"
#include "ui/trend_window/trend_plot.h"
#include "ui/trend_window/trend_texts.h"
#include "ui/trend_window/trend_window.h"

namespace trend {

namespace {

// Moves whose traces are kept for a baseline: as many as the overlay shows.
constexpr std::size_t kTracedMoves = TrendData::kOverlaidMoves;
// After a series' last move has come into position, the trend finishes it
// within a poll or two; it gets this long before the series is summarised
// with what came.
constexpr std::int64_t kSeriesCollectUs = 3'000'000;

}  // namespace

QLayout* TrendWindow::BuildCompareBar() {
  auto* bar = new QHBoxLayout;
  baseline_button_ = new QPushButton(QStringLiteral("设为基准"), this);
  baseline_button_->setToolTip(
      QStringLiteral("把选中的移动（未选中时：最近的重复移动系列，或最近一次移动）设为本轴的基准"));
  connect(baseline_button_, &QPushButton::clicked, this, &TrendWindow::MarkBaseline);
  bar->addWidget(baseline_button_);
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QStringLiteral("重复次数："), this));
  repeat_count_ = new QSpinBox(this);
  repeat_count_->setRange(RepeatSeries::kFewestPairs, RepeatSeries::kMostPairs);
  repeat_count_->setValue(RepeatSeries::kDefaultPairs);
  repeat_count_->setToolTip(QStringLiteral("往返次数：每次先按“+”再按“-”移动输入的相对距离"));
  bar->addWidget(repeat_count_);
  repeat_button_ = new QPushButton(QStringLiteral("重复移动"), this);
  connect(repeat_button_, &QPushButton::clicked, this, &TrendWindow::ToggleRepeat);
  bar->addWidget(repeat_button_);
  repeat_status_ = new QLabel(this);
  bar->addWidget(repeat_status_, 1);
  export_button_ = new QPushButton(QStringLiteral("导出…"), this);
  export_button_->setToolTip(QStringLiteral("把可见的采样和移动表各写成一个 CSV 文件"));
  connect(export_button_, &QPushButton::clicked, this, [this] { Export(); });
  bar->addWidget(export_button_);

  // Created with empty hooks so that repeat_ is never null: ToggleRepeat and SeriesMoves
  // dereference it without a check, even before SetRepeatHooks has run.
  repeat_ = new RepeatSeries({}, {}, this);
  connect(repeat_, &RepeatSeries::ended, this, &TrendWindow::SeriesEnded);
  return bar;
}

// Replaces the series object made by BuildCompareBar. Deleting the old one drops its connection,
// so ended is connected again here. The count callback goes through SeriesMoves, which asks
// repeat_ for its start time, so it counts only moves of the current series.
void TrendWindow::SetRepeatHooks(RepeatSeries::Hooks hooks) {
  delete repeat_;
  repeat_ = new RepeatSeries(std::move(hooks), [this] { return static_cast<int>(SeriesMoves().size()); }, this);
  connect(repeat_, &RepeatSeries::ended, this, &TrendWindow::SeriesEnded);
}

// Looks up the baseline stored for the axis on show. The result is null when no axis is set or
// none was marked for it, and otherwise points at the stored entry, not at a copy.
const TrendWindow::Baseline* TrendWindow::AxisBaseline() const {
  if (!data_.axis()) return nullptr;
  const auto it = baselines_.find(*data_.axis());
  return it == baselines_.end() ? nullptr : &it->second;
}

const engine::MoveSummary* TrendWindow::baseline() const {
  const Baseline* base = AxisBaseline();
  return base == nullptr ? nullptr : &base->summary;
}

// Lists the parameters in which the record differs from the baseline, joined by "；". The text is
// empty when nothing differs.
std::string TrendWindow::ChangedText(const MoveRecord& record, const Baseline& base) {
  std::string changed;
  for (const engine::ParameterChange& change : engine::ChangedParameters(base.summary.parameters, record.parameters)) {
    if (!changed.empty()) changed += "；";
    changed += engine::ChangeText(change);
  }
  return changed;
}

// Clears what belongs to the moves on show. baselines_ is left alone, so an axis shown again finds
// its baseline, and sequence_ runs on, so later moves still number higher than that baseline.
void TrendWindow::ForgetAxisMoves() {
  moves_->setRowCount(0);
  records_.clear();
  // A series of the axis left behind is no baseline for the next.
  awaiting_series_ = false;
  last_series_.reset();
  series_caption_->setVisible(false);
  series_table_->setVisible(false);
}

void TrendWindow::AddMove(engine::FinishedMove move) {
  MoveRecord record;
  record.figures = move.figures;
  record.parameters = std::move(move.parameters);
  record.sequence = ++sequence_;
  record.travel = TravelOf(move.trace);
  records_.push_back(std::move(record));
  if (records_.size() > engine::MoveTracker::kKeptMoves) records_.pop_front();
  // Frees the path of the one record that has just become too old. If kTracedMoves were 5, the
  // sixth record would free index 6 - 5 - 1 = 0. Each call adds one record, so one release is
  // enough. Swapping with an empty vector gives the memory back, whereas clear() would keep the
  // capacity.
  if (records_.size() > kTracedMoves) {
    std::vector<engine::TrendPoint>().swap(records_[records_.size() - kTracedMoves - 1].travel);
  }
  // The record must already be in records_ here, because ShowRow matches the last table row with
  // the last record.
  moves_->AddMove(records_.back().figures, data_.originUs());
  ShowRow(moves_->rowCount() - 1);
}

void TrendWindow::ShowRow(int row) {
  // The table can hold more rows than there are records, and both end with the newest move. With
  // 12 rows and 10 records first is 2, so row 5 shows records_[3], while rows 0 and 1 have no
  // record and are left as they are.
  const int first = moves_->rowCount() - static_cast<int>(records_.size());
  if (row < 0 || row - first < 0 || row - first >= static_cast<int>(records_.size())) return;
  const MoveRecord& record = records_[static_cast<std::size_t>(row - first)];
  const Baseline* base = AxisBaseline();
  MoveComparison comparison;
  comparison.tip = engine::ParameterSetText(record.parameters);
  // Only moves made after the baseline are compared; earlier ones get just the tooltip. A series
  // baseline carries the sequence of its last move, so its own moves are not compared with it, and
  // no single row is marked as the baseline.
  if (base != nullptr && record.sequence > base->sequence) {
    comparison.summary = engine::SummaryOfMove(record.figures, record.parameters);
    comparison.baseline = &base->summary;
    comparison.changed = ChangedText(record, *base);
  } else if (base != nullptr && record.sequence == base->sequence && !base->summary.series) {
    comparison.changed = "（基准）";
  }
  moves_->ShowComparison(row, comparison);
}

void TrendWindow::RedrawOverlay() {
  // An lvalue of the same type as base->trace lets the conditional below yield a reference in both
  // cases, without copying the trace.
  static const std::vector<engine::TrendPoint> kNone;
  const Baseline* base = AxisBaseline();
  overlay_->Redraw(data_, base != nullptr ? base->trace : kNone);
}

void TrendWindow::ShowRows() {
  for (int row = 0; row < moves_->rowCount(); ++row) ShowRow(row);
}

// Picks the baseline in this order: the selected row, the last summarised series, the newest move.
// A selected row too old to have a record counts as no selection.
void TrendWindow::MarkBaseline() {
  if (!data_.axis() || records_.empty()) return;
  const int first = moves_->rowCount() - static_cast<int>(records_.size());
  const int selected = moves_->currentRow();
  const MoveRecord* move = nullptr;
  // clearSelection() leaves the current row in place, so currentRow() alone would still name a
  // move after SummariseSeries has cleared the selection.
  if (selected >= first && moves_->selectionModel()->hasSelection()) {
    move = &records_[static_cast<std::size_t>(selected - first)];
  } else if (!last_series_) {
    move = &records_.back();
  }
  Baseline base;
  if (move != nullptr) {
    base.summary = engine::SummaryOfMove(move->figures, move->parameters);
    base.sequence = move->sequence;
    // Copied, so the baseline outlives the record. For a move older than the newest kTracedMoves
    // the path is already freed, and the baseline has figures but no trace.
    base.trace = move->travel;
  } else {
    base = *last_series_;
  }
  const bool seriesIsBase = move == nullptr;
  baselines_[*data_.axis()] = std::move(base);
  ShowRows();
  // The series that became the baseline is no longer compared with itself.
  if (last_series_) series_table_->Show(last_series_->summary, seriesIsBase ? nullptr : baseline());
  if (overlay_->isVisible()) RedrawOverlay();
}

void TrendWindow::ToggleRepeat() {
  if (repeat_->running()) {
    repeat_->Stop(RepeatSeries::End::kAborted);
    return;
  }
  // A summary still awaited from the previous series is dropped, since SummariseSeries reads start
  // time and pair count from repeat_, which now begins a new series.
  awaiting_series_ = false;
  // The first move may start at once, and its path may show a message in a
  // loop of its own, during which this window can be closed.
  const QPointer<TrendWindow> self(this);
  const QString refused = repeat_->Start(repeat_count_->value());
  if (!self) return;
  if (!refused.isEmpty()) {
    repeat_status_->setText(refused);
    return;
  }
  // Start can return with the series already over; the button and status text then stay as they
  // are.
  if (repeat_->running()) {
    repeat_button_->setText(QStringLiteral("停止重复"));
    repeat_status_->setText(QStringLiteral("重复移动中…"));
  }
}

void TrendWindow::SeriesEnded(RepeatSeries::End why) {
  StopTickingUnseen();
  repeat_button_->setText(QStringLiteral("重复移动"));
  repeat_status_->setText(RepeatSeries::EndText(why));
  if (why != RepeatSeries::End::kCompleted) return;
  awaiting_series_ = true;
  series_deadline_us_ = engine::TrendNowUs() + kSeriesCollectUs;
  // Tried at once, since all moves may be in the table already. If some are missing,
  // awaiting_series_ stays set and a later call tries again until the deadline.
  SummariseSeries();
}

// The series' moves are the table's moves that began after it started, in
// their order: "+" first, then "-", pair by pair.
std::vector<const TrendWindow::MoveRecord*> TrendWindow::SeriesMoves() const {
  std::vector<const MoveRecord*> own;
  for (const MoveRecord& record : records_) {
    if (record.figures.startUs >= repeat_->startedUs()) own.push_back(&record);
  }
  return own;
}

// Summarises only the "+" moves, at the even indices. Three pairs make expected 6 and take indices
// 0, 2 and 4. If only 5 moves have come by the deadline, the same three are used; moves beyond
// expected are ignored.
void TrendWindow::SummariseSeries() {
  if (!awaiting_series_) return;
  const std::vector<const MoveRecord*> own = SeriesMoves();
  const std::size_t expected = 2 * static_cast<std::size_t>(repeat_->pairs());
  if (own.size() < expected && engine::TrendNowUs() < series_deadline_us_) return;
  awaiting_series_ = false;
  std::vector<engine::MoveFigures> plus;
  for (std::size_t i = 0; i < own.size() && i < expected; i += 2) plus.push_back(own[i]->figures);
  if (plus.empty()) {
    repeat_status_->setText(QStringLiteral("未记录到重复移动的数据"));
    return;
  }
  last_series_.emplace();
  last_series_->summary = engine::SummaryOfSeries(plus, own.front()->parameters);
  // The last move of the series counts here even if it is a "-" move, so that only moves after the
  // whole series are compared with it. With 5 of 6 moves this is own[4].
  last_series_->sequence = own[std::min(own.size(), expected) - 1]->sequence;
  last_series_->seriesStartUs = repeat_->startedUs();
  ++series_summarised_;
  // The path of the last "+" move stands for the series: with three in plus the index is 2 * (3 -
  // 1) = 4.
  last_series_->trace = own[2 * (plus.size() - 1)]->travel;
  series_caption_->setText(QStringLiteral("重复移动：%1 次往返，统计 %2 次“+”移动")
                               .arg(repeat_->pairs())
                               .arg(plus.size()));
  series_caption_->setVisible(true);
  series_table_->setVisible(true);
  series_table_->Show(last_series_->summary, baseline());
  // "设为基准" now takes the series, unless the operator picks a move.
  moves_->clearSelection();
}

std::string TrendWindow::SamplesCsv() const { return SamplesTable(VisibleSamples(), data_.originUs(), ','); }

std::string TrendWindow::MovesCsv() const {
  const Baseline* base = AxisBaseline();
  std::vector<ExportedMove> moves;
  moves.reserve(records_.size());
  for (const MoveRecord& record : records_) {
    ExportedMove move;
    move.figures = record.figures;
    move.parameters = record.parameters;
    if (base != nullptr) {
      // A series baseline marks every move from its start up to its last sequence, "-" moves
      // included; a single move marks only itself. For a series with sequences 4 to 9, those six
      // are marked and move 10 gets the text of changed parameters.
      move.baseline = base->summary.series ? record.sequence <= base->sequence &&
                                                 record.figures.startUs >= base->seriesStartUs
                                           : record.sequence == base->sequence;
      if (record.sequence > base->sequence) move.changed = ChangedText(record, *base);
    }
    moves.push_back(std::move(move));
  }
  // The qualification is needed because the member of the same name hides the free function.
  return trend::MovesCsv(moves, data_.originUs());
}

bool TrendWindow::Export() {
  // Both tables are passed as functions, so neither text is built unless ExportTrend calls for it.
  return ExportTrend(this, export_dialogs_, [this] { return SamplesCsv(); }, [this] { return MovesCsv(); });
}

}  // namespace trend
