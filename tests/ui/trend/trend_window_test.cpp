// The trend window against the simulated drives: opened by its button while
// communication is open, a move becomes a row of figures, closing the
// communication keeps what was recorded, the title follows the axis, Ctrl+C
// copies, its redraws keep to their budget, and the polling asks the drive
// nothing more while it records.

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QWheelEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QElapsedTimer>
#include <QMimeData>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "numeric/number_format.h"
#include "protocol/line_health.h"
#include "sim/poll_cycle.h"
#include "tests/ui/motion/motion_fixture.h"
#include "ui/trend_window/move_table.h"
#include "ui/trend_window/trend_plot.h"
#include "ui/trend_window/trend_texts.h"
#include "ui/trend_window/trend_window.h"

namespace {

using namespace motion_testing;

// A drive whose pulse length makes 100 position units a revolution, so that
// 2.5 revolutions are 250 units.
class TrendWindowTest : public MotionTest {
 protected:
  void Prepare() override { drive().SetLongRegister(1, 0x002A, 38400); }

  trend::TrendWindow* OpenTrend() {
    QTest::mouseClick(ui().Command11, Qt::LeftButton);
    trend::TrendWindow* trend = form().trendWindow();
    if (trend) rig_.WaitFor([&] { return trend->isVisible(); });
    return trend;
  }

  // Until the trend has recorded the axis and drawn it: a redraw whose view
  // reaches past the first sample (one before the samples came shows none).
  bool Recording(trend::TrendWindow& trend) {
    return rig_.WaitFor([&] {
      const auto first = trend.data().History(0).FirstTimeUs();
      return first && trend.redraws() > 0 && trend.plot().viewToUs() > *first;
    });
  }

  // The read requests of one polling cycle, from the reads logged during a
  // while (sim::PollCycleOf).
  std::vector<std::string> PollCycle() {
    const std::size_t mark = Mark();
    rig_.WaitFor([&] { return Mark() - mark >= 200; });
    std::vector<std::string> reads;
    const auto log = drive().Log();
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (log[i].meaning.rfind("Read", 0) == 0) reads.push_back(log[i].meaning);
    }
    return sim::PollCycleOf(reads);
  }
};

TEST_F(TrendWindowTest, ButtonOpensOneWindowThatAMoveFillsAndClosingTheLineKeeps) {
  EXPECT_TRUE(ui().Command11->isEnabled());
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  EXPECT_TRUE(trend->isWindow());
  EXPECT_EQ(trend->parentWidget(), &form());
  EXPECT_EQ(trend->windowTitle(), QStringLiteral("趋势图 - 轴1"));
  // A second click raises the same window.
  EXPECT_EQ(OpenTrend(), trend);
  ASSERT_TRUE(Recording(*trend));

  ClickRelative(Unit::Revolutions, QStringLiteral("2.5"), Plus());
  ASSERT_TRUE(rig_.WaitFor([&] { return trend->moves().rowCount() >= 1; }, 30s))
      << "the move did not become a row";
  const int row = trend->moves().rowCount() - 1;
  // The distance runs from the position read with the last rest, so the
  // whole 250 units, not the part after the first read that saw the motion.
  bool distanceIsNumber = false;
  const double distance = trend->moves().item(row, 1)->text().toDouble(&distanceIsNumber);
  EXPECT_TRUE(distanceIsNumber);
  EXPECT_EQ(distance, 250);
  // The times are good to a sampling interval, and say so.
  const QString settling = trend->moves().item(row, trend::Column(trend::MoveColumn::kSettling))->text();
  EXPECT_NE(settling, QStringLiteral("未到位"));
  const QStringList settlingParts = settling.split(QStringLiteral(" ± "));
  ASSERT_EQ(settlingParts.size(), 2) << settling.toStdString();
  bool number = false;
  EXPECT_GT(settlingParts[0].toDouble(&number), 0.0);
  EXPECT_TRUE(number) << settling.toStdString();
  EXPECT_GT(settlingParts[1].toDouble(&number), 0.0);
  EXPECT_TRUE(number) << settling.toStdString();
  const QTableWidgetItem* duration = trend->moves().item(row, trend::Column(trend::MoveColumn::kDuration));
  EXPECT_TRUE(duration->text().contains(QStringLiteral(" ± "))) << duration->text().toStdString();
  // The row tells how it was sampled, and that its time runs from the
  // drive's answer to the move's command.
  EXPECT_TRUE(duration->toolTip().startsWith(QStringLiteral("采样间隔 中位数 "))) << duration->toolTip().toStdString();
  EXPECT_TRUE(duration->toolTip().contains(QStringLiteral("计时起点：驱动器应答运动指令")))
      << duration->toolTip().toStdString();
  // In the window's own 900 pixels every column shows its texts whole.
  EXPECT_EQ(trend->width(), 900);
  EXPECT_EQ(trend->moves().horizontalScrollBar()->maximum(), 0);
  const QHeaderView& header = *trend->moves().horizontalHeader();
  const QFontMetrics metrics(trend->moves().font());
  for (int column = 0; column < trend::kMoveColumns; ++column) {
    EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column)) << column;
    const QString text = trend->moves().item(row, column)->text();
    EXPECT_GT(header.sectionSize(column), metrics.horizontalAdvance(text)) << text.toStdString();
  }
  EXPECT_TRUE(messages().empty());

  // Closing the communication disables the button; the window stays with
  // its history and its rows.
  ASSERT_TRUE(Settled());
  QTest::mouseClick(ui().Command1, Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitFor([&] { return !form().communicationOpen() && !form().cycleControlsLocked(); }));
  EXPECT_FALSE(ui().Command11->isEnabled());
  ASSERT_EQ(form().trendWindow(), trend);
  EXPECT_TRUE(trend->isVisible());
  EXPECT_FALSE(trend->data().History(0).empty());
  EXPECT_EQ(trend->moves().rowCount(), row + 1);
}

