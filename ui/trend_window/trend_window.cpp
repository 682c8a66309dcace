/*
 * Drives the trend from one timer: each Tick takes the recorded samples, adds them to data_, turns
 * finished moves into table rows and redraws the plot when a redraw is due. Redraw measures what
 * it cost, and Retime turns that cost, the span and the plot's width into the next redraw interval
 * and timer period. Operator actions such as pausing, changing the span or moving a cursor redraw
 * at once, outside that budget. The timer stops while the window is unseen, unless a repeat series
 * is running. BuildControls has to run before anything that uses plot_, Retime included.
 */
#include "ui/trend_window/trend_window.h"

#include <QApplication>
#include <cmath>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include "engine/move_figures.h"
#include "numeric/number_format.h"
#include "ui/trend_window/move_overlay.h"
#include "ui/trend_window/move_table.h"
#include "ui/trend_window/redraw_budget.h"
#include "ui/trend_window/series_table.h"
#include "ui/trend_window/trend_plot.h"
#include "ui/trend_window/trend_texts.h"

namespace trend {

namespace {

constexpr std::int64_t kStatusEveryUs = 1'000'000;
// Same order and number as kSpansUs, because the combo box's index picks the span: "2 min" at
// index 2 selects 120'000'000 µs.
const char* const kSpanNames[] = {"10 s", "30 s", "2 min", "10 min"};

}  // namespace

TrendWindow::TrendWindow(QWidget* owner) : QWidget(owner, Qt::Window), data_(engine::TrendNowUs()) {
  // Closing must destroy the window, not just hide it: the destructor is what ends the recording.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(900, 640);
  BuildControls();
  connect(&tick_, &QTimer::timeout, this, &TrendWindow::Tick);
  // What was recorded before the window existed is no part of its trend.
  engine::ClearTrendFeed();
  // Recording starts here, but the timer only once the window is shown; the first Tick takes what
  // has gathered until then.
  engine::SetTrendRecording(true);
  Retime();
}

TrendWindow::~TrendWindow() {
  // Stopped before the clear; the other way round, the polling thread could still add samples to
  // the emptied feed.
  engine::SetTrendRecording(false);
  engine::ClearTrendFeed();
}

void TrendWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);

  auto* bar = new QHBoxLayout;
  for (int i = 0; i < kShownChannels; ++i) {
    auto* box = new QCheckBox(QString::fromUtf8(kChannels[i].name), this);
    // Set before toggled is connected: the slot uses plot_, which is not created until further
    // down.
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
      plot_->SetChannelShown(i, on);
      Redraw();
    });
    bar->addWidget(box);
  }
  bar->addStretch();
  auto* span = new QComboBox(this);
  for (const char* name : kSpanNames) span->addItem(QString::fromUtf8(name));
  // Connected after the items are added, since the first one moves the index from -1 to 0 and
  // would call the slot while plot_ is still null. No first call is needed: the plot starts with
  // the same 10 s span as the first item.
  connect(span, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    plot_->SetSpanUs(kSpansUs[index]);
    Retime();
    Redraw();
  });
  bar->addWidget(new QLabel(QStringLiteral("时间跨度："), this));
  bar->addWidget(span);
  pause_button_ = new QPushButton(QStringLiteral("暂停"), this);
  pause_button_->setToolTip(QStringLiteral("空格键：暂停/继续；暂停时滚轮缩放、拖动平移，双击回到实时"));
  connect(pause_button_, &QPushButton::clicked, this, &TrendWindow::TogglePause);
  bar->addWidget(pause_button_);
  auto* cursors = new QCheckBox(QStringLiteral("光标"), this);
  connect(cursors, &QCheckBox::toggled, this, [this](bool on) {
    plot_->SetCursorsShown(on);
    readout_->setVisible(on);
    Redraw();
  });
  bar->addWidget(cursors);
  auto* copy = new QPushButton(QStringLiteral("复制"), this);
  connect(copy, &QPushButton::clicked, this, &TrendWindow::Copy);
  bar->addWidget(copy);
  layout->addLayout(bar);

  // The plot keeps a reference to data_, so samples added by Tick are there for its next Redraw
  // without being handed over.
  plot_ = new TrendPlot(data_, this);
  connect(plot_, &TrendPlot::viewChanged, this, &TrendWindow::Redraw);
  connect(plot_, &TrendPlot::resumeRequested, this, [this] {
    // TogglePause switches either way, so without this test a double click in the live view would
    // pause it.
    if (!plot_->live()) TogglePause();
  });
  layout->addWidget(plot_, 1);

  readout_ = new QLabel(this);
  readout_->setVisible(false);
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(readout_);

  layout->addLayout(BuildCompareBar());
  auto* lower = new QHBoxLayout;
  auto* tables = new QVBoxLayout;
  moves_ = new MoveTable(this);
  moves_->setMinimumHeight(120);
  moves_->setMaximumHeight(170);
  tables->addWidget(moves_, 1);
  series_caption_ = new QLabel(this);
  series_caption_->setVisible(false);
  tables->addWidget(series_caption_);
  series_table_ = new SeriesTable(this);
  series_table_->setVisible(false);
  tables->addWidget(series_table_);
  lower->addLayout(tables, 3);
  overlay_ = new MoveOverlay(this);
  overlay_->setMaximumHeight(170);
  overlay_->setVisible(false);
  lower->addWidget(overlay_, 2);
  layout->addLayout(lower);

  auto* footer = new QHBoxLayout;
  overlay_box_ = new QCheckBox(QStringLiteral("叠加最近5次移动"), this);
  connect(overlay_box_, &QCheckBox::toggled, this, [this](bool on) {
    overlay_->setVisible(on);
    // A hidden overlay is not redrawn by Tick, so it has to catch up when it is shown.
    if (on) RedrawOverlay();
  });
  footer->addWidget(overlay_box_);
  status_ = new QLabel(this);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  footer->addWidget(status_, 1);
  layout->addLayout(footer);

  // Window-wide keys: they work whichever of its controls has the focus.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  connect(space, &QShortcut::activated, this, &TrendWindow::TogglePause);
  auto* copyKey = new QShortcut(QKeySequence::Copy, this);
  connect(copyKey, &QShortcut::activated, this, &TrendWindow::Copy);
}

