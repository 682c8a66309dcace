// drive-soak: runs the whole tool (its window on the offscreen platform)
// against six simulated drives for a bounded time while the drives fail at
// random, clicking through the window as an operator would; fails on a crash,
// a hang, a thread left running, a wrong parameter, an axis left moving or
// memory that grows. See soak/README.md.
//
//   drive-soak [--seconds N] [--seed S] [--verbose]

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "soak/soak_run.h"
#include "ui/main_window/window_font.h"

namespace {

bool ParseArguments(int argc, char** argv, soak::SoakOptions& options) {
  bool seeded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--seconds" && hasValue) {
      options.duration = std::chrono::seconds(std::strtoll(argv[++i], nullptr, 10));
    } else if (argument == "--seed" && hasValue) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
      seeded = true;
    } else if (argument == "--line" && hasValue) {
      options.line = sim::ParseDelivery(argv[++i]);
      if (!options.line) return false;
    } else if (argument == "--baud" && hasValue) {
      options.lineBaud = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
      if (options.lineBaud <= 0) return false;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else {
      return false;
    }
  }
  if (!seeded) options.seed = std::random_device{}();
  return options.duration.count() > 0;
}

}  // namespace

int main(int argc, char** argv) {
  soak::SoakOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: drive-soak [--seconds N] [--seed S] [--line MODEL [--baud B]] [--verbose]\n"
                 "  --line MODEL  the simulated line hands answers on as MODEL does (byte, fifo8,\n"
                 "                fifo14, ftdi1, ftdi16, ch340; drive-sim --help), paced at B baud\n"
                 "                (115200 unless given), its ticks free-running\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ChooseWindowFont();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  soak::Soak run(options);
  return run.Run();
}
