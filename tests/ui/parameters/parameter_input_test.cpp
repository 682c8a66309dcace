// The value boxes of the parameter panel: the range checks as the focus
// leaves a box, the key filters, a refused value holding the focus against a
// click on "保存修改", and no context menu on a right click.

#include <QClipboard>
#include <QComboBox>
#include <QWheelEvent>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include "tests/ui/parameters/parameter_fixture.h"

namespace {

using namespace parameter_testing;

const QString kMalformed = QStringLiteral("输入的数值不合规范，请修改；");
QString AboveWith(const char* maximum) {
  return QStringLiteral("大于允许输入的上限，请修改；\r\n最大值为：") + QString::fromUtf8(maximum);
}
QString BelowWith(const char* minimum) {
  return QStringLiteral("小于允许输入的下限，请修改；\r\n最小值为：") + QString::fromUtf8(minimum);
}

// What a check said as the focus tried to leave: nothing when `message` is
// empty, else exactly one error message with that text.
void ExpectCheckMessage(WindowRig& rig, const QString& message) {
  const std::vector<ui_testing::Message>& shown = rig.Messages().messages;
  if (message.isEmpty()) {
    EXPECT_TRUE(shown.empty()) << shown[0].text.toStdString();
    return;
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, kCannotEnter);
  EXPECT_EQ(shown[0].text, message);
  EXPECT_EQ(shown[0].icon, MessageIcon::Error);
}

struct CheckCase {
  int box;
  const char* text;
  const char* pulses;  // Text2(10) as shown
  bool accepted;
  QString message;  // empty: refused (or accepted) without a message
  std::int32_t currentMax = 600;
  std::int32_t speedFactor = 1;
};

// The wiring of the checks (every rule as a table: tests/ui/range_checks):
// the box's check runs as the focus leaves it, with the drive's figures and
// the pulses per revolution that the window shows; a refusal keeps the focus
// and shows its message, if any. Each case leaves its box with Tab, as an
// operator would.
TEST(RangeChecks, ABoxsCheckRunsWithTheWindowsFiguresAsTheFocusLeaves) {
  const QString silent;
  const std::vector<CheckCase> cases = {
      {1, "29.5", "12,800", true, silent},
      {1, "101", "12,800", false, AboveWith("100")},
      {2, "", "12,800", false, silent},
      // the drive's current limits (0.01 A) and the pulses as shown reach the check
      {0, "3.51", "12,800", false, AboveWith("3.5 A"), 350},
      {9, "12801", "12,800", false, AboveWith("12,800")},
      {4, "150.01", "3,840,000", false, AboveWith("150")},
      {4, "1500", "3,840,000", true, silent, 600, 10},
      {4, ".", "3,840,000", false, kMalformed},
  };

  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(Activate(rig));
  Form1& form = rig.Form();
  // The checks do not depend on a connection; only the focus needs the panel.
  form.ui.Picture2->setEnabled(true);
  engine::Session().DriveCurrentMin = 50;

  for (const CheckCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Text2(" << c.box << ") = \"" << c.text << "\" with "
                                    << c.pulses << " pulses per revolution");
    engine::Session().DriveCurrentMax = c.currentMax;
    engine::Session().SpeedFactor = c.speedFactor;
    form.Text2[10]->setText(QString::fromUtf8(c.pulses));
    QLineEdit* box = form.Text2[c.box];
    box->setText(QString::fromUtf8(c.text));
    ASSERT_TRUE(Focus(box));
    rig.Messages().messages.clear();

    QTest::keyClick(box, Qt::Key_Tab);

    EXPECT_EQ(!box->hasFocus(), c.accepted);
    EXPECT_EQ(box->text(), QString::fromUtf8(c.text)) << "a check never changes the text";
    ExpectCheckMessage(rig, c.message);
  }
}

struct KeyCase {
  int box;
  const char* typed;
  const char* result;  // the box starts empty
};

