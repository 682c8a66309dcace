// Comparing moves in the trend window against the simulated drives: a
// baseline and a later move after a saved parameter change, a repeat series
// and its verdict, the stop button ending a series at once, and the export
// writing exactly what is shown, only where the dialog says.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tests/ui/motion/motion_fixture.h"
#include "ui/trend_window/move_table.h"
#include "ui/trend_window/repeat_series.h"
#include "ui/trend_window/series_table.h"
#include "ui/trend_window/trend_plot.h"
#include "ui/trend_window/trend_window.h"

namespace {

using namespace motion_testing;
using engine::MoveFigure;
using trend::MoveTable;

// 100 position units a revolution, as in the trend window's own suite.
class MoveCompareTest : public MotionTest {
 protected:
  void Prepare() override { drive().SetLongRegister(1, 0x002A, 38400); }

  trend::TrendWindow* OpenTrend() {
    QTest::mouseClick(ui().Command11, Qt::LeftButton);
    trend::TrendWindow* trend = form().trendWindow();
    if (trend != nullptr) {
      rig_.WaitFor([&] { return trend->isVisible() && !trend->data().History(0).empty(); });
    }
    return trend;
  }

  bool Rows(trend::TrendWindow& trend, int rows, std::chrono::milliseconds limit = 30s) {
    return rig_.WaitFor([&] { return trend.moves().rowCount() >= rows; }, limit);
  }

  static QString Cell(trend::TrendWindow& trend, int row, int column) {
    const QTableWidgetItem* item = trend.moves().item(row, column);
    return item != nullptr ? item->text() : QString();
  }

  // A series of `pairs` with `revolutions` typed; true once it has ended.
  bool RunSeries(trend::TrendWindow& trend, int pairs, const QString& revolutions) {
    ChooseMode(Mode::Relative);
    ChooseUnit(Unit::Revolutions);
    Type(revolutions);
    trend.repeatCount().setValue(pairs);
    trend.repeatButton().click();
    return rig_.WaitFor([&] { return !trend.repeatSeries().running(); }, 90s);
  }

  int Writes(std::size_t mark) {
    int n = 0;
    for (const std::string& c : Commands(mark)) n += c.rfind("WriteTargetPosition", 0) == 0;
    return n;
  }
};

TEST_F(MoveCompareTest, AMoveAfterASavedChangeShowsItsDifferencesToTheBaselineAndTheChangedParameter) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ClickRelative(Unit::Revolutions, QStringLiteral("2.5"), Plus());
  ASSERT_TRUE(Rows(*trend, 1));
  // The row carries what produced it.
  EXPECT_NE(trend->moves().item(0, 1)->toolTip().indexOf(QStringLiteral("驱动电流：3.00 A")), -1);
  ASSERT_TRUE(Settled());
  trend->baselineButton().click();  // nothing selected: the last move
  ASSERT_NE(trend->baseline(), nullptr);
  EXPECT_EQ(Cell(*trend, 0, trend->moves().changedColumn()), QStringLiteral("（基准）"));

  // An edit alone is not what the drive works with; the save makes it so.
  form().Text2[0]->setText(QStringLiteral("2.50"));
  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitCycleEnded(30s));
  ASSERT_TRUE(Settled());
  ClickRelative(Unit::Revolutions, QStringLiteral("2.5"), Minus());
  ASSERT_TRUE(Rows(*trend, 2));

  EXPECT_EQ(Cell(*trend, 1, trend->moves().changedColumn()), QStringLiteral("驱动电流 3.00 → 2.50"));
  EXPECT_NE(trend->moves().item(1, 1)->toolTip().indexOf(QStringLiteral("驱动电流：2.50 A")), -1);
  // Beside each figure its difference; the distance is compared as a length
  // (the way back went as far) and never judged.
  const int distance = MoveTable::ColumnOf(MoveFigure::kDistance);
  EXPECT_EQ(Cell(*trend, 1, distance), QStringLiteral("-250  Δ0"));
  EXPECT_EQ(trend->moves().item(1, distance)->foreground().color(), trend->moves().palette().color(QPalette::Text));
  EXPECT_TRUE(Cell(*trend, 1, MoveTable::ColumnOf(MoveFigure::kDuration)).contains(QStringLiteral("  Δ")));
  // The baseline row itself shows no difference.
  EXPECT_EQ(Cell(*trend, 0, distance), QStringLiteral("250"));
}

