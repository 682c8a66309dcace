// drive-sim: six simulated drives on a pseudo-terminal, for demos and manual
// testing. Prints "COMn /dev/pts/N" on its first line and serves until it is
// interrupted (Ctrl-C, SIGTERM or SIGHUP), then removes its COM link.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/drive_sim.h"

namespace {

// Goes to standard output for --help and to standard error after a bad argument. The limits and
// defaults in the text are typed by hand and must follow the code in main.
const char kUsage[] =
    "usage: drive-sim [--drives LIST] [--com N] [--baud B] [--line MODEL] [--jitter MS]\n"
    "                 [--free-ticks] [--motion ideal|dynamic] [--folder DIR] [--verbose]\n"
    "  --drives LIST  addresses that answer, e.g. 1,2,5 (default 1,2,3,4,5,6)\n"
    "  --com N        publish as COM N (default: the lowest free number)\n"
    "  --baud B       the line's baud: answers take their wire time at B baud\n"
    "                 (default: answers are sent at once)\n"
    "  --line MODEL   how answers are handed on to the tool; every model but\n"
    "                 at-once needs --baud:\n"
    "                   at-once  the whole answer in one piece\n"
    "                   byte     each byte as it arrives (the default with --baud)\n"
    "                   fifo8    16550 UART, trigger 8; a rest after 4 quiet characters\n"
    "                   fifo14   the same with the trigger at 14\n"
    "                   ftdi1    USB adapter: what has arrived, every 1 ms\n"
    "                   ftdi16   the same every 16 ms\n"
    "                   ch340    USB adapter: 32-byte packets, sent when full, after\n"
    "                            3 quiet characters or 8 ms, at the next 1 ms frame\n"
    "  --jitter MS    hand each piece on a further 0 to MS ms late (0 to 1000;\n"
    "                 a fixed pseudo-random sequence; default 0)\n"
    "  --free-ticks   the USB adapters' clock runs freely instead of splitting\n"
    "                 every answer at its worst\n"
    "  --motion M     how the axes move (default dynamic):\n"
    "                   dynamic  speed ramps from the start speed to the run speed;\n"
    "                            the motor lags, overshoots and settles, each axis\n"
    "                            with its own inertia and friction\n"
    "                   ideal    speed jumps to its value and back, no lag\n"
    "  --folder DIR   port folder for the COM link (default: the tool's own)\n"
    "  --verbose      print every request received on standard error\n";

// Writes *out only on success, so a failed parse leaves the option's earlier value.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The empty test matters because strtol turns "" into 0 with nothing left over, which a range
  // starting at 0, like that of --jitter, would accept. Trailing characters as in "12x" fail on
  // *end, and a number too large for long is clamped by strtol and then fails the range.
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// An empty item inside the list, as in "1,,2", is refused, while a trailing comma is accepted
// because getline yields no item after it. Duplicates are kept. On failure the vector may hold the
// items read so far.
bool ParseDrives(const std::string& text, std::vector<int>* drives) {
  drives->clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int d = 0;
    if (!ParseInt(item, 1, 6, &d)) return false;
    drives->push_back(d);
  }
  return !drives->empty();
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options options;
  options.logLimit = 0;  // a long session would only grow it
  options.motion = sim::Motion::kDynamic;  // people see drives that move like real ones
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends as a bad
    // argument.
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (arg == "--drives" && hasValue) {
      ok = ParseDrives(argv[++i], &options.drives);
    } else if (arg == "--com" && hasValue) {
      ok = ParseInt(argv[++i], 1, 32, &options.comNumber);
    } else if (arg == "--baud" && hasValue) {
      // The minimum of 1 leaves paceBaud 0 to mean that no baud was given, which the check after
      // the loop relies on.
      ok = ParseInt(argv[++i], 1, 10000000, &options.paceBaud);
    } else if (arg == "--line" && hasValue) {
      options.delivery = sim::ParseDelivery(argv[++i]);
      ok = options.delivery.has_value();
    } else if (arg == "--jitter" && hasValue) {
      ok = ParseInt(argv[++i], 0, 1000, &options.jitterMs);
    } else if (arg == "--free-ticks") {
      options.alignTicks = false;
    } else if (arg == "--motion" && hasValue) {
      const std::optional<sim::Motion> motion = sim::ParseMotion(argv[++i]);
      ok = motion.has_value();
      if (ok) options.motion = *motion;
    } else if (arg == "--folder" && hasValue) {
      options.portFolder = argv[++i];
    } else if (arg == "--verbose") {
      // Runs on the simulator's serving thread. It writes to standard error, so standard output
      // carries just the port line.
      options.onRequest = [](const sim::Request& r) {
        std::fprintf(stderr, "slave %u: %s%s\n", unsigned{r.slave}, r.meaning.c_str(),
                     r.answered ? "" : " (no answer)");
      };
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      // Names the option, not its value: "--com 99" is reported as bad argument --com.
      std::cerr << "drive-sim: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // Checked after the loop so that --line and --baud may come in either order.
  if (options.delivery && *options.delivery != sim::Delivery::kAtOnce && options.paceBaud == 0) {
    std::cerr << "drive-sim: --line " << sim::DeliveryName(*options.delivery) << " needs --baud\n"
              << kUsage;
    return 2;
  }

  // Block the stop signals before any thread exists, so that only sigwait
  // below receives them and the link is always removed. A shell starts
  // background jobs with SIGINT ignored, which would discard it: take it back.
  // SIGHUP stays ignored when it was (nohup).
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  struct sigaction hup {};
  // With a null new action, sigaction only reads the current one. An ignored SIGHUP stays out of
  // the set, so it neither gets blocked nor ends the sigwait below.
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::Simulator simulator(options);
  std::string error;
  // A failed start exits with 1, bad usage with 2, so a script can tell them apart.
  if (!simulator.Start(&error)) {
    std::cerr << "drive-sim: " << error << "\n";
    return 1;
  }
  // endl flushes, so a program reading this through a pipe gets the line while the simulator is
  // still serving.
  std::cout << "COM" << simulator.ComNumber() << " " << simulator.DevicePath() << std::endl;

  int received = 0;
  // A stop signal that arrived during Start is still pending, because it was blocked, and is taken
  // here at once. sigwait consumes the signal without running its default action, so control goes
  // on to Stop.
  sigwait(&stopSignals, &received);  // not bounded: serving until told to stop is the program's job
  simulator.Stop();
  return 0;
}
