#pragma once
// A repeat series: N out-and-back pairs of the entered relative move on the
// selected axis, each move started through the motion panel's own "+" or "-"
// path, the next one only once the axis is at rest and in position. Driven by
// a timer of the window's thread, so nothing waits in a nested loop: the
// operator's clicks go on as usual, and the stop button, a limit, a drive
// error, an axis change, the communication closing (or a connection cycle
// beginning) end the series at once. Its moves' figures come from the trend;
// this only says when to move and when the series is over.
//
// Window's thread only.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace trend {

class RepeatSeries : public QObject {
  Q_OBJECT

 public:
  // What the series needs of the main window.
  struct Hooks {
    // The "+" (true) or "-" (false) path; false: no move started (that path
    // has told the operator why, where it does).
    std::function<bool(bool plus)> startMove;
    // True while the last move's worker runs.
    std::function<bool()> movePending;
    // True while a connection cycle (open, close, axis change, save) runs.
    std::function<bool()> cycleRunning;
    // True while relative moves are chosen ("+" and "-" move by a distance).
    std::function<bool()> relativeMode;
  };

  enum class End {
    kCompleted,
    kAborted,           // the stop button
    kLimit,
    kDriveError,
    kAxisChanged,
    kCommunication,     // closed, lost, or a connection cycle began
    kNotStarted,        // a move could not be started
    kNotInPosition,     // the axis came to rest but not into position in time
    kNotRecorded,       // the trend did not finish the move's figures in time
    kWindowClosed,
  };
  Q_ENUM(End)

  static constexpr int kFewestPairs = 3;
  static constexpr int kMostPairs = 20;
  static constexpr int kDefaultPairs = 5;
  // After a move has come to rest, how long the drive may take to report it
  // in position (its in-position time is at most 300 ms, and a move may settle
  // for a while), and the trend to finish its figures; then the series ends
  // rather than wait for ever.
  static constexpr int kInPositionWaitMs = 5000;

  // recorded: how many of the series' moves the trend has finished (their
  // figures complete); the next move waits for the last one's. None: not
  // waited for.
  RepeatSeries(Hooks hooks, std::function<int()> recorded, QObject* parent = nullptr);
  ~RepeatSeries() override;

  // Starts the series on the selected axis: the first move at once when the
  // axis is at rest and in position, else as soon as it is. Returns "" when
  // it started, else why not (nothing started): a series runs already,
  // communication is closed or busy, absolute moves are chosen.
  QString Start(int pairs);
  // Ends a running series now (no further move is started; one under way
  // runs to its end on the drive, as a click's would).
  void Stop(End why);

  bool running() const { return running_; }
  int pairs() const { return pairs_; }
  int movesStarted() const { return started_; }
  std::int16_t axis() const { return axis_; }
  // The trend clock when the series began: moves that started before it are not its own.
  std::int64_t startedUs() const { return started_us_; }

  // The operator's words for each end; "" for the window closing.
  static QString EndText(End end);

 signals:
  void ended(trend::RepeatSeries::End why);

 private:
  void Step();
  // Why the series cannot go on; nullopt while it may.
  std::optional<End> Interrupted() const;
  bool AtRestInPosition() const;

  Hooks hooks_;
  std::function<int()> recorded_;
  QTimer step_;
  bool running_ = false;
  int pairs_ = 0;
  int started_ = 0;
  std::int16_t axis_ = 0;
  std::uint64_t abort_count_ = 0;
  std::int64_t started_us_ = 0;
  // Set when the last move's worker had ended and the axis was at rest: from
  // then the in-position wait counts.
  std::optional<std::int64_t> rest_since_us_;
  std::uint64_t readings_mark_ = 0;
};

}  // namespace trend