TEST_F(MoveCompareTest, ARepeatSeriesMovesOutAndBackThroughThePanelAndIsSummarisedAndJudged) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  const std::size_t mark = Mark();
  const std::int32_t start = drive().Position(1);
  ASSERT_TRUE(RunSeries(*trend, 5, QStringLiteral("1")));
  ASSERT_TRUE(rig_.WaitFor([&] { return trend->lastSeries() != nullptr; }, 10s))
      << trend->seriesCaption().text().toStdString();
  // Ten moves, each a "+" or "-" click's commands and nothing else, back
  // where it began.
  EXPECT_EQ(Writes(mark), 10);
  EXPECT_EQ(Count(mark, "CommandHold"), 10);
  EXPECT_EQ(Count(mark, "CommandEnable"), 10);
  EXPECT_EQ(Commands(mark).size(), 30u);
  EXPECT_EQ(drive().Position(1), start);
  EXPECT_TRUE(messages().empty());
  const engine::MoveSummary& series = *trend->lastSeries();
  EXPECT_TRUE(series.series);
  EXPECT_EQ(series[MoveFigure::kDistance].count, 5);
  EXPECT_EQ(series[MoveFigure::kDistance].mean, 100.0);  // the "+" moves only
  EXPECT_EQ(series[MoveFigure::kDistance].spread, 0.0);
  EXPECT_TRUE(trend->seriesTable().isVisible());
  EXPECT_EQ(trend->seriesTable().item(0, 0)->text(), QStringLiteral("100"));

  // The series as the baseline, a second series judged against it.
  trend->baselineButton().click();
  ASSERT_NE(trend->baseline(), nullptr);
  EXPECT_TRUE(trend->baseline()->series);
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(RunSeries(*trend, 3, QStringLiteral("1")));
  ASSERT_TRUE(rig_.WaitFor([&] { return trend->lastSeries() && trend->lastSeries()->moves == 3; }, 10s));
  const QString verdict = trend->seriesTable().item(3, 1)->text();  // 用时
  EXPECT_TRUE(verdict == QStringLiteral("更好") || verdict == QStringLiteral("更差") ||
              verdict == QStringLiteral("无显著差别"))
      << verdict.toStdString();
  EXPECT_EQ(trend->seriesTable().item(3, 0)->text(), QString());  // the distance is not judged
}

TEST_F(MoveCompareTest, TheStopButtonEndsASeriesAtOnceAndNoFurtherMoveStarts) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ChooseMode(Mode::Relative);
  ChooseUnit(Unit::Revolutions);
  Type(QStringLiteral("3"));
  const std::size_t mark = Mark();
  trend->repeatButton().click();
  ASSERT_TRUE(trend->repeatSeries().running());
  ASSERT_TRUE(rig_.WaitFor([&] { return trend->repeatSeries().movesStarted() == 1; }));
  ASSERT_TRUE(rig_.WaitFor([&] { return drive().Moving(1); }));
  QTest::mouseClick(ui().Command7, Qt::LeftButton);
  EXPECT_TRUE(rig_.WaitFor([&] { return !trend->repeatSeries().running(); }, 1s));
  ASSERT_TRUE(Settled());
  Quiet(1000ms);
  EXPECT_EQ(Writes(mark), 1);
  EXPECT_EQ(trend->lastSeries(), nullptr);
  EXPECT_EQ(trend->repeatButton().text(), QStringLiteral("重复移动"));
}

