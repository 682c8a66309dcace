#pragma once
// What the handshake suites add to the window fixture: opening communication
// whatever the handshake's outcome, the simulated drive's registers and
// request log, and the texts and visibility of controls.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"

// QString in failure output as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << text.toStdString();
}

namespace handshake_tests {

using ui_testing::WindowRig;

// On a loaded window: chooses the simulator's port and 115200 baud, clicks
// "开启通信" and runs the window's events until the handshake that the opening
// starts has ended, however it ended. False (with a reason) when it could not.
inline testing::AssertionResult Connect(WindowRig& rig) {
  Form1& form = rig.Form();
  const int port = form.ui.Combo1->findText(QStringLiteral("COM%1").arg(rig.Sim().ComNumber()));
  if (port < 0) return testing::AssertionFailure() << "the simulator's port is not listed";
  form.ui.Combo1->setCurrentIndex(port);
  form.ui.Combo2->setCurrentIndex(form.ui.Combo2->findText(QStringLiteral("115200")));
  if (!form.ui.Command1->isEnabled()) return testing::AssertionFailure() << "Command1 is disabled";
  form.Command1_Click();
  if (!rig.Messages().endCodes.empty()) {
    return testing::AssertionFailure() << "the window ended on opening the port";
  }
  if (!rig.WaitCycleEnded(std::chrono::seconds(30))) {
    return testing::AssertionFailure() << "the handshake did not end in time";
  }
  return testing::AssertionSuccess();
}

// Registers of the simulated drive 1 (the axis selected after loading).
inline void SetWord(WindowRig& rig, std::uint16_t reg, std::uint16_t value) {
  rig.Sim().SetWordRegister(1, reg, value);
}
inline void SetLong(WindowRig& rig, std::uint16_t reg, std::uint32_t value) {
  rig.Sim().SetLongRegister(1, reg, value);
}

// Meanings of the requests that a drive received, in order.
inline std::vector<std::string> Meanings(WindowRig& rig, int slave = 1) {
  std::vector<std::string> meanings;
  for (const sim::Request& request : rig.Sim().Log()) {
    if (request.slave == slave) meanings.push_back(request.meaning);
  }
  return meanings;
}

// The end steps ran: no message, both panels and Command1 enabled, the polling
// thread alone running.
inline void ExpectCompleted(WindowRig& rig) {
  Form1& form = rig.Form();
  EXPECT_TRUE(rig.Messages().messages.empty())
      << rig.Messages().messages.front().title.toStdString() << ": "
      << rig.Messages().messages.front().text.toStdString();
  EXPECT_TRUE(form.ui.Picture1->isEnabled());
  EXPECT_TRUE(form.ui.Picture2->isEnabled());
  EXPECT_TRUE(form.ui.Command1->isEnabled());
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1);
}

// A loaded window against the simulator: a test presets the drive and the
// window, then connects.
template <typename Base>
class LoadedWindow : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ok()) << rig.error();
    ASSERT_TRUE(rig.Load());
  }
  testing::AssertionResult Connect() { return handshake_tests::Connect(rig); }

  WindowRig rig;
};
using HandshakeTest = LoadedWindow<testing::Test>;
template <typename Case>
using HandshakeCases = LoadedWindow<testing::TestWithParam<Case>>;

// Names the rows of a table by their `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

inline std::string TextOf(const QLineEdit* box) {
  return box->text().toStdString();
}

inline bool Shown(Form1& form, const QWidget* widget) {
  return widget->isVisibleTo(&form);
}

}  // namespace handshake_tests