TEST_F(TrendWindowTest, ClosingTheMainWindowClosesTheTrendAndItsRecording) {
  ASSERT_NE(OpenTrend(), nullptr);
  EXPECT_TRUE(engine::TrendRecording());
  form().close();
  EXPECT_TRUE(rig_.WaitFor([&] { return form().trendWindow() == nullptr; }));
  EXPECT_FALSE(engine::TrendRecording());
}

TEST_F(TrendWindowTest, TitleFollowsTheSelectedAxis) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ui().Combo6->setCurrentIndex(2);
  ASSERT_TRUE(rig_.WaitCycleEnded());
  EXPECT_EQ(trend->windowTitle(), QStringLiteral("趋势图 - 轴3"));
  // The axis's own samples come in after the handshake.
  EXPECT_TRUE(rig_.WaitFor([&] { return trend->data().axis() == 3; }));
}

TEST_F(TrendWindowTest, CtrlCCopiesThePictureAndTheVisibleSamples) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ASSERT_TRUE(Recording(*trend));
  trend->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(trend));
  QApplication::clipboard()->clear();
  QTest::keyClick(trend, Qt::Key_C, Qt::ControlModifier);

  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  ASSERT_TRUE(copied->hasImage());
  EXPECT_FALSE(qvariant_cast<QImage>(copied->imageData()).isNull());
  const QStringList lines = copied->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("时间 (s)\t实时位置\t目标位置\t位置偏差\t实时速度 (rpm)\t实时电流 (A)"));
  EXPECT_EQ(lines[1].split(QLatin1Char('\t')).size(), 6);

  // A hidden channel is neither drawn nor copied; "复制" copies as Ctrl+C does.
  for (QCheckBox* box : trend->findChildren<QCheckBox*>()) {
    if (box->text() == QStringLiteral("实时电流 (A)")) box->click();
  }
  EXPECT_FALSE(trend->plot().channelShown(4));
  QApplication::clipboard()->clear();
  for (QPushButton* button : trend->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("复制")) button->click();
  }
  const QMimeData* again = QApplication::clipboard()->mimeData();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->hasImage());
  EXPECT_TRUE(again->text().startsWith(QStringLiteral("时间 (s)\t实时位置\t目标位置\t位置偏差\t实时速度 (rpm)\n")));
}

