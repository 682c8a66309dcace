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
#include <functional>
#include <vector>

#include "engine/trend_feed.h"
#include "ui/trend_window/trend_data.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace trend {

class MoveOverlay;
class MoveTable;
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
  void Tick();
  void Redraw();
  void ShowCursorReadout();
  void ShowStatus();
  void Retime();
  void StartTicking();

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
};

}  // namespace trend