void TrendWindow::SetAxis(int axis) { setWindowTitle(QStringLiteral("趋势图 - 轴%1").arg(axis)); }

void TrendWindow::SetHealthText(std::function<std::string()> text) {
  health_text_ = std::move(text);
  ShowStatus();
}

void TrendWindow::TogglePause() {
  if (plot_->live()) {
    plot_->Pause();
    pause_button_->setText(QStringLiteral("继续"));
  } else {
    plot_->Resume();
    pause_button_->setText(QStringLiteral("暂停"));
  }
  // The timer period depends on whether the view is live, so it is worked out again after the
  // switch.
  Retime();
  Redraw();
}

void TrendWindow::Retime() {
  redraw_interval_us_ = RedrawIntervalUs(plot_->spanUs(), plot_->columns(), redraw_cost_us_);
  const auto interval = TickInterval(redraw_interval_us_, plot_->live());
  // Setting the interval of a running timer restarts it. As Tick comes through here each time,
  // only a real change is passed on.
  if (tick_.intervalAsDuration() != interval) tick_.setInterval(interval);
}

void TrendWindow::StartTicking() {
  if (!isVisible() || isMinimized()) return;
  Retime();
  if (!tick_.isActive()) tick_.start();
  // Ticks at once, so samples gathered while the timer was stopped appear without waiting a
  // period.
  Tick();
}

void TrendWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartTicking();
}

void TrendWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  StopTickingUnseen();
}

void TrendWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    StopTickingUnseen();
  } else {
    StartTicking();
  }
}

bool TrendWindow::Unseen() const { return !isVisible() || isMinimized(); }

void TrendWindow::StopTickingUnseen() {
  // A repeat series needs its moves' figures, seen or not.
  if (Unseen() && !repeat_->running()) tick_.stop();
}

