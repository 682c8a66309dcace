#include "ui/trend_window/repeat_series.h"

#include <QPointer>
#include <algorithm>

#include "engine/drive_session.h"
#include "engine/trend_feed.h"

namespace trend {

namespace {

// Often enough that a series loses no noticeable time between its moves,
// rarely enough to cost nothing while a move runs.
constexpr int kStepMs = 10;

}  // namespace

RepeatSeries::RepeatSeries(Hooks hooks, std::function<int()> recorded, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), recorded_(std::move(recorded)) {
  step_.setInterval(kStepMs);
  connect(&step_, &QTimer::timeout, this, &RepeatSeries::Step);
}

RepeatSeries::~RepeatSeries() {
  // Quietly: whoever listens may be going too.
  running_ = false;
}

QString RepeatSeries::Start(int pairs) {
  if (running_) return QStringLiteral("重复移动正在进行");
  if (!hooks_.startMove || engine::Session().PortHandle.load() == 0 ||
      (hooks_.cycleRunning && hooks_.cycleRunning())) {
    return QStringLiteral("通信未打开，无法重复移动");
  }
  if (hooks_.relativeMode && !hooks_.relativeMode()) {
    return QStringLiteral("重复移动需要相对移动：请在主窗口选择相对移动并输入距离");
  }
  running_ = true;
  pairs_ = std::clamp(pairs, kFewestPairs, kMostPairs);
  started_ = 0;
  axis_ = engine::Session().CurrentAxis.load();
  abort_count_ = engine::Session().AbortCount.load();
  started_us_ = engine::TrendNowUs();
  rest_since_us_.reset();
  step_.start();
  Step();
  return {};
}

void RepeatSeries::Stop(End why) {
  if (!running_) return;
  running_ = false;
  step_.stop();
  emit ended(why);
}

std::optional<RepeatSeries::End> RepeatSeries::Interrupted() const {
  const engine::DriveSession& session = engine::Session();
  if (session.AbortCount.load() != abort_count_) return End::kAborted;
  if (session.CurrentAxis.load() != axis_) return End::kAxisChanged;
  if (session.PortHandle.load() == 0 || session.DriveUnreachable.load() ||
      (hooks_.cycleRunning && hooks_.cycleRunning())) {
    return End::kCommunication;
  }
  if (!session.DriveHealthy.load()) return End::kDriveError;
  if (session.FarLimitActive.load() || session.NearLimitActive.load()) return End::kLimit;
  return std::nullopt;
}

bool RepeatSeries::AtRestInPosition() const {
  const engine::DriveSession& session = engine::Session();
  return engine::RestSeenSince(readings_mark_) && session.HomingIdle.load() && session.InPosition.load();
}

void RepeatSeries::Step() {
  if (!running_) return;
  if (const auto why = Interrupted()) {
    Stop(*why);
    return;
  }
  // The move's worker waits for the rest itself; only after it has ended may
  // the next one start (the panel would refuse it, or worse, take it).
  if (hooks_.movePending && hooks_.movePending()) {
    rest_since_us_.reset();
    return;
  }
  const std::int64_t now = engine::TrendNowUs();
  if (!rest_since_us_) {
    // Only a reading made from now on tells the rest after this move.
    rest_since_us_ = now;
    readings_mark_ = engine::Session().MotionReadings.load();
    return;
  }
  const bool waitedTooLong = now - *rest_since_us_ > std::int64_t{kInPositionWaitMs} * 1000;
  if (!AtRestInPosition()) {
    if (waitedTooLong) Stop(End::kNotInPosition);
    return;
  }
  // The figures of a move cut short by the next one would not be its own.
  if (recorded_ && recorded_() < started_) {
    if (waitedTooLong) Stop(End::kNotRecorded);
    return;
  }
  if (started_ == 2 * pairs_) {
    Stop(End::kCompleted);
    return;
  }
  const bool plus = started_ % 2 == 0;
  ++started_;
  rest_since_us_.reset();
  // The path may show the operator a message in a loop of its own: the timer
  // stays off meanwhile, and this object may be gone when it returns.
  step_.stop();
  const QPointer<RepeatSeries> self(this);
  const auto start = hooks_.startMove;  // outlives this object, should it go meanwhile
  const bool moving = start && start(plus);
  if (!self || !running_) return;
  if (!moving) {
    Stop(End::kNotStarted);
    return;
  }
  step_.start();
}

QString RepeatSeries::EndText(End end) {
  switch (end) {
    case End::kCompleted:
      return QStringLiteral("重复移动完成");
    case End::kAborted:
      return QStringLiteral("重复移动已中断");
    case End::kLimit:
      return QStringLiteral("极限信号有效，重复移动已终止");
    case End::kDriveError:
      return QStringLiteral("驱动器报错，重复移动已终止");
    case End::kAxisChanged:
      return QStringLiteral("已切换轴，重复移动已终止");
    case End::kCommunication:
      return QStringLiteral("通信已关闭或中断，重复移动已终止");
    case End::kNotStarted:
      return QStringLiteral("未能开始移动，重复移动已终止");
    case End::kNotInPosition:
      return QStringLiteral("电机未到位，重复移动已终止");
    case End::kNotRecorded:
      return QStringLiteral("趋势图未记录到这次移动，重复移动已终止");
    case End::kWindowClosed:
      break;
  }
  return {};
}

}  // namespace trend
