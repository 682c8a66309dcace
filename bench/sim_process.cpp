#include "bench/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/paced_relay.h"
#include "sim/drive_sim.h"

namespace bench {
namespace {

constexpr int kUnpacedCom = 1;
constexpr int kPacedCom = 2;
constexpr int kRelayCom = 3;
constexpr int kFirstFurtherCom = 4;
constexpr int kStartWaitMs = 10000;
constexpr int kLinePriority = 10;  // low among real-time priorities
constexpr auto kEndWait = std::chrono::seconds(5);

// The child's report on the info pipe: "ok <real-time>", three "com device"
// lines, a "baud com device" line for each further paced line and a
// "model baud com device" line for each line model; or "error <text>".
void Report(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)!write(fd, line.data(), line.size());
}

int RunChild(const std::string& folder, int baud, const std::vector<int>& furtherBauds,
             const std::vector<LineModel>& models, bool realTimeLine, int controlFd, int infoFd) {
  // The line's timing is the simulator's job: a sleep may end up to 50 us late
  // by default, which would be charged to the master on every answer.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  // A UART keeps time in hardware. Where the system allows it, the simulated
  // line runs at a real-time priority (inherited by the simulators' threads),
  // so that a busy machine delays the masters but not the line's characters.
  // Every thread here sleeps in ppoll between characters and never spins.
  bool realTime = false;
  if (realTimeLine) {
    const sched_param param{kLinePriority};
    realTime = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  }

  sim::Options base;
  base.portFolder = folder;
  base.logLimit = 0;  // a long run would only grow it
  sim::Options unpaced = base;
  unpaced.comNumber = kUnpacedCom;
  sim::Options paced = base;
  paced.comNumber = kPacedCom;
  paced.paceBaud = baud;
  sim::Options relayed = paced;
  relayed.comNumber = 0;
  relayed.publishLink = false;

  sim::Simulator first(unpaced), second(paced), third(relayed);
  std::vector<std::unique_ptr<sim::Simulator>> further;
  for (std::size_t i = 0; i < furtherBauds.size(); ++i) {
    sim::Options options = base;
    options.comNumber = kFirstFurtherCom + static_cast<int>(i);
    options.paceBaud = furtherBauds[i];
    further.push_back(std::make_unique<sim::Simulator>(options));
  }
  std::vector<std::unique_ptr<sim::Simulator>> modelled;
  for (std::size_t i = 0; i < models.size(); ++i) {
    sim::Options options = base;
    options.comNumber = kFirstFurtherCom + static_cast<int>(further.size() + i);
    options.paceBaud = models[i].baud;
    options.delivery = models[i].delivery;
    options.alignTicks = false;
    modelled.push_back(std::make_unique<sim::Simulator>(options));
  }
  std::vector<sim::Simulator*> all{&first, &second, &third};
  for (const auto& s : further) all.push_back(s.get());
  for (const auto& s : modelled) all.push_back(s.get());
  std::string error;
  for (sim::Simulator* s : all) {
    if (!s->Start(&error)) {
      Report(infoFd, "error simulator: " + error);
      return 1;
    }
  }
  RelayPort relay;
  if (!OpenRelayPort(&relay, &error)) {
    Report(infoFd, "error " + error);
    return 1;
  }
  const int driveSide = open(third.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const std::string link = folder + "/COM" + std::to_string(kRelayCom);
  if (driveSide < 0 || symlink(relay.slavePath.c_str(), link.c_str()) != 0) {
    Report(infoFd, std::string("error relay: ") + std::strerror(errno));
    return 1;
  }
  std::ostringstream lines;
  lines << "ok " << (realTime ? 1 : 0) << "\n"
        << first.ComNumber() << ' ' << first.DevicePath() << '\n'
        << second.ComNumber() << ' ' << second.DevicePath() << '\n'
        << kRelayCom << ' ' << relay.slavePath;
  for (std::size_t i = 0; i < further.size(); ++i) {
    lines << '\n' << furtherBauds[i] << ' ' << further[i]->ComNumber() << ' ' << further[i]->DevicePath();
  }
  for (std::size_t i = 0; i < modelled.size(); ++i) {
    lines << '\n' << sim::DeliveryName(models[i].delivery) << ' ' << models[i].baud << ' '
          << modelled[i]->ComNumber() << ' ' << modelled[i]->DevicePath();
  }
  Report(infoFd, lines.str());
  close(infoFd);

  RunPacedRelay(relay, driveSide, controlFd, baud);

  unlink(link.c_str());
  close(driveSide);
  CloseRelayPort(&relay);
  return 0;  // the simulators stop and remove their links on the way out
}

bool ReadAll(int fd, std::string* text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  char chunk[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the child closed its end: the report is whole
    text->append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool SimProcess::Start(const std::string& portFolder, int baud, const std::vector<int>& furtherBauds,
                       const std::vector<LineModel>& models, bool realTimeLine, std::string* error) {
  int control[2];
  int info[2];
  if (pipe2(control, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(info, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(control[0]);
    close(control[1]);
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(control[1]);
    close(info[0]);
    _exit(RunChild(portFolder, baud, furtherBauds, models, realTimeLine, control[0], info[1]));
  }
  close(control[0]);
  close(info[1]);
  control_ = control[1];
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(info[0]);
    Stop();
    return false;
  }
  std::string text;
  const bool whole = ReadAll(info[0], &text);
  close(info[0]);
  std::istringstream in(text);
  std::string status;
  in >> status;
  if (!whole || status != "ok") {
    *error = whole ? (text.empty() ? "the simulator process ended" : text) : "the simulator process did not start";
    Stop();
    return false;
  }
  int realTime = 0;
  in >> realTime;
  lines_.realTime = realTime != 0;
  for (Line* line : {&lines_.unpaced, &lines_.pacedAnswers, &lines_.pacedBothWays}) {
    in >> line->com >> line->device;
  }
  lines_.pacedAnswersAt.resize(furtherBauds.size());
  for (PacedLine& paced : lines_.pacedAnswersAt) in >> paced.baud >> paced.line.com >> paced.line.device;
  lines_.models.resize(models.size());
  bool sameModels = true;
  for (std::size_t i = 0; i < models.size(); ++i) {
    ModelLine& line = lines_.models[i];
    std::string name;
    in >> name >> line.model.baud >> line.line.com >> line.line.device;
    line.model.delivery = sim::ParseDelivery(name).value_or(models[i].delivery);
    sameModels = sameModels && name == sim::DeliveryName(models[i].delivery) && line.model.baud == models[i].baud;
  }
  if (!in || !sameModels) {
    *error = "unreadable report of the simulator process: " + text;
    Stop();
    return false;
  }
  return true;
}

void SimProcess::Stop() {
  if (control_ >= 0) close(control_);
  control_ = -1;
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);  // our own child, by its id
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace bench
