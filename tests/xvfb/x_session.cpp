#include "tests/xvfb/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace xvfb_testing {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::uint32_t Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RunResult result;
  const auto deadline = Clock::now() + limit;
  Child child(argv, testing_support::ChildSetup{.captureOutput = true});
  if (!child.started()) return result;
  // The output ends when the program closes it, which it does by ending; a
  // program that is still there at the limit is killed.
  if (!child.ReadOutput(limit, &result.out)) return result;
  const std::optional<int> status = child.Wait(std::chrono::milliseconds(MillisecondsLeft(deadline)));
  if (status && WIFEXITED(*status)) {
    result.finished = true;
    result.exitCode = WEXITSTATUS(*status);
  }
  return result;
}

bool XServer::Start(const std::string& frameFolder, std::chrono::milliseconds limit,
                    std::string* error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  // The server writes its display number to descriptor 3 once it accepts
  // clients; -nolisten tcp keeps it to its local socket. -noreset: by default
  // the server resets whenever its last client leaves, and the test's xdotool
  // calls come and go while the tool is still connecting; a connection that
  // meets a reset fails ("could not connect to display").
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-fbdir",
                               frameFolder, "-nolisten", "tcp", "-noreset"},
      std::string(), std::vector<int>{pipeFds[1]});
  close(pipeFds[1]);
  std::string number;
  const auto deadline = Clock::now() + limit;
  while (number.find('\n') == std::string::npos) {
    pollfd p{pipeFds[0], POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0 || read(pipeFds[0], &c, 1) != 1) break;
    number.push_back(c);
  }
  close(pipeFds[0]);
  if (!server_->started() || number.find('\n') == std::string::npos) {
    *error = "Xvfb did not report a display within the limit";
    Stop();
    return false;
  }
  number.pop_back();
  display_ = ":" + number;
  frameFile_ = frameFolder + "/Xvfb_screen0";
  return true;
}

void XServer::Stop() {
  // Politely, so that the server removes its lock file and socket.
  if (server_) server_->Terminate(std::chrono::seconds(5));
  server_.reset();
}

QImage XServer::Screen() const {
  // The screen file is an XWD image: a header of 32-bit fields (most
  // significant byte first), the window name, a colour map, then the pixels.
  QFile file(QString::fromStdString(frameFile_));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  constexpr int kFields = 25;
  if (data.size() < kFields * 4) return {};
  std::uint32_t field[kFields];
  std::memcpy(field, data.constData(), sizeof field);
  if (field[1] != 7u) {
    for (auto& f : field) f = Swap32(f);
  }
  enum {
    kHeaderSize = 0,
    kVersion = 1,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kColours = 19
  };
  if (field[kVersion] != 7u || field[kBitsPerPixel] != 32u || field[kByteOrder] != 0u) return {};
  const qsizetype offset = qsizetype(field[kHeaderSize]) + qsizetype(field[kColours]) * 12;
  const qsizetype length = qsizetype(field[kBytesPerLine]) * field[kHeight];
  if (offset + length > data.size()) return {};
  // 32 bits a pixel, least significant byte first: Format_RGB32's layout.
  const QImage image(reinterpret_cast<const uchar*>(data.constData() + offset), int(field[kWidth]),
                     int(field[kHeight]), int(field[kBytesPerLine]), QImage::Format_RGB32);
  return image.copy();
}

bool XServer::SaveScreen(const std::string& pngPath) const {
  const QImage image = Screen();
  return !image.isNull() && image.save(QString::fromStdString(pngPath), "PNG");
}

bool XServer::RequestClose(const std::string& window) const {
  // What a window manager sends when its close button is clicked: the
  // WM_DELETE_WINDOW protocol message, which the toolkit takes as the
  // operator's close.
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
  XSync(x, False);
  XCloseDisplay(x);
  return sent;
}



}  // namespace xvfb_testing