TEST_F(MoveCompareTest, ASeriesNeedsRelativeMovesAndOpenCommunication) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  const std::size_t mark = Mark();
  ChooseMode(Mode::Absolute);
  trend->repeatButton().click();
  EXPECT_FALSE(trend->repeatSeries().running());
  ChooseMode(Mode::Relative);
  QTest::mouseClick(ui().Command1, Qt::LeftButton);  // 关闭通信
  ASSERT_TRUE(rig_.WaitFor([&] { return !form().communicationOpen() && !form().cycleControlsLocked(); }));
  trend->repeatButton().click();
  EXPECT_FALSE(trend->repeatSeries().running());
  EXPECT_EQ(Writes(mark), 0);
}

TEST_F(MoveCompareTest, ExportWritesTheVisibleSamplesAndTheMovesOnlyWhereTheDialogSays) {
  trend::TrendWindow* trend = OpenTrend();
  ASSERT_NE(trend, nullptr);
  ClickRelative(Unit::Revolutions, QStringLiteral("2.5"), Plus());
  ASSERT_TRUE(Rows(*trend, 1));
  trend->TogglePause();

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  int asked = 0;
  QString answer;
  bool agree = false;
  trend::ExportDialogs dialogs;
  dialogs.choosePath = [&](QWidget*) {
    ++asked;
    return answer;
  };
  dialogs.confirm = [&](QWidget*, const QString&) { return agree; };
  dialogs.tell = [](QWidget*, const QString& text) { ADD_FAILURE() << text.toStdString(); };
  trend->SetExportDialogs(dialogs);

  // Cancelled: nothing anywhere.
  EXPECT_FALSE(trend->Export());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());

  answer = folder.filePath(QStringLiteral("run"));
  ASSERT_TRUE(trend->Export());
  const auto lines = [](const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  const QStringList samples = lines(folder.filePath(QStringLiteral("run.csv")));
  ASSERT_GE(samples.size(), 3);
  EXPECT_EQ(samples[0], QStringLiteral("时间 (s),实时位置,目标位置,位置偏差,实时速度 (rpm),实时电流 (A)"));
  // Exactly the visible range: its first and last rows lie within the view.
  const double from = static_cast<double>(trend->plot().viewFromUs() - trend->data().originUs()) / 1e6;
  const double to = static_cast<double>(trend->plot().viewToUs() - trend->data().originUs()) / 1e6;
  for (const QString& line : {samples[1], samples.back()}) {
    const double t = line.section(QLatin1Char(','), 0, 0).toDouble();
    EXPECT_GE(t, from - 0.0005);
    EXPECT_LT(t, to + 0.0005);
  }
  EXPECT_EQ(samples.back().count(QLatin1Char(',')), 5);

  const QStringList moves = lines(folder.filePath(QStringLiteral("run-moves.csv")));
  ASSERT_EQ(moves.size(), 1 + trend->moves().rowCount());
  EXPECT_TRUE(moves[0].startsWith(QStringLiteral("开始 (s),计时起点,移动距离,用时 (s),")));
  EXPECT_NE(moves[0].indexOf(QStringLiteral("驱动电流 (A)")), -1);
  EXPECT_EQ(moves[1].section(QLatin1Char(','), 1, 2), QStringLiteral("指令应答,250"));
  EXPECT_NE(moves[1].indexOf(QStringLiteral(",3,")), -1) << "the drive current of the move";

  // The second file would replace one: only with the operator's consent.
  answer = folder.filePath(QStringLiteral("run.csv"));
  QFile::remove(folder.filePath(QStringLiteral("run.csv")));
  agree = false;
  EXPECT_FALSE(trend->Export());
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("run.csv"))));
  agree = true;
  EXPECT_TRUE(trend->Export());
  EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("run.csv"))));
}

}  // namespace