TEST(KeyFilters, WithCommunicationOpenEachGroupTakesOnlyItsKeys) {
  const std::vector<KeyCase> cases = {
      {0, "a-,1.5x", "1.5"},    // decimal group
      {1, "2.5", "2.5"},        {4, "1.25", "1.25"}, {5, "0.5", "0.5"}, {17, "9.", "9."},
      {2, "1.5", "15"},         // whole-number group: no decimal point
      {6, "-3", "3"},           {9, "1,000", "1000"}, {11, "+7e2", "72"}, {12, "4 0", "40"},
      {13, "30.0", "300"},      {14, "5a", "5"},      {21, "1.1", "11"},
      // read-only group (boxes that the polling thread leaves alone)
      {8, "5.", ""},            {10, "5", ""},        {16, "5", ""},
  };

  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open()) << "the handshake did not enable the panels";
  ASSERT_TRUE(Activate(rig));
  Form1& form = rig.Form();

  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Text2(" << c.box << ") typed \"" << c.typed << "\"");
    QLineEdit* box = form.Text2[c.box];
    box->clear();
    ASSERT_TRUE(Focus(box));
    QTest::keyClicks(box, QString::fromUtf8(c.typed));
    EXPECT_EQ(box->text(), QString::fromUtf8(c.result));
  }

  // Backspace edits a box that takes input, never a read-only one.
  QLineEdit* current = form.Text2[0];
  current->setText(QStringLiteral("3.50"));
  ASSERT_TRUE(Focus(current));
  current->end(false);
  QTest::keyClick(current, Qt::Key_Backspace);
  EXPECT_EQ(current->text(), QStringLiteral("3.5"));
  QLineEdit* pulses = form.Text2[10];
  const QString shown = pulses->text();
  ASSERT_TRUE(Focus(pulses));
  pulses->end(false);
  QTest::keyClick(pulses, Qt::Key_Backspace);
  QTest::keyClick(pulses, Qt::Key_Home);
  QTest::keyClick(pulses, Qt::Key_Delete);
  EXPECT_EQ(pulses->text(), shown);

  // A paste would bring in what the keys may not.
  QApplication::clipboard()->setText(QStringLiteral("-7a"));
  QLineEdit* wait = form.Text2[2];
  wait->setText(QStringLiteral("500"));
  ASSERT_TRUE(Focus(wait));
  QTest::keySequence(wait, QKeySequence::Paste);
  EXPECT_EQ(wait->text(), QStringLiteral("500"));
}

TEST(KeyFilters, WithCommunicationClosedNoBoxTakesAnyKey) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(Activate(rig));
  Form1& form = rig.Form();
  ASSERT_NE(form.ui.Command1->text(), QStringLiteral("关闭通信"));
  form.ui.Picture2->setEnabled(true);  // only so that a box can hold the focus

  for (const int index : {0, 2, 4, 14}) {
    SCOPED_TRACE(testing::Message() << "Text2(" << index << ")");
    QLineEdit* box = form.Text2[index];
    box->setText(QStringLiteral("12"));
    ASSERT_TRUE(Focus(box));
    box->end(false);
    QTest::keyClicks(box, QStringLiteral("3."));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), QStringLiteral("12"));
  }
}

// Watches for a popup menu while a click is delivered, and closes any that
// opens (its own event loop would otherwise wait for the operator).
class MenuWatch {
 public:
  MenuWatch() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        seen_ = seen_ || qobject_cast<QMenu*>(popup) != nullptr;
        popup->close();
      }
    });
    timer_.start();
  }
  bool seen() const { return seen_; }

 private:
  QTimer timer_;
  bool seen_ = false;
};

// Clicks through the window, as the platform delivers a click, so that the
// window's own context-menu handling takes part.
void ClickAt(WindowRig& rig, QWidget* widget, Qt::MouseButton button, QPoint at) {
  rig.ClickThroughWindow(widget, button, at);
  WindowRig::WaitFor([] { return false; }, 100ms);
}

// A window connected to the simulated drives, active, with `box` emptied,
// given the focus and typed into.
testing::AssertionResult ConnectAndType(WindowRig& rig, QLineEdit* (*box)(Form1&), const char* typed) {
  if (!rig.ok()) return testing::AssertionFailure() << rig.error();
  if (!rig.Load() || !rig.Open()) return testing::AssertionFailure() << "the handshake did not enable the panels";
  if (!Activate(rig)) return testing::AssertionFailure() << "the window is not active";
  QLineEdit* target = box(rig.Form());
  target->clear();
  if (!Focus(target)) return testing::AssertionFailure() << "the box did not take the focus";
  QTest::keyClicks(target, QString::fromUtf8(typed));
  rig.Messages().messages.clear();
  return testing::AssertionSuccess();
}

QLineEdit* Reduction(Form1& form) { return form.Text2[1]; }
QLineEdit* ReductionWait(Form1& form) { return form.Text2[2]; }

