#pragma once
// A six-drive Modbus RTU slave on a pseudo-terminal, with a motion (ideal or
// dynamic) and sensor model per drive. Tests drive it in-process through this class; the
// drive-sim program serves demos and manual testing. Behaviour: sim/README.md.
// Every method is thread-safe and takes effect at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Sensor { FarLimit, NearLimit, Origin };

// Normal: follows the position. StuckActive / StuckInactive: reads so whatever
// the position. Unwired: the input sees an open circuit, which reads active when
// the sensor is set normally closed and inactive when normally open.
enum class SensorMode { Normal, StuckActive, StuckInactive, Unwired };

struct Faults {
  bool absent = false;     // never answers
  int lateMs = 0;          // answers this long after the request ended
  int cutShortBytes = 0;   // answer sent this many bytes short
  bool badCrc = false;     // answer with a corrupted CRC
  bool exception = false;  // answers every request with exception 4 (device failure)
  int answerAs = 0;        // 1..255: the answer carries this slave address instead of its own
  bool wrongEcho = false;  // a write's answer echoes value + 1 (function 6) or count + 1 (16)
  bool noise = false;      // random bytes of the answer's length instead of it, no frame among them
  // The next lostCount requests whose meaning begins with lostPrefix are lost
  // on the line: logged, but neither obeyed nor answered. For the tool's
  // retries of one particular write.
  std::string lostPrefix{};
  int lostCount = 0;
  // When set, that loss begins only after the drive has served a request
  // whose meaning begins with lostAfter: the reads that follow a write get
  // lost, the same reads before it do not.
  std::string lostAfter{};
};

// Where the sensors are, in position units. The far-motor-end limit is at the
// low end, the near-motor-end limit at the high end, the origin window between.
struct Layout {
  std::int32_t farLimitAt = -96000;  // far limit active at positions <= this
  std::int32_t nearLimitAt = 96000;  // near limit active at positions >= this
  std::int32_t originLow = 9600;     // origin active within [originLow, originHigh]
  std::int32_t originHigh = 11520;
};

// One request received, with what it meant to the drive.
struct Request {
  std::chrono::steady_clock::time_point at;
  std::uint8_t slave = 0;
  std::uint8_t function = 0;
  std::uint16_t reg = 0;
  std::uint16_t count = 0;
  std::vector<std::uint16_t> values;  // registers written (functions 6 and 16), as received
  std::string meaning;    // e.g. "ReadErrorCode", "CommandHold", "WriteTargetPosition 1000"
  bool answered = false;  // the drive sends an answer (late, short, corrupt, ... as its faults say)
  std::uint8_t exception = 0;  // Modbus exception code of the answer; 0: a normal answer or none
};

// How the line hands the bytes of an answer on to the tool (the answer
// direction only). Serial hardware on Linux hands bytes on in pieces whose
// size and timing depend on the adapter; the tool must cope with each. Every
// model but kAtOnce times the wire by Options::paceBaud (11 bits a
// character). The models and their reasons: sim/README.md, "How answers reach
// the tool".
enum class Delivery {
  kAtOnce,     // the whole answer in one piece, the moment it is ready
  kByteTimed,  // a UART without FIFO: each byte once its stop bit has passed
  kFifo8,      // a 16550-type UART, receive trigger at 8 bytes; a rest after 4 quiet character times
  kFifo14,     // the same with the trigger at 14 bytes
  kFtdi1ms,    // a USB packetizer: what has arrived, at each tick of a 1 ms latency timer
  kFtdi16ms,   // the same with a 16 ms latency timer
  kCh340,      // a USB packetizer: 32-byte packets closed when full, after 3 quiet
               // character times or 8 ms, each handed on at the next 1 ms USB frame
};

// "at-once", "byte", "fifo8", "fifo14", "ftdi1", "ftdi16", "ch340"; nullopt for
// anything else (case matters).
std::optional<Delivery> ParseDelivery(std::string_view name);
// The name that ParseDelivery takes.
std::string_view DeliveryName(Delivery delivery);

// How a simulated axis moves. kIdeal: speed jumps to its value and back, the
// position follows the command exactly (the timings the tool's own suites are
// written against). kDynamic: a speed profile with ramps, followed by a motor
// through a position loop with each axis's own inertia and friction, so the
// position lags, overshoots and settles (sim/README.md, "Dynamics").
enum class Motion { kIdeal, kDynamic };