// Paused and zoomed on a slice with history on both sides, the copy holds
// that slice: every sample time within it, none outside.
TEST_F(TrendWindowTest, TheCopyOfAZoomedViewHoldsExactlyItsSlice) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  const trend::TrendData& data = trend->data();
  ASSERT_TRUE(rig_.WaitFor(
      [&] {
        const auto first = data.History(0).FirstTimeUs();
        const auto last = data.LastTimeUs();
        return first && last && *last - *first > 3'000'000;
      },
      20s));
  trend->TogglePause();
  trend::TrendPlot& plot = trend->plot();
  // Ten notches in, about a time 1.5 s before the newest sample.
  const std::int64_t pivot = *data.LastTimeUs() - 1'500'000;
  const QPoint at(static_cast<int>(plot.xAxis->coordToPixel((pivot - data.originUs()) / 1e6)),
                  plot.axisRect()->rect().center().y());
  QWheelEvent zoom(at, plot.mapToGlobal(at), QPoint(), QPoint(0, 1200), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(&plot, &zoom);
  const std::int64_t from = plot.viewFromUs();
  const std::int64_t to = plot.viewToUs();
  ASSERT_LT(to - from, 2'000'000);
  ASSERT_TRUE(rig_.WaitFor([&] { return *data.LastTimeUs() > to + 500'000; }));
  ASSERT_LT(*data.History(0).FirstTimeUs(), from) << "no history before the slice";
  // The position axis scales to what the slice shows of the two channels on it.
  const auto positionRange = trend::VisibleRange(
      {data.History(0).Reduce(from, to, plot.columns()), data.History(1).Reduce(from, to, plot.columns())}, from,
      to, trend::MinimumSpan(trend::ValueAxis::kPosition));
  ASSERT_TRUE(positionRange.has_value());
  EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, positionRange->lower);
  EXPECT_DOUBLE_EQ(plot.yAxis->range().upper, positionRange->upper);

  // What the slice holds, from each channel's whole history.
  std::vector<std::int64_t> times;
  for (int i = 0; i < trend::kShownChannels; ++i) {
    for (const engine::TrendPoint& p : data.History(i).Samples(0, *data.LastTimeUs() + 1)) {
      if (p.timeUs >= from && p.timeUs < to) times.push_back(p.timeUs);
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  ASSERT_GE(times.size(), 2u);

  const std::unique_ptr<QMimeData> copied(trend->CopiedData());
  const QStringList lines = copied->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), static_cast<int>(times.size()) + 1) << "a row per sample time within the slice";
  const QStringList first = lines[1].split(QLatin1Char('\t'));
  const QStringList last = lines.back().split(QLatin1Char('\t'));
  EXPECT_EQ(first[0].toStdString(), trend::SecondsText(times.front(), data.originUs()));
  EXPECT_EQ(last[0].toStdString(), trend::SecondsText(times.back(), data.originUs()));
  const auto position = data.History(0).ValueAt(times.back());
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(last[1].toStdString(), numeric::FormatPlain(*position));
}

TEST_F(TrendWindowTest, RedrawsKeepToTheirBudgetAndStopWhenPausedOrHidden) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ASSERT_TRUE(Recording(*trend));

  // Live on the 10 s span: no more than 30 redraws a second.
  std::uint64_t before = trend->redraws();
  QElapsedTimer clock;
  clock.start();
  Quiet(1000ms);
  const double seconds = clock.elapsed() / 1000.0;
  const std::uint64_t live = trend->redraws() - before;
  EXPECT_LE(live, static_cast<std::uint64_t>(30 * seconds) + 1);
  // And it goes on redrawing. Where a redraw is dear (a sanitizer build) the
  // share budget spaces them up to a second apart, so wait for the next one
  // rather than expecting one within the second above.
  const std::uint64_t mark = trend->redraws();
  EXPECT_TRUE(rig_.WaitFor([&] { return trend->redraws() > mark; }, 5s));

  // Paused (space): none unless the view is changed.
  trend->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(trend));
  QTest::keyClick(trend, Qt::Key_Space);
  ASSERT_FALSE(trend->plot().live());
  before = trend->redraws();
  Quiet(500ms);
  EXPECT_EQ(trend->redraws(), before);
  // A double click goes live again.
  QTest::mouseDClick(&trend->plot(), Qt::LeftButton);
  EXPECT_TRUE(trend->plot().live());

  // Hidden, its timer stops; shown again, it runs.
  trend->hide();
  EXPECT_FALSE(trend->timer().isActive());
  trend->show();
  EXPECT_TRUE(trend->timer().isActive());
}