TEST(Validation, ARefusedValueKeepsTheFocusAndTheClickOnSaveStartsNothing) {
  WindowRig rig;
  ASSERT_TRUE(ConnectAndType(rig, Reduction, "101"));
  Form1& form = rig.Form();
  QLineEdit* reduction = form.Text2[1];
  const std::size_t mark = rig.Sim().Log().size();

  // Through the window, as the platform delivers a click: the focus must not
  // move before the check has had its say.
  ClickAt(rig, form.ui.Command3, Qt::LeftButton, form.ui.Command3->rect().center());
  Quiet();

  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].title, kCannotEnter);
  EXPECT_EQ(rig.Messages().messages[0].text, AboveWith("100"));
  EXPECT_TRUE(reduction->hasFocus());
  EXPECT_EQ(reduction->text(), QStringLiteral("101"));
  EXPECT_TRUE(Orders(rig, mark).empty()) << "a write went out: " << Orders(rig, mark).front();
  EXPECT_TRUE(form.ui.Picture2->isEnabled());
  EXPECT_FALSE(engine::Session().StopRequested.load());

  // Corrected, the same click saves.
  reduction->setText(QStringLiteral("100"));
  ClickAt(rig, form.ui.Command3, Qt::LeftButton, form.ui.Command3->rect().center());
  EXPECT_TRUE(rig.WaitFor([&] { return Count(rig, mark, "WriteCurrentReduction 100") == 1; }));
  EXPECT_TRUE(rig.WaitCycleEnded());
}

// A drive set up outside the tool's limits: the operator clicks into a speed
// box that still shows the drive's own value and clicks elsewhere. The focus
// moves without a word; only an edit is checked, and an edit taken back to
// the drive's value is no edit any more.
TEST(Validation, ABoxThatStillShowsTheDrivesValueMayAlwaysBeLeft) {
  struct Case {
    const char* name;
    std::uint32_t resolutionBase;  // x the factor 100: the pulses per revolution
    std::uint16_t startSpeed;      // raw
    int box;
    const char* edit;  // refused by the box's check
    QString message;   // of the refusal; empty: refused without a message
  };
  const Case cases[] = {
      // No speed limits are known for 12,800 pulses per revolution.
      {"12,800 pulses per revolution, run speed", 128, 128, 4, "100", QString()},
      // 250 raw units are 3.90625 rpm at 3,840,000; the tool allows up to 3 rpm.
      {"start speed read above the limit", 38400, 250, 5, "3.5", AboveWith("3")},
  };
  constexpr std::uint16_t kStartSpeed = 0x0041;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.Sim().SetLongRegister(1, 0x0028, c.resolutionBase);
    rig.Sim().SetWordRegister(1, kStartSpeed, c.startSpeed);
    ASSERT_TRUE(rig.Load());
    ASSERT_TRUE(rig.Open()) << "the handshake did not enable the panels";
    ASSERT_TRUE(Activate(rig));
    Form1& form = rig.Form();
    QLineEdit* box = form.Text2[c.box];
    QLineEdit* elsewhere = form.Text2[2];
    const QString read = box->text();
    ASSERT_FALSE(read.isEmpty());
    rig.Messages().messages.clear();

    for (int round = 0; round < 2; ++round) {
      rig.ClickThroughWindow(box);
      ASSERT_TRUE(WindowRig::WaitFor([&] { return box->hasFocus(); }));
      rig.ClickThroughWindow(elsewhere);
      EXPECT_TRUE(WindowRig::WaitFor([&] { return elsewhere->hasFocus(); }))
          << "round " << round << ": the untouched box kept the focus";
    }
    ExpectCheckMessage(rig, QString());

    // An edit is refused as ever.
    rig.ClickThroughWindow(box);
    ASSERT_TRUE(WindowRig::WaitFor([&] { return box->hasFocus(); }));
    box->setText(QString::fromUtf8(c.edit));
    rig.ClickThroughWindow(elsewhere);
    Quiet(100ms);
    EXPECT_TRUE(box->hasFocus());
    ExpectCheckMessage(rig, c.message);

    // Back to the value read: the box may be left again.
    rig.Messages().messages.clear();
    box->setText(read);
    rig.ClickThroughWindow(elsewhere);
    EXPECT_TRUE(WindowRig::WaitFor([&] { return elsewhere->hasFocus(); }));
    EXPECT_TRUE(rig.Messages().messages.empty());
  }
}