void TrendWindow::Tick() {
  taken_.clear();
  dropped_ += engine::TakeTrendSamples(taken_);
  if (!taken_.empty()) {
    // True when the samples belong to another axis. The old rows go before the finished moves are
    // added below, or the new axis's moves would be dropped with them.
    if (data_.Add(taken_, engine::CurrentMoveLimits())) {
      ForgetAxisMoves();
      if (overlay_->isVisible()) RedrawOverlay();
    }
    bool finished = false;
    for (engine::FinishedMove& move : data_.TakeFinished()) {
      AddMove(std::move(move));
      finished = true;
    }
    // Once after the loop, so several moves finishing in one tick cost a single overlay redraw.
    if (finished && overlay_->isVisible()) RedrawOverlay();
  }
  // After the loop above, so moves finished in this tick are already recorded, and outside the
  // sample check, so a waiting series is looked at even when no samples arrive.
  if (awaiting_series_) SummariseSeries();
  const std::int64_t now = engine::TrendNowUs();
  // The columns change with the window's size: the interval follows.
  Retime();
  // Paused or unseen, samples are still stored but the plot is left alone. The timer's period is
  // in milliseconds and is passed on in microseconds: 50 ms becomes 50'000.
  if (plot_->live() && !Unseen() &&
      RedrawDue(now - last_redraw_us_, redraw_interval_us_, tick_.intervalAsDuration().count() * 1000)) {
    Redraw();
  }
  if (now - last_status_us_ >= kStatusEveryUs) ShowStatus();
}

void TrendWindow::Redraw() {
  // Serves both as the end of the live view and as the start of the cost measurement.
  const std::int64_t now = engine::TrendNowUs();
  plot_->Redraw(now);
  // What a redraw costs the window's thread: the data handed to the plot, and
  // the plot's own drawing (the last one's; it draws after this returns).
  redraw_cost_us_ = (engine::TrendNowUs() - now) + std::llround(plot_->replotTime() * 1000);
  // The redraw's start, not its end, so the interval runs from start to start and the drawing time
  // is not added to it.
  last_redraw_us_ = now;
  ++redraws_;
  if (plot_->cursorsShown()) ShowCursorReadout();
}

void TrendWindow::ShowCursorReadout() {
  std::vector<CursorValues> values;
  const std::int64_t a = plot_->cursorUs(0);
  const std::int64_t b = plot_->cursorUs(1);
  for (int i = 0; i < kShownChannels; ++i) {
    if (!plot_->channelShown(i)) continue;
    const engine::TrendHistory& history = data_.History(i);
    values.push_back({kChannels[i].name, kChannels[i].decimals, history.ValueAt(a), history.ValueAt(b)});
  }
  readout_->setText(QString::fromStdString(CursorReadout(a, b, data_.originUs(), values)));
}

void TrendWindow::ShowStatus() {
  // Stamped here and not in Tick, so a call from SetHealthText also puts off the next periodic
  // refresh.
  last_status_us_ = engine::TrendNowUs();
  QString text;
  if (health_text_) text = QString::fromStdString(health_text_());
  if (dropped_ > 0) {
    if (!text.isEmpty()) text += QStringLiteral("    ");
    text += QStringLiteral("丢弃样本：") + QString::fromStdString(numeric::FormatInteger(static_cast<std::int64_t>(dropped_)));
  }
  status_->setText(text);
}

std::vector<CopiedChannel> TrendWindow::VisibleSamples() const {
  std::vector<CopiedChannel> channels;
  for (int i = 0; i < kShownChannels; ++i) {
    if (!plot_->channelShown(i)) continue;
    // The range comes from the plot's view, so a copy holds the stretch shown in the picture, not
    // the whole history.
    channels.push_back({kChannels[i].name, data_.History(i).Samples(plot_->viewFromUs(), plot_->viewToUs())});
  }
  return channels;
}

// Picture and text go into one object, so the program pasted into can choose the form it accepts.
// The caller owns the result.
QMimeData* TrendWindow::CopiedData() {
  const std::vector<CopiedChannel> channels = VisibleSamples();
  auto* mime = new QMimeData;
  mime->setImageData(plot_->toPixmap().toImage());
  mime->setText(QString::fromStdString(TabSeparated(channels, data_.originUs())));
  return mime;
}

// The clipboard takes ownership of the data, so nothing is deleted here.
void TrendWindow::Copy() { QApplication::clipboard()->setMimeData(CopiedData()); }

}  // namespace trend
