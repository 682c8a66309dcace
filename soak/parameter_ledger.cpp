/*
 * Keeps, for each drive and parameter, the last saved value and the values other writes left, and
 * judges the simulator's registers against them. Seed comes first; BeginSave then arms a drive,
 * OnRequest sorts each write into save or non-save, and EndSave disarms. The public methods lock
 * mutex_, since requests arrive on the simulator's thread while the soak checks from its own.
 */
#include "soak/parameter_ledger.h"

#include <charconv>
#include <utility>

namespace soak {

std::uint32_t ReadParameter(const sim::Simulator& sim, int slave, const Parameter& parameter) {
  return parameter.wide ? sim.LongRegister(slave, parameter.reg) : sim.WordRegister(slave, parameter.reg);
}

// The position found also indexes a drive's row in entries_. Names outside the table give nullopt,
// and OnRequest ignores such writes.
std::optional<std::size_t> ParameterLedger::Index(const std::string& name) {
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    if (name == kParameters[i].name) return i;
  }
  return std::nullopt;
}

void ParameterLedger::Seed(const sim::Simulator& sim) {
  std::lock_guard lock(mutex_);
  for (int slave = 1; slave <= 6; ++slave) {
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
      entries_[slave][i] = Entry{ReadParameter(sim, slave, kParameters[i]), {}, false};
    }
  }
}

void ParameterLedger::OnRequest(const sim::Request& request) {
  const std::string& meaning = request.meaning;
  const int slave = request.slave;
  // Keeps the index inside the seven rows of entries_ and faulty_; row 0 is unused.
  if (slave < 1 || slave > 6) return;
  std::lock_guard lock(mutex_);
  // Matches only once the save's control word has been seen, and counts the command even if the
  // drive did not answer.
  if (meaning == "CommandSaveParameters" && slave == save_slave_) {
    save_slave_ = 0;  // what follows is the handshake's read-back
    ++stores_;
    return;
  }
  if (meaning.rfind("Write", 0) != 0) return;
  const std::size_t space = meaning.find(' ');
  if (space == std::string::npos) return;
  // In "WriteRunSpeed 9600" the space is at 13, so the name is the 8 characters from 5,
  // "RunSpeed", and the number starts at 14.
  const std::string name = meaning.substr(5, space - 5);
  const auto index = Index(name);
  if (!index) return;
  std::int64_t value = 0;
  const char* text = meaning.data() + space + 1;
  if (std::from_chars(text, meaning.data() + meaning.size(), value).ec != std::errc()) return;
  // A save's writes begin with its control word. Requests logged after the
  // save's click but before that were sent earlier: a drive that answers late
  // keeps later requests waiting in the line, so the log can show a homing's
  // last writes after the save has begun.
  if (slave == armed_slave_ && name == "ControlWord") {
    save_slave_ = armed_slave_;
    armed_slave_ = 0;
  }
  const bool obeyed = request.answered && request.exception == 0;
  const bool bySave = slave == save_slave_;
  // Checked before the return for unobeyed writes: a wrong value is reported even if the drive
  // never took it, and again for each logged retry.
  if (bySave) {
    const auto expected = expected_.find(name);
    if (expected == expected_.end()) {
      wrong_.push_back("drive " + std::to_string(slave) + ": the save wrote " + name + " = " +
                       std::to_string(value) + ", a box reported as skipped");
    } else if (static_cast<std::uint32_t>(value) != expected->second) {
      wrong_.push_back("drive " + std::to_string(slave) + ": the save wrote " + name + " = " +
                       std::to_string(value) + ", typed was " + std::to_string(expected->second));
    }
  }
  if (!obeyed) return;
  Entry& entry = entries_[slave][*index];
  if (bySave) {
    entry.saved = static_cast<std::uint32_t>(value);
    entry.unsaved.clear();
    // Restarts from the line's present state: if the fault is still on, it may yet swallow the
    // undo of a later write.
    entry.faultedSince = faulty_[slave];
    obeyed_.insert(name);
  } else if (static_cast<std::uint32_t>(value) != entry.saved) {
    // Writing the saved value back adds nothing. With 9600 saved, a homing's 640 stays in the set,
    // but Check passes once the register holds 9600 again.
    entry.unsaved.insert(static_cast<std::uint32_t>(value));
  }
}

