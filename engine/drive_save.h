#pragma once
// The drive side of a save. The window reads its boxes and lists and hands in
// the values to write, already in the drive's units and in the save's order;
// here they are written, each with its tries, and the drive is told to store
// them and given the time it needs for that. The window runs it in two stages
// inside its connection cycle: the writes while the threads are stopped, the
// store once it has cleared the drive's display. Before the pause the window
// may tell the operator which boxes it left out.
//
// No thread may talk on the port meanwhile: the writes take no place in the
// bus queue. The pauses are WaitMs, so a window's events run through them.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "engine/parameter_table.h"
#include "protocol/drive_protocol.h"

namespace engine {

// The words a save writes that no box of the table shows: the control word
// (from the window's check boxes) and the sensor polarity (from its lists).
enum class SavedWord { kControlWord, kSensorConfig };

// What a save writes: a parameter of the table (with the table's write) or
// one of those words.
using SaveTarget = std::variant<ParameterId, SavedWord>;

// One write: its target and the value as the drive takes it (a whole number
// for the word registers; the long ones take 0..4294967295).
struct SaveWrite {
  SaveTarget target;
  double value = 0;
  friend bool operator==(const SaveWrite&, const SaveWrite&) = default;
};

// A write that fails is tried again after 50 ms, 11 times in all; then the
// save goes on without it.
inline constexpr int kSaveTries = 11;
inline constexpr std::int32_t kSaveRetryPauseMs = 50;
// The drive needs this long to store its parameters before it is read back.
inline constexpr std::int32_t kStorePauseMs = 2000;

struct SaveOutcome {
  // The writes whose every try failed, in the order they were made.
  std::vector<SaveTarget> failed;
  // The store command's result; none when it was not sent.
  std::optional<protocol::Result> store;
  // The window began to close: nothing was sent after that.
  bool closing = false;
};

class DriveSave {
 public:
  // closing: whether the window has begun to close; asked after every pause.
  DriveSave(std::vector<SaveWrite> writes, std::function<bool()> closing);

  // The writes in their order, on PortHandle and CurrentAxis. False when the
  // window began to close: the writes end there.
  bool Write();
  // The store command (sent once: a drive that missed it keeps its old
  // values, which the read-back shows), then beforePause, then the pause the
  // drive needs to store. False when the window began to close: no pause, or
  // none after it.
  bool Store(const std::function<void()>& beforePause = {});

  const SaveOutcome& outcome() const { return outcome_; }

 private:
  bool Closing();

  std::vector<SaveWrite> writes_;
  std::function<bool()> closing_;
  SaveOutcome outcome_;
};

}  // namespace engine