// "ideal", "dynamic"; nullopt for anything else.
std::optional<Motion> ParseMotion(std::string_view name);
std::string_view MotionName(Motion motion);

struct Options {
  std::vector<int> drives{1, 2, 3, 4, 5, 6};  // addresses that answer
  int comNumber = 0;                          // 0: the lowest COM number no device resolves to
  std::string portFolder{};                   // "" : serial::PortFolder()
  bool publishLink = true;                    // publish COMn in the port folder
  // The baud of the line, for the wire timing of the answers (11 bits a
  // character); 0: no wire timing.
  int paceBaud = 0;
  // How answers are handed on. Unset: as before the models existed, at once
  // with paceBaud 0 and byte-timed (kByteTimed) otherwise. Every model but
  // kAtOnce needs paceBaud > 0, or Start fails.
  std::optional<Delivery> delivery{};
  // Each piece of an answer is handed on a further 0..jitterMs ms late, as a
  // busy kernel would (a fixed pseudo-random sequence, the same in every run);
  // bytes keep their order. 0: none. Negative: Start fails.
  int jitterMs = 0;
  // The packetizers' tick clock (kFtdi*, kCh340). true: its first tick falls
  // just as the answer's first byte has arrived, so every answer is split at
  // its worst (a 1-byte piece, the rest a full tick later). false: it runs
  // freely, ticks falling anywhere in an answer (for statistics).
  bool alignTicks = true;
  Motion motion = Motion::kIdeal;  // the drive-sim program defaults to kDynamic
  double timeScale = 1.0;  // the motion model runs this many times faster than real time (<= 0: 1)
  std::size_t logLimit = 100000;  // requests kept in the log, oldest dropped first; 0: no log
  // Called on the serving thread for every request, after the model took it
  // and before the answer goes out; must not call back into the simulator.
  std::function<void(const Request&)> onRequest{};
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal (raw), publishes the link, starts serving.
  // Fails, saying why, for a line model without the baud it needs and for a
  // negative jitter.
  bool Start(std::string* error = nullptr);
  // Stops serving, closes the pseudo-terminal, removes the link. Idempotent.
  // Returns promptly, also in the middle of a slow answer (its rest is lost).
  void Stop();

  int ComNumber() const;           // the n of COMn published (0 when not published)
  std::string DevicePath() const;  // e.g. /dev/pts/3
  std::string LinkPath() const;    // the COMn link, "" when not published
  // Answer bytes waiting on the tool's side that it has not read yet (for
  // tests of late answers); 0 when not started.
  std::size_t PendingAtTool() const;

  // --- model control ---
  void SetPresent(int slave, bool present);
  void SetFaults(int slave, const Faults& faults);
  void SetLayout(int slave, const Layout& layout);
  void SetSensorMode(int slave, Sensor sensor, SensorMode mode);
  void SetPosition(int slave, std::int32_t position);  // stops motion; target = position
  void SetErrorCode(int slave, std::uint16_t code);
  void SetKeepsOriginPolarityBit(int slave,
                                 bool keeps);  // false: bit 19 of the sensor polarity is dropped
  void SetWordRegister(int slave, std::uint16_t reg, std::uint16_t value);  // 16-bit table
  void SetLongRegister(int slave, std::uint16_t reg,
                       std::uint32_t value);  // 32-bit table, two registers
  void SetTotals(int slave, std::uint32_t seconds, std::uint64_t travel);
  void RestartDrive(int slave);  // power cycle: stored parameters reloaded, motion stopped

  // --- model inspection ---
  std::uint16_t WordRegister(int slave, std::uint16_t reg) const;
  std::uint32_t LongRegister(int slave, std::uint16_t reg) const;
  std::int32_t Position(int slave) const;
  // Where the axis is in the layout's coordinates: the position plus every
  // shift that CommandSetZero made (SetPosition clears the shift).
  std::int64_t AxisPosition(int slave) const;
  std::int32_t Target(int slave) const;
  bool Moving(int slave) const;
  bool MotorEnabled(int slave) const;
  bool SensorActive(int slave, Sensor sensor) const;

  // --- request log ---
  std::vector<Request> Log() const;
  void ClearLog();
  // Waits (bounded) until a logged request satisfies pred; true when one did.
  bool WaitForRequest(const std::function<bool(const Request&)>& pred,
                      std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