void ParameterLedger::BeginSave(int slave, std::map<std::string, std::uint32_t> expected) {
  std::lock_guard lock(mutex_);
  armed_slave_ = slave;
  // Until the control word arrives, writes to this drive still count as made outside the save.
  save_slave_ = 0;
  last_save_slave_ = slave;
  expected_ = std::move(expected);
  obeyed_.clear();
}

std::uint64_t ParameterLedger::Stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

// Also ends a save whose store command never came. expected_ and obeyed_ stay for LastSave and
// CheckLastSave.
void ParameterLedger::EndSave() {
  std::lock_guard lock(mutex_);
  armed_slave_ = 0;
  save_slave_ = 0;
}

ParameterLedger::SaveOutcome ParameterLedger::LastSave() const {
  std::lock_guard lock(mutex_);
  SaveOutcome outcome;
  for (const auto& [name, value] : expected_) {
    if (obeyed_.count(name)) {
      ++outcome.obeyed;
    } else {
      ++outcome.unanswered;
    }
  }
  return outcome;
}

void ParameterLedger::SetLineFault(int slave, bool faulty) {
  std::lock_guard lock(mutex_);
  faulty_[slave] = faulty;
  // A healed line keeps faultedSince set, because an undo lost earlier still shows in the
  // register; the next obeyed save write resets it.
  if (!faulty) return;
  for (Entry& entry : entries_[slave]) entry.faultedSince = true;
}

std::vector<std::string> ParameterLedger::TakeWrongWrites() {
  std::lock_guard lock(mutex_);
  // Empties the list, so each wrong write is handed out once.
  return std::exchange(wrong_, {});
}

std::uint32_t ParameterLedger::Saved(int slave, std::size_t parameter) const {
  std::lock_guard lock(mutex_);
  return entries_[slave][parameter].saved;
}

ParameterLedger::Verdict ParameterLedger::Check(const sim::Simulator& sim, int slave) const {
  std::lock_guard lock(mutex_);
  return CheckLocked(sim, slave);
}

// The caller must hold mutex_. It is not recursive, so CheckLastSave calls this and not Check.
ParameterLedger::Verdict ParameterLedger::CheckLocked(const sim::Simulator& sim, int slave) const {
  Verdict verdict;
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    const Entry& entry = entries_[slave][i];
    const std::uint32_t held = ReadParameter(sim, slave, kParameters[i]);
    if (held == entry.saved) continue;
    // Both are needed: a value no logged write explains fails even after faults, and a leftover
    // value fails if the line stayed healthy.
    if (entry.unsaved.count(held) && entry.faultedSince) {
      ++verdict.explained;
      continue;
    }
    verdict.failures.push_back("drive " + std::to_string(slave) + " holds " + kParameters[i].name + " = " +
                               std::to_string(held) + ", last saved " + std::to_string(entry.saved) +
                               (entry.unsaved.count(held) ? " (written outside a save, on a healthy line)"
                                                          : " (never written)"));
  }
  return verdict;
}

ParameterLedger::Verdict ParameterLedger::CheckLastSave(const sim::Simulator& sim) const {
  std::lock_guard lock(mutex_);
  const int slave = last_save_slave_;
  Verdict verdict;
  // No save has begun yet, so there is nothing to compare.
  if (slave == 0) return verdict;
  for (std::size_t i = 0; i < kParameters.size(); ++i) {
    const auto expected = expected_.find(kParameters[i].name);
    if (expected == expected_.end()) continue;
    const std::uint32_t held = ReadParameter(sim, slave, kParameters[i]);
    if (held != expected->second) {
      verdict.failures.push_back("after a save on a healthy line drive " + std::to_string(slave) + " holds " +
                                 kParameters[i].name + " = " + std::to_string(held) + ", typed was " +
                                 std::to_string(expected->second));
    }
  }
  // Adds the parameters the save skipped, which must still hold their earlier saved value.
  Verdict rest = CheckLocked(sim, slave);
  verdict.failures.insert(verdict.failures.end(), rest.failures.begin(), rest.failures.end());
  verdict.explained = rest.explained;
  return verdict;
}

}  // namespace soak
