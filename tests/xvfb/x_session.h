#pragma once
// What the real-input test needs around the tool: other programs run with a
// limit and their output read, and an Xvfb server of its own on a free display
// whose screen can be saved as a picture.

#include <QImage>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace xvfb_testing {

// True when `program` is an executable file in one of PATH's folders.
bool OnPath(const std::string& program);

struct RunResult {
  bool finished = false;  // false: still running at the limit, and killed
  int exitCode = -1;      // when it finished by exiting
  std::string out;        // its standard output
};

// Runs argv[0] (searched in PATH) and collects its standard output, for at
// most `limit`; its standard error goes to ours.
RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// A program that the test starts and owns (tests/support/child_process.h):
// killed when the thread that started it ends in any way, a crash of the test
// included, and at the latest when the object goes; so no Xvfb or tool
// outlives a test.
using Child = testing_support::ChildProcess;

class XServer {
 public:
  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb on a display number that it chooses itself (-displayfd), with
  // its screen kept as a file in `frameFolder`. False, with a reason, when it
  // did not come up within `limit`.
  bool Start(const std::string& frameFolder, std::chrono::milliseconds limit, std::string* error);
  void Stop();

  const std::string& display() const { return display_; }  // ":N"

  // Saves the screen as it is now, as a PNG. False when the screen's file has
  // a layout this reader does not know.
  bool SaveScreen(const std::string& pngPath) const;
  // The screen as it is now; a null image where SaveScreen would fail.
  QImage Screen() const;

  // Asks the window (its decimal id, as xdotool gives it) to close, as a
  // window manager's close button would; there is no window manager here.
  bool RequestClose(const std::string& window) const;

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
  std::string frameFile_;
};

}  // namespace xvfb_testing
