#pragma once
// What every drive's parameters should hold, kept from the simulator's request
// log as the requests arrive.
//
// A write the drive obeyed (it answered, possibly late, short, corrupted,
// under another address, with a wrong echo or as noise, and without an
// exception) changed the register; a write it never obeyed (lost, absent,
// exception) did not, whatever the tool's retries. A register's
// "saved" value is the last obeyed write made by a save, or its value at the
// start. Outside a save the tool writes parameters too: a homing lowers the
// speeds and restores them, the handshake probes the sensor polarity and
// writes it back. Such a write that is not undone leaves a value the operator
// never saved; after line faults on that drive it is explained (its undo was
// lost on the line), on a healthy line it is a failure.
//
// During a save every obeyed write must carry the value the soak typed, and a
// box reported as skipped must not be written at all.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/drive_sim.h"

namespace soak {

// The parameters a save writes, by the name the request log gives their writes.
struct Parameter {
  const char* name;
  bool wide;  // 32-bit table
  std::uint16_t reg;
};
inline constexpr std::array<Parameter, 12> kParameters = {{
    {"ControlWord", false, 0x0008},
    {"InputBandwidth", true, 0x0090},
    {"CurrentReduction", false, 0x0013},
    {"ReductionWait", false, 0x0014},
    {"DriveCurrent", false, 0x0012},
    {"RunSpeed", false, 0x0040},
    {"HomingSpeed", false, 0x0046},
    {"StartSpeed", false, 0x0041},
    {"SpeedFilter", false, 0x0044},
    {"HomingFilter", false, 0x0047},
    {"PulseLength", true, 0x002A},
    {"SensorConfig", true, 0x0086},
}};

std::uint32_t ReadParameter(const sim::Simulator& sim, int slave, const Parameter& parameter);

class ParameterLedger {
 public:
  // The values every drive holds at the start count as saved.
  void Seed(const sim::Simulator& sim);

  // Serving thread of the simulator: one logged request.
  void OnRequest(const sim::Request& request);

  // A save on `slave` begins: the value each parameter must get (raw, as
  // logged); a parameter left out is skipped and must not be written. The
  // save's writes end with its store command or with EndSave.
  void BeginSave(int slave, std::map<std::string, std::uint32_t> expected);
  void EndSave();
  // Store commands of saves logged so far (sent, whether obeyed or not).
  std::uint64_t Stores() const;
  // How many of the save's expected parameters the drive obeyed, and how
  // many it never obeyed after all the tool's tries.
  struct SaveOutcome {
    int obeyed = 0;
    int unanswered = 0;
  };
  SaveOutcome LastSave() const;

  void SetLineFault(int slave, bool faulty);

  // Wrong values written during saves since the last call.
  std::vector<std::string> TakeWrongWrites();

  struct Verdict {
    std::vector<std::string> failures;
    int explained = 0;  // left by an undo that faults swallowed
  };
  // Compares what the drive holds with the ledger. strictSave: every expected
  // parameter of the last save must hold its typed value (a save on a healthy line).
  Verdict Check(const sim::Simulator& sim, int slave) const;
  Verdict CheckLastSave(const sim::Simulator& sim) const;

  std::uint32_t Saved(int slave, std::size_t parameter) const;

 private:
  struct Entry {
    std::uint32_t saved = 0;
    std::set<std::uint32_t> unsaved;  // obeyed non-save values since the last save write
    bool faultedSince = false;        // line faults on the drive since the last save write
  };
  static std::optional<std::size_t> Index(const std::string& name);
  Verdict CheckLocked(const sim::Simulator& sim, int slave) const;

  mutable std::mutex mutex_;
  std::array<std::array<Entry, kParameters.size()>, 7> entries_{};
  std::array<bool, 7> faulty_{};
  int armed_slave_ = 0;  // a save was clicked; its writes have not come yet
  int save_slave_ = 0;   // 0: no save's writes under way
  int last_save_slave_ = 0;
  std::map<std::string, std::uint32_t> expected_;
  std::set<std::string> obeyed_;
  std::vector<std::string> wrong_;
  std::uint64_t stores_ = 0;
};

}  // namespace soak
