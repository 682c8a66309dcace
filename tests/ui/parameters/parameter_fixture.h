#pragma once
// What the parameter-panel suites share: a loaded (and, where the drive is
// needed, connected) window that is the active one, so that focus and keys
// behave as for an operator, and the request-log helpers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"

namespace parameter_testing {

using namespace std::chrono_literals;
using ui_testing::WindowRig;

inline const QString kCannotEnter = QStringLiteral("不能输入");

// Makes the loaded window the active one (focus and Tab need it).
inline testing::AssertionResult Activate(WindowRig& rig) {
  if (!rig.Activate()) {
    return testing::AssertionFailure() << "the window is not active";
  }
  return testing::AssertionSuccess();
}

inline bool Focus(QLineEdit* box) {
  box->setFocus(Qt::OtherFocusReason);
  return WindowRig::WaitFor([box] { return box->hasFocus(); }, 2s);
}

// Requests of drive 1 since a mark that are not reads: the writes and commands.
inline std::vector<std::string> Orders(WindowRig& rig, std::size_t mark = 0) {
  std::vector<std::string> out;
  const auto log = rig.Sim().Log();
  for (std::size_t i = mark; i < log.size(); ++i) {
    if (log[i].slave == 1 && log[i].meaning.rfind("Read", 0) != 0) out.push_back(log[i].meaning);
  }
  return out;
}

inline int Count(WindowRig& rig, std::size_t mark, const std::string& meaning) {
  int n = 0;
  for (const auto& m : Orders(rig, mark)) n += m == meaning;
  return n;
}

// Lets the window run for a while: a save that started by mistake has long
// reached the drive by its end.
inline void Quiet(std::chrono::milliseconds span = 400ms) {
  WindowRig::WaitFor([] { return false; }, span);
}

}  // namespace parameter_testing