// One notch of the wheel over a widget, delivered as the platform delivers
// it (through the window) or straight to the widget.
void Wheel(QWidget* widget, bool throughWindow) {
  const QPoint at = widget->rect().center();
  QWidget* window = widget->window();
  const QPoint inWindow = widget->mapTo(window, at);
  QObject* receiver = throughWindow ? static_cast<QObject*>(window->windowHandle()) : widget;
  const QPointF local = throughWindow ? QPointF(inWindow) : QPointF(at);
  QWheelEvent wheel(local, QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(receiver, &wheel);
}

// A refused value, then the wheel over every list of the window: no list
// changes its choice (the axis stays), the value keeps the focus, and the save
// that follows is still refused. A list that the operator gave the focus
// follows the wheel.
TEST(Validation, TheWheelOverAListWithoutTheFocusChangesNothingAndCarriesNoRefusedValueAway) {
  WindowRig rig;
  ASSERT_TRUE(ConnectAndType(rig, Reduction, "101"));
  Form1& form = rig.Form();
  Ui::Form1& ui = form.ui;
  ASSERT_TRUE(ui.Combo3->isVisible() && ui.Combo7->isVisible()) << "the simulated drive keeps a polarity";
  QLineEdit* reduction = form.Text2[1];
  const std::size_t mark = rig.Sim().Log().size();

  for (QComboBox* list : {ui.Combo6, ui.Combo5, ui.Combo3, ui.Combo7, ui.Combo1, ui.Combo2}) {
    SCOPED_TRACE(list->objectName().toStdString());
    const int choice = list->currentIndex();
    for (const bool throughWindow : {true, false}) {
      Wheel(list, throughWindow);
      Wheel(list, throughWindow);
    }
    EXPECT_EQ(list->currentIndex(), choice);
  }
  Quiet();
  EXPECT_EQ(engine::Session().CurrentAxis.load(), 1);
  EXPECT_TRUE(reduction->hasFocus());
  EXPECT_TRUE(rig.Messages().messages.empty());

  ClickAt(rig, ui.Command3, Qt::LeftButton, ui.Command3->rect().center());
  Quiet();
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].text, AboveWith("100"));
  EXPECT_TRUE(Orders(rig, mark).empty()) << "a write went out: " << Orders(rig, mark).front();

  // Corrected, the operator gives the unit list the focus: now it follows the wheel.
  reduction->setText(QStringLiteral("100"));
  ui.Combo5->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(rig.WaitFor([&] { return ui.Combo5->hasFocus(); }));
  const int unit = ui.Combo5->currentIndex();
  Wheel(ui.Combo5, false);
  EXPECT_NE(ui.Combo5->currentIndex(), unit);
}

// A way out of a box that no press or key filter sees (a shortcut moving the
// focus, for one) still runs the check, and a refused value takes the focus back.
TEST(Validation, AnyOtherWayOutOfABoxRunsItsCheckAfterwards) {
  WindowRig rig;
  ASSERT_TRUE(ConnectAndType(rig, ReductionWait, "49"));
  Form1& form = rig.Form();
  QLineEdit* wait = form.Text2[2];

  form.ui.Text5->setFocus(Qt::ShortcutFocusReason);
  EXPECT_TRUE(rig.WaitFor([&] { return wait->hasFocus(); }));
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].text, BelowWith("50"));

  // An accepted value lets the focus go without a word.
  wait->setText(QStringLiteral("50"));
  form.ui.Text5->setFocus(Qt::ShortcutFocusReason);
  Quiet();
  EXPECT_TRUE(form.ui.Text5->hasFocus());
  EXPECT_EQ(rig.Messages().messages.size(), 1u);
}

TEST(ContextMenu, ARightClickInARunSpeedBoxOpensNoMenuWhileLeftClicksPlaceTheCaret) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open()) << "the handshake did not enable the panels";
  ASSERT_TRUE(Activate(rig));
  Form1& form = rig.Form();

  // The watch sees a menu where the platform opens one.
  auto* plain = new QLineEdit(form.ui.Picture2);
  plain->setGeometry(form.Text2[6]->geometry().translated(0, -30));
  plain->show();
  {
    MenuWatch watch;
    ClickAt(rig, plain, Qt::RightButton, plain->rect().center());
    ASSERT_TRUE(watch.seen()) << "this platform opens no menu at all; the test shows nothing";
  }
  delete plain;

  QLineEdit* speed = form.Text2[4];
  speed->setText(QStringLiteral("123456"));
  for (const int index : {4, 0, 10, 19}) {
    SCOPED_TRACE(testing::Message() << "Text2(" << index << ")");
    MenuWatch watch;
    ClickAt(rig, form.Text2[index], Qt::RightButton, form.Text2[index]->rect().center());
    ClickAt(rig, form.Text2[index], Qt::MiddleButton, form.Text2[index]->rect().center());
    EXPECT_FALSE(watch.seen());
  }

  // The plain box's menu took the activation with it when it opened; how soon
  // it comes back after the menu closed is the platform's business.
  ASSERT_TRUE(Activate(rig));
  ClickAt(rig, speed, Qt::LeftButton, QPoint(speed->width() - 3, speed->height() / 2));
  EXPECT_TRUE(speed->hasFocus());
  EXPECT_EQ(speed->cursorPosition(), 6);
  ClickAt(rig, speed, Qt::LeftButton, QPoint(3, speed->height() / 2));
  EXPECT_EQ(speed->cursorPosition(), 0);
}

}  // namespace
