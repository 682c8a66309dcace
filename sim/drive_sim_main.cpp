// drive-sim: six simulated drives on a pseudo-terminal, for demos and manual
// testing. Prints "COMn /dev/pts/N" on its first line and serves until it is
// interrupted (Ctrl-C, SIGTERM or SIGHUP), then removes its COM link.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/drive_sim.h"

namespace {

const char kUsage[] =
    "usage: drive-sim [--drives LIST] [--com N] [--baud B] [--folder DIR] [--verbose]\n"
    "  --drives LIST  addresses that answer, e.g. 1,2,5 (default 1,2,3,4,5,6)\n"
    "  --com N        publish as COM N (default: the lowest free number)\n"
    "  --baud B       send answers at the pace of a line at B baud (default: at once)\n"
    "  --folder DIR   port folder for the COM link (default: the tool's own)\n"
    "  --verbose      print every request received on standard error\n";

bool ParseInt(const std::string& text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (arg == "--drives" && hasValue) {
      ok = ParseDrives(argv[++i], &options.drives);
    } else if (arg == "--com" && hasValue) {
      ok = ParseInt(argv[++i], 1, 32, &options.comNumber);
    } else if (arg == "--baud" && hasValue) {
      ok = ParseInt(argv[++i], 1, 10000000, &options.paceBaud);
    } else if (arg == "--folder" && hasValue) {
      options.portFolder = argv[++i];
    } else if (arg == "--verbose") {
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
      std::cerr << "drive-sim: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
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
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::Simulator simulator(options);
  std::string error;
  if (!simulator.Start(&error)) {
    std::cerr << "drive-sim: " << error << "\n";
    return 1;
  }
  std::cout << "COM" << simulator.ComNumber() << " " << simulator.DevicePath() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);  // not bounded: serving until told to stop is the program's job
  simulator.Stop();
  return 0;
}
