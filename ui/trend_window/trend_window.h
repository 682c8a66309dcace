#pragma once
// The trend window ("趋势图 - 轴N"): a top-level window beside the main
// window, owned by it and closed with it, that shows the selected axis's
// readings against time for tuning. While it exists the polling thread
// records what it reads for it (no request is added); a timer takes those
// samples, feeds the histories and the move tracker, and redraws on a budget
// (redraw_budget.h). Closing it ends the recording and drops its data.
//
// Window's thread only.

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/move_compare.h"
#include "engine/trend_feed.h"
#include "ui/trend_window/repeat_series.h"
#include "ui/trend_window/trend_data.h"
#include "ui/trend_window/trend_export.h"
#include "ui/trend_window/trend_texts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;
class QSpinBox;

namespace trend {

class MoveOverlay;
class MoveTable;
class SeriesTable;
class TrendPlot;

class TrendWindow : public QWidget {
  Q_OBJECT

 public:
  // The spans the operator chooses from, in microseconds.
  static constexpr std::array<std::int64_t, 4> kSpansUs{10'000'000, 30'000'000, 120'000'000, 600'000'000};

  explicit TrendWindow(QWidget* owner);
  ~TrendWindow() override;

  // The selected axis, for the title.
  void SetAxis(int axis);
  // The text of the status line about the line's health (refreshed about
  // once a second); empty: none is shown.
  void SetHealthText(std::function<std::string()> text);

  // What the window shows, for tests and tools.
  const TrendData& data() const { return data_; }
  TrendPlot& plot() { return *plot_; }
  MoveTable& moves() { return *moves_; }
  QTimer& timer() { return tick_; }
  std::uint64_t redraws() const { return redraws_; }

  // --- comparing moves (trend_window_compare.cpp) ---
  // What a repeat series needs of the main window; without them the button
  // starts nothing.
  void SetRepeatHooks(RepeatSeries::Hooks hooks);
  // The export's dialogs (tests give their own).
  void SetExportDialogs(ExportDialogs dialogs) { export_dialogs_ = std::move(dialogs); }
  // "设为基准": the selected move, else the last series, else the last move,
  // becomes the baseline of the axis shown.
  void MarkBaseline();
  // "重复移动": starts a series of the entered pairs, or ends the running one.
  void ToggleRepeat();
  // "导出…". True when both files were written.
  bool Export();
  QPushButton& baselineButton() { return *baseline_button_; }
  QPushButton& repeatButton() { return *repeat_button_; }
  QSpinBox& repeatCount() { return *repeat_count_; }
  QPushButton& exportButton() { return *export_button_; }
  SeriesTable& seriesTable() { return *series_table_; }
  QLabel& seriesCaption() { return *series_caption_; }
  RepeatSeries& repeatSeries() { return *repeat_; }
  // The baseline of the axis shown; nullptr when it has none.
  const engine::MoveSummary* baseline() const;
  // The last finished series' summary; nullptr before one.
  const engine::MoveSummary* lastSeries() const { return last_series_ ? &last_series_->summary : nullptr; }
  // How many series have been summarised since the window opened.
  int seriesSummarised() const { return series_summarised_; }

  void TogglePause();
  // Puts the plot's picture and the visible samples as tab-separated text on
  // the clipboard.
  void Copy();
  // The same, as the clipboard gets it.
  QMimeData* CopiedData();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildControls();
  QLayout* BuildCompareBar();
  // Another axis is shown: its moves, rows and last series go.
  void ForgetAxisMoves();
  // A finished move: its record (with the parameters in effect) and its row.
  void AddMove(engine::FinishedMove move);
  // The table's rows, as the records and the axis's baseline make them.
  void ShowRow(int row);
  void ShowRows();
  // The overlay of the last moves, with the axis's baseline in grey.
  void RedrawOverlay();
  void SeriesEnded(RepeatSeries::End why);
  void SummariseSeries();
  // The shown channels' samples in the visible range (copy and export).
  std::vector<CopiedChannel> VisibleSamples() const;
  std::string SamplesCsv() const;
  std::string MovesCsv() const;
  void Tick();
  void Redraw();
  void ShowCursorReadout();
  void ShowStatus();
  void Retime();
  void StartTicking();
  // Hidden or minimised, the timer stops, unless a repeat series runs.
  bool Unseen() const;
  void StopTickingUnseen();

  TrendData data_;
  TrendPlot* plot_ = nullptr;
  MoveTable* moves_ = nullptr;
  MoveOverlay* overlay_ = nullptr;
  QCheckBox* overlay_box_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer tick_;
  std::vector<engine::TrendSample> taken_;
  std::uint64_t dropped_ = 0;
  std::int64_t last_redraw_us_ = 0;
  std::int64_t last_status_us_ = 0;
  std::int64_t redraw_interval_us_ = 0;
  std::int64_t redraw_cost_us_ = 0;
  std::uint64_t redraws_ = 0;
  std::function<std::string()> health_text_;

  // Each row of the move table: its figures, the parameters in effect when
  // it began, and its place in the sequence of moves (a baseline compares
  // with the moves after it).
  struct MoveRecord {
    engine::MoveFigures figures;
    engine::ParameterSet parameters;
    std::uint64_t sequence = 0;
    // Its position against the time since it began, relative to where it
    // began; kept for the last few moves only (a baseline may take it).
    std::vector<engine::TrendPoint> travel;
  };
  struct Baseline {
    engine::MoveSummary summary;
    std::uint64_t sequence = 0;  // the last move it covers
    std::int64_t seriesStartUs = 0;  // a series: when it began (its first move is the first after)
    // The position trace drawn in grey in the overlay; empty when it was no longer kept.
    std::vector<engine::TrendPoint> trace;
  };
  // The baseline of the axis shown; nullptr when it has none.
  const Baseline* AxisBaseline() const;
  // The parameters the record's move was made with that differ from the
  // baseline's, as the table's last column shows them.
  static std::string ChangedText(const MoveRecord& record, const Baseline& base);
  // The moves of the running or last series, oldest first.
  std::vector<const MoveRecord*> SeriesMoves() const;

  std::deque<MoveRecord> records_;
  std::uint64_t sequence_ = 0;
  std::map<std::int16_t, Baseline> baselines_;
  // The last series, as a baseline would take it.
  std::optional<Baseline> last_series_;
  int series_summarised_ = 0;
  // A completed series waits for the trend to finish its last moves.
  bool awaiting_series_ = false;
  std::int64_t series_deadline_us_ = 0;
  RepeatSeries* repeat_ = nullptr;
  ExportDialogs export_dialogs_ = FileDialogs();
  QPushButton* baseline_button_ = nullptr;
  QPushButton* repeat_button_ = nullptr;
  QSpinBox* repeat_count_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QLabel* repeat_status_ = nullptr;
  QLabel* series_caption_ = nullptr;
  SeriesTable* series_table_ = nullptr;
};

}  // namespace trend