TEST_F(TrendWindowTest, PausedTheWheelZoomsADragPansAndAClickPlacesACursor) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ASSERT_TRUE(Recording(*trend));
  trend->TogglePause();
  trend::TrendPlot& plot = trend->plot();
  const QPoint middle = plot.axisRect()->rect().center();
  const std::int64_t span = plot.viewToUs() - plot.viewFromUs();
  const std::int64_t underPointer = plot.viewFromUs() + static_cast<std::int64_t>(
      (plot.xAxis->pixelToCoord(middle.x()) - plot.xAxis->range().lower) * 1e6);
  std::uint64_t redraws = trend->redraws();

  // One notch away from the operator zooms in by a fifth, about the pointer.
  QWheelEvent notch(middle, plot.mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&plot, &notch);
  const std::int64_t zoomed = plot.viewToUs() - plot.viewFromUs();
  EXPECT_NEAR(static_cast<double>(zoomed), span * 0.8, 1000);
  const double share = static_cast<double>(underPointer - plot.viewFromUs()) / zoomed;
  EXPECT_NEAR(share, static_cast<double>(middle.x() - plot.axisRect()->left()) / plot.columns(), 0.01);
  EXPECT_GT(trend->redraws(), redraws);

  // A drag 100 columns to the left shows 100 columns' worth later times.
  const std::int64_t from = plot.viewFromUs();
  QTest::mousePress(&plot, Qt::LeftButton, {}, middle);
  QTest::mouseMove(&plot, middle - QPoint(100, 0));
  QTest::mouseRelease(&plot, Qt::LeftButton, {}, middle - QPoint(100, 0));
  const double perColumn = static_cast<double>(zoomed) / plot.columns();
  EXPECT_NEAR(static_cast<double>(plot.viewFromUs() - from), 100 * perColumn, 2 * perColumn);
  EXPECT_EQ(plot.viewToUs() - plot.viewFromUs(), zoomed);

  // The cursors with their read-out; a click moves the nearer one there.
  QCheckBox* cursors = nullptr;
  for (QCheckBox* box : trend->findChildren<QCheckBox*>()) {
    if (box->text() == QStringLiteral("光标")) cursors = box;
  }
  ASSERT_NE(cursors, nullptr);
  cursors->click();
  ASSERT_TRUE(plot.cursorsShown());
  const QLabel* readout = nullptr;
  for (QLabel* label : trend->findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("光标1"))) readout = label;
  }
  ASSERT_NE(readout, nullptr);
  EXPECT_TRUE(readout->isVisible());
  EXPECT_TRUE(readout->text().contains(QStringLiteral("实时位置：")));
  const QString before = readout->text();
  const QPoint nearB(plot.axisRect()->right() - 5, middle.y());
  QTest::mouseClick(&plot, Qt::LeftButton, {}, nearB);
  EXPECT_NEAR(plot.xAxis->coordToPixel((plot.cursorUs(1) - trend->data().originUs()) / 1e6), nearB.x(), 1.0);
  EXPECT_NE(readout->text(), before);
}

TEST_F(TrendWindowTest, PollingAsksTheSameWithTheTrendOpen) {
  const std::vector<std::string> closed = PollCycle();
  ASSERT_FALSE(closed.empty()) << "the polling does not repeat";
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ASSERT_TRUE(Recording(*trend));
  EXPECT_EQ(PollCycle(), closed);
}

// The lamp's tip is the line's health when asked for; opening the
// communication starts the counts afresh.
TEST_F(TrendWindowTest, LampTipShowsTheLinesHealthCountedSinceTheOpen) {
  QHelpEvent ask(QEvent::ToolTip, ui().Shape1->rect().center(),
                 ui().Shape1->mapToGlobal(ui().Shape1->rect().center()));
  QApplication::sendEvent(ui().Shape1, &ask);
  EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("轴1："))) << QToolTip::text().toStdString();
  QToolTip::hideText();

  const std::uint64_t afterHandshake = protocol::LineHealthOf(1).requests;
  ASSERT_TRUE(rig_.WaitFor([&] { return protocol::LineHealthOf(1).requests > 3 * afterHandshake + 100; }));
  QTest::mouseClick(ui().Command1, Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitFor([&] { return !form().communicationOpen() && !form().cycleControlsLocked(); }));
  const std::uint64_t atClose = protocol::LineHealthOf(1).requests;
  ASSERT_TRUE(rig_.Open());
  EXPECT_LT(protocol::LineHealthOf(1).requests, atClose);
}

}  // namespace
