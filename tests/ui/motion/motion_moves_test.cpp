// Moves by a distance or to a position: the conversions and their rounding,
// the limits, the inputs that start nothing, the checks before the focus
// leaves Text5, its key filter, the mode switch and the unit list.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "tests/ui/motion/motion_fixture.h"

namespace {

using namespace motion_testing;

// Gives the exact text that the simulated drive's log holds for a target write, so a wait for it
// also checks the number. The 64-bit parameter lets callers pass a sum such as before + 250
// without wrapping at 32 bits.
std::string TargetWrite(std::int64_t target) { return "WriteTargetPosition " + std::to_string(target); }

// --- the figure of the handshake ---

// A drive whose pulse length makes 100 position units a revolution.
class HundredStepsTest : public MotionTest {
 protected:
  // The register is set in the drive, so the test covers the way from the drive's value to the
  // figure in Text2(8) as well. MovesConvertAndRoundHalvesToEven writes the figure straight into
  // the box instead.
  void Prepare() override { drive().SetLongRegister(1, 0x002A, 38400); }
};

TEST_F(HundredStepsTest, TwoAndAHalfRevolutionsMoveTheTargetBy250) {
  // Checked first, because 2.5 revolutions make 250 units only with this figure; a wrong one ends
  // the test here instead of showing up as a wrong target.
  ASSERT_EQ(form().Text2[8]->text(), QStringLiteral("100"));
  const std::int32_t before = drive().Target(1);
  // The mark that comes back is the start of the log section that belongs to this click; both the
  // wait and the final list of commands count from it.
  const std::size_t mark = ClickRelative(Unit::Revolutions, QStringLiteral("2.5"), Plus());
  ASSERT_TRUE(WaitCommand(mark, TargetWrite(before + 250)));
  EXPECT_EQ(drive().Target(1), before + 250);
  // The session keeps its own copy of the target, which has to agree with what was written to the
  // drive.
  EXPECT_EQ(engine::Session().MoveTarget.load(), before + 250);
  // The slow drive (200 units a second) gets there; Text4 follows.
  EXPECT_TRUE(Settled(20s));
  EXPECT_EQ(drive().Position(1), before + 250);
  // Compares the whole list, so an extra, missing or reordered command fails too: the hold comes
  // before the new target and the enable after it. It is read once the move has settled, when a
  // late command would already be in the log.
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{"CommandHold", TargetWrite(before + 250), "CommandEnable"}));
  EXPECT_TRUE(messages().empty());
}

// --- conversions ---

TEST_F(MotionTest, MovesConvertAndRoundHalvesToEven) {
  enum class Button { Plus, Minus, Locate };
  struct Case {
    const char* what;
    Mode mode;
    Unit unit;
    const char* typed;
    const char* perRevolution;  // Text2(8)
    Button button;
    std::int64_t expected;  // relative: the change of the target; absolute: the target
  };
  // The rows for 0.025 differ by precision alone. As a single it is about 0.02500000037, and times
  // 100 that is just above 2.5, so "+" gives 3; as a double the product is 2.5, so "-" gives 2.
  // The 3 also needs the product kept wider than a single, since 2.50000004 would round back to
  // 2.5 there. 0.125 is exact in both, so 12.5 goes to the even 12. The absolute rows name the
  // targets -1000, 2 and -250 in turn, because a repeated target would start no move.
  const Case cases[] = {
      {"2.5 rev +", Mode::Relative, Unit::Revolutions, "2.5", "100", Button::Plus, 250},
      {"2.5 rev -", Mode::Relative, Unit::Revolutions, "2.5", "100", Button::Minus, -250},
      // "+" reads single precision: 0.015 is 0.01499999966 -> 1.4999999 -> 1.
      {"single for +", Mode::Relative, Unit::Revolutions, "0.015", "100", Button::Plus, 1},
      // "-" reads double precision: 0.015 x 100 = 1.5 -> 2 (even).
      {"double for -", Mode::Relative, Unit::Revolutions, "0.015", "100", Button::Minus, -2},
      {"single above the half", Mode::Relative, Unit::Revolutions, "0.025", "100", Button::Plus, 3},
      {"double half to even", Mode::Relative, Unit::Revolutions, "0.025", "100", Button::Minus, -2},
      {"12.5 to even", Mode::Relative, Unit::Revolutions, "0.125", "100", Button::Plus, 12},
      {"pulses", Mode::Relative, Unit::Pulses, "1234", "100", Button::Minus, -1234},
      // The figure is first made a whole number, halves to even.
      {"figure 100.5 -> 100", Mode::Relative, Unit::Revolutions, "1", "100.5", Button::Plus, 100},
      {"figure 101.5 -> 102", Mode::Relative, Unit::Revolutions, "1", "101.5", Button::Plus, 102},
      {"grouped figure", Mode::Relative, Unit::Revolutions, "0.5", "1,000", Button::Plus, 500},
      {"absolute pulses", Mode::Absolute, Unit::Pulses, "-1000", "100", Button::Locate, -1000},
      // Absolute revolutions are double precision.
      {"absolute double", Mode::Absolute, Unit::Revolutions, "0.015", "100", Button::Locate, 2},
      {"absolute negative revolutions", Mode::Absolute, Unit::Revolutions, "-2.5", "100", Button::Locate, -250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The drive keeps its target from row to row, so a row may begin only when the move before it
    // has ended.
    ASSERT_TRUE(Settled());
    ChooseMode(c.mode);
    ChooseUnit(c.unit);
    form().Text2[8]->setText(QString::fromUtf8(c.perRevolution));
    Type(QString::fromUtf8(c.typed));
    // The key filter drops characters that it does not take. Without this check a dropped one
    // would turn the row into a test of another number.
    ASSERT_EQ(ui().Text5->text(), QString::fromUtf8(c.typed));
    const std::int64_t before = drive().Target(1);
    // Relative rows build on wherever the last row left the target: from 250, the row "2.5 rev -"
    // wants 250 - 250 = 0. Absolute rows ignore it.
    const std::int64_t target = c.mode == Mode::Relative ? before + c.expected : c.expected;
    // Taken after the typing and just before the click, so an equal write from an earlier row
    // cannot satisfy the wait.
    const std::size_t mark = Mark();
    QTest::mouseClick(c.button == Button::Plus    ? Plus()
                      : c.button == Button::Minus ? Minus()
                                                  : ui().Command10,
                      Qt::LeftButton);
    EXPECT_TRUE(WaitCommand(mark, TargetWrite(target))) << "wanted " << target;
    // The log shows that the write was sent; this shows that the drive took it as its target.
    EXPECT_TRUE(rig_.WaitFor([&] { return drive().Target(1) == target; }));
    EXPECT_TRUE(messages().empty());
  }
  // The loop settles before a row, not after it, so the last move still has to be waited for.
  EXPECT_TRUE(Settled());
}

TEST_F(MotionTest, AbsoluteMoveToThePresentTargetStartsNothing) {
  drive().SetPosition(1, 1234);
  ASSERT_TRUE(Settled());
  ChooseMode(Mode::Absolute);
  form().Text2[8]->setText(QStringLiteral("100"));
  // Both inputs name the same place: 1234 pulses, and 12.34 revolutions x 100 = 1234. The
  // comparison with the present target therefore has to come after the conversion.
  for (const auto& [unit, typed] : {std::pair{Unit::Pulses, "1234"}, std::pair{Unit::Revolutions, "12.34"}}) {
    SCOPED_TRACE(typed);
    ChooseUnit(unit);
    Type(QString::fromUtf8(typed));
    const std::size_t mark = Mark();
    QTest::mouseClick(ui().Command10, Qt::LeftButton);
    // An empty list means something only after a mistaken move has had time to reach the log.
    Quiet();
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
  }
  // One pulse away it moves.
  ChooseUnit(Unit::Pulses);
  // Shows that the clicks above were ignored because the target was equal and not because the
  // button was dead.
  Type(QStringLiteral("1235"));
  const std::size_t mark = Mark();
  QTest::mouseClick(ui().Command10, Qt::LeftButton);
  EXPECT_TRUE(WaitCommand(mark, TargetWrite(1235)));
  EXPECT_TRUE(messages().empty());
}

// --- limits ---

TEST_F(MotionTest, AnActiveLimitRefusesOnlyTheMovesTowardIt) {
  // The flag is the session's view of the sensor. With the near limit index 1, "+", is refused,
  // with the far limit index 0, "-"; the opposite button is 1 - refused.
  struct Case {
    sim::Sensor limit;
    std::atomic<bool>* flag;
    int refused;  // Command6 index that goes toward the limit
  };
  ChooseUnit(Unit::Pulses);
  for (const Case& c : {Case{sim::Sensor::NearLimit, &engine::Session().NearLimitActive, 1},
                        Case{sim::Sensor::FarLimit, &engine::Session().FarLimitActive, 0}}) {
    SCOPED_TRACE(c.refused == 1 ? "near-motor-end limit" : "far-motor-end limit");
    drive().SetSensorMode(1, c.limit, sim::SensorMode::StuckActive);
    // The simulated sensor changes at once, the session's flag later. A click before the flag is
    // set would be judged as if there were no limit.
    ASSERT_TRUE(rig_.WaitFor([&] { return c.flag->load(); }));
    ASSERT_TRUE(Settled());
    const std::int64_t base = drive().Target(1);
    // The sign of a move toward the limit: the near limit lies in the direction of rising targets,
    // the far limit in that of falling ones.
    const std::int64_t toward = c.refused == 1 ? 1 : -1;

    // Relative: toward the limit nothing, away from it a move.
    ChooseMode(Mode::Relative);
    Type(QStringLiteral("100"));
    std::size_t mark = Mark();
    QTest::mouseClick(form().Command6[c.refused], Qt::LeftButton);
    Quiet();
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
    mark = Mark();
    QTest::mouseClick(form().Command6[1 - c.refused], Qt::LeftButton);
    // With the near limit and a base of 1000, the button pointing away writes 1000 - 100 = 900.
    // This also shows that the limit does not block the motion as a whole.
    EXPECT_TRUE(WaitCommand(mark, TargetWrite(base - toward * 100)));
    ASSERT_TRUE(Settled());

    // Absolute: a target beyond the present one in the limit's direction is refused.
    const std::int64_t present = drive().Target(1);
    ChooseMode(Mode::Absolute);
    // The measure is the present target, not the place where the limit came on. Continuing the
    // example from 900: 950 is refused although it is still short of 1000, and 850 is accepted.
    Type(QString::number(present + toward * 50));
    mark = Mark();
    QTest::mouseClick(ui().Command10, Qt::LeftButton);
    Quiet();
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
    Type(QString::number(present - toward * 50));
    mark = Mark();
    QTest::mouseClick(ui().Command10, Qt::LeftButton);
    EXPECT_TRUE(WaitCommand(mark, TargetWrite(present - toward * 50)));
    ASSERT_TRUE(Settled());

    drive().SetSensorMode(1, c.limit, sim::SensorMode::Normal);
    // The next round tests the other limit, so this flag has to be gone first; with both set,
    // neither button would move.
    ASSERT_TRUE(rig_.WaitFor([&] { return !c.flag->load(); }));
    // Text5 may hold a negative position here, and switching to relative with a minus sign brings
    // up a message, which the check at the end would report.
    ui().Text5->clear();
    ChooseMode(Mode::Relative);
  }
  // A move refused by a limit is refused silently, so any message collected over both rounds is a
  // failure, and its text is printed.
  for (const auto& m : messages()) ADD_FAILURE() << m.text.toStdString();
}

// --- inputs that start nothing ---

TEST_F(MotionTest, InputsWithoutAUsableNumberStartNothingAndOnlyBadNumbersAreTold) {
  // The present target counts in the row "target beyond 32 bits": 2147483647 fits by itself, but
  // 1000 + 2147483647 = 2147484647 does not.
  drive().SetPosition(1, 1000);
  ASSERT_TRUE(Settled());
  struct Case {
    const char* what;
    Mode mode;
    Unit unit;
    const char* typed;
    const char* perRevolution;           // Text2(8)
    // Without a value Text4 is left alone; an empty string is a value and empties the box, which
    // stands for a target not yet known.
    std::optional<const char*> present;  // Text4 right before the click
    int button;                          // 1 "+", 0 "-", -1 "定位"
    // Without a value the click has to be refused silently, as in the rows where the figure or the
    // present target is missing or no number.
    std::optional<QString> message;
  };
  const QString noDistance = QStringLiteral("    错误，请输入移动距离；");
  const QString noPosition = QStringLiteral("    错误，请输入定位位置；");
  // The rows reach the 32-bit limit at different stages: in the typed number (2147483648), in the
  // product (30000000 x 100 = 3000000000, above 2147483647), in the sum with the present target,
  // in the figure itself and in Text4.
  const Case cases[] = {
      {"empty distance", Mode::Relative, Unit::Pulses, "", "100", {}, 1, noDistance},
      {"empty position", Mode::Absolute, Unit::Revolutions, "", "100", {}, -1, noPosition},
      {"distance beyond 32 bits", Mode::Relative, Unit::Pulses, "2147483648", "100", {}, 0, kBadNumber},
      {"distance far beyond", Mode::Relative, Unit::Pulses, "99999999999999999999999", "100", {}, 1, kBadNumber},
      {"target beyond 32 bits", Mode::Relative, Unit::Pulses, "2147483647", "100", {}, 1, kBadNumber},
      {"revolutions times figure beyond", Mode::Relative, Unit::Revolutions, "30000000", "100", {}, 1, kBadNumber},
      {"revolutions beyond a single", Mode::Relative, Unit::Revolutions,
       "1000000000000000000000000000000000000000000", "100", {}, 0, kBadNumber},
      {"revolutions without a dot's number", Mode::Relative, Unit::Revolutions, "1.2.3", "100", {}, 1, kBadNumber},
      {"no figure yet", Mode::Relative, Unit::Revolutions, "2.5", "", {}, 1, {}},
      {"figure no number", Mode::Relative, Unit::Revolutions, "2.5", "abc", {}, 0, {}},
      {"figure beyond 32 bits", Mode::Relative, Unit::Revolutions, "2.5", "99999999999", {}, 1, kBadNumber},
      {"position beyond 32 bits", Mode::Absolute, Unit::Pulses, "-2147483649", "100", {}, -1, kBadNumber},
      {"revolutions position beyond", Mode::Absolute, Unit::Revolutions, "-30000000", "100", {}, -1, kBadNumber},
      {"absolute with no figure", Mode::Absolute, Unit::Revolutions, "2", "", {}, -1, {}},
      // A resolution that read 0 shows 0 per revolution: 5 revolutions are
      // not position 0, and no distance is 0 pulses.
      {"absolute with a figure of 0", Mode::Absolute, Unit::Revolutions, "5", "0", "1000", -1, {}},
      {"relative with a figure of 0", Mode::Relative, Unit::Revolutions, "5", "0", {}, 1, {}},
      {"no present target (relative)", Mode::Relative, Unit::Pulses, "100", "100", "", 1, {}},
      {"no present target (absolute)", Mode::Absolute, Unit::Pulses, "100", "100", "", -1, {}},
      {"present target no number", Mode::Relative, Unit::Revolutions, "1", "100", "abc", 0, {}},
      {"present target beyond 32 bits", Mode::Absolute, Unit::Pulses, "5", "100", "3000000000", -1, kBadNumber},
  };
  // A marker that no row would produce as a target. If it is still there after the click, the
  // session's target was not touched, even where no command went out.
  engine::Session().MoveTarget = -424242;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages().clear();
    ChooseMode(c.mode);
    ChooseUnit(c.unit);
    form().Text2[8]->setText(QString::fromUtf8(c.perRevolution));
    // Some of these cannot be typed (a second dot is, but the focus check
    // would refuse it); the panel must cope with them however they got there.
    ui().Text5->setText(QString::fromUtf8(c.typed));
    QPushButton* button = c.button < 0 ? ui().Command10 : form().Command6[c.button];
    const std::size_t mark = Mark();
    // No event runs between the change of Text4 and the click, so no poll
    // can show the target again in between.
    if (c.present) ui().Text4->setText(QString::fromUtf8(*c.present));
    // click() runs the button's handler directly and does not move the focus, so the check on
    // leaving Text5 does not step in and the handler itself has to refuse the input.
    button->click();
    Quiet(c.present ? 400ms : 200ms);
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
    EXPECT_EQ(engine::Session().MoveTarget.load(), -424242);
    if (c.message) {
      // An ASSERT, because the lines below index the first message; with none shown the test has
      // to stop here.
      ASSERT_EQ(messages().size(), 1u);
      EXPECT_EQ(messages()[0].title, kErrorTitle);
      EXPECT_EQ(messages()[0].text, *c.message);
      EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
    } else {
      // The streamed text is evaluated only when the check fails, and then there is a first
      // message to read.
      EXPECT_TRUE(messages().empty()) << messages()[0].text.toStdString();
    }
    ASSERT_TRUE(Settled());
  }
}

// --- the check before the focus leaves Text5 ---

TEST_F(MotionTest, ARefusedValueKeepsTheFocusAndTheClickThatFollowedStartsNothing) {
  struct Case {
    Mode mode;
    Unit unit;
    const char* typed;
    int button;  // 1 "+", 0 "-", -1 "定位"
    QString message;
  };
  const QString badDistance = QStringLiteral("    输入的不是有效的移动距离，请修改；");
  const QString badPosition = QStringLiteral("    输入的不是有效的定位位置，请修改；");
  // These inputs consist of characters that the filter accepts in their mode and unit, yet as a
  // whole they are no number. That leaves the check on losing the focus to catch them.
  for (const Case& c : {Case{Mode::Relative, Unit::Revolutions, "1.2.3", 1, badDistance},
                        Case{Mode::Relative, Unit::Revolutions, ".", 0, badDistance},
                        Case{Mode::Absolute, Unit::Pulses, "5-5", -1, badPosition},
                        Case{Mode::Absolute, Unit::Revolutions, "-", -1, badPosition}}) {
    SCOPED_TRACE(c.typed);
    messages().clear();
    ui().Text5->clear();  // the last case's refused value would hold the focus
    ChooseMode(c.mode);
    ChooseUnit(c.unit);
    Type(QString::fromUtf8(c.typed));
    ASSERT_EQ(ui().Text5->text(), QString::fromUtf8(c.typed)) << "the key filter let it through";
    ASSERT_EQ(QApplication::focusWidget(), ui().Text5);
    QPushButton* button = c.button < 0 ? ui().Command10 : form().Command6[c.button];
    const std::size_t mark = Mark();
    // The click goes through the window and not straight to the button, so the check on Text5 has
    // its say before the focus can move.
    ClickThroughWindow(button);
    // One message, with the text of the focus check. Had the click reached the button as well, its
    // handler would have added its own complaint about the number.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].title, kErrorTitle);
    EXPECT_EQ(messages()[0].text, c.message);
    EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(QApplication::focusWidget(), ui().Text5);
    Quiet();
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
    EXPECT_EQ(ui().Text5->text(), QString::fromUtf8(c.typed));
  }
  // A number passes, and the same click now moves.
  messages().clear();
  // The "-" of the last case would be refused again and hold the focus, so the box is emptied
  // before the good number is typed.
  ui().Text5->clear();
  const std::int64_t before = drive().Target(1);
  const std::size_t mark = ClickRelative(Unit::Pulses, QStringLiteral("7"), Plus());
  EXPECT_TRUE(WaitCommand(mark, TargetWrite(before + 7)));
  EXPECT_TRUE(messages().empty());
}

// --- what Text5 takes ---

TEST_F(MotionTest, Text5TakesOnlyWhatItsModeAndUnitAllow) {
  struct Case {
    Mode mode;
    Unit unit;
    const char* typed;
    const char* shown;
  };
  // Keys that do not fit are dropped one by one and the rest stays. In relative pulses "12.5-x 3"
  // loses the dot, the minus, the x and the space, leaving 1253; with revolutions the dot stays,
  // and in absolute mode the leading minus does.
  for (const Case& c : {Case{Mode::Relative, Unit::Pulses, "12.5-x 3", "1253"},
                        Case{Mode::Relative, Unit::Revolutions, "12.5-x 3", "12.53"},
                        Case{Mode::Absolute, Unit::Pulses, "-12.5x,3", "-1253"},
                        Case{Mode::Absolute, Unit::Revolutions, "-12.5x+3", "-12.53"}}) {
    SCOPED_TRACE(c.typed);
    ChooseMode(c.mode);
    ChooseUnit(c.unit);
    Type(QString::fromUtf8(c.typed));
    EXPECT_EQ(ui().Text5->text(), QString::fromUtf8(c.shown));
    // Backspace deletes.
    QTest::keyClick(ui().Text5, Qt::Key_Backspace);
    const QString shown = QString::fromUtf8(c.shown);
    EXPECT_EQ(ui().Text5->text(), shown.left(shown.size() - 1));
  }
  // Digits of other scripts are no digits here.
  ui().Text5->clear();
  // The event has the key code of an ordinary 1 but the text of a full-width digit. A filter that
  // looked at the key code, or asked Unicode whether the character is a digit, would let it in.
  QTest::sendKeyEvent(QTest::Click, ui().Text5, Qt::Key_1, QStringLiteral("１"), Qt::NoModifier);
  EXPECT_TRUE(ui().Text5->text().isEmpty());

  // A paste cannot bring in what typing could not.
  ChooseMode(Mode::Relative);
  ChooseUnit(Unit::Pulses);
  // A paste is taken whole or not at all: "7a8" leaves the 5 alone and is not reduced to 78, while
  // "78" is appended and gives 578.
  for (const auto& [pasted, shown] : {std::pair{"7a8", "5"}, std::pair{"-3", "5"}, std::pair{"1.5", "5"},
                                      std::pair{"78", "578"}}) {
    SCOPED_TRACE(pasted);
    ui().Text5->setText(QStringLiteral("5"));
    QApplication::clipboard()->setText(QString::fromUtf8(pasted));
    // Puts the cursor at the end with nothing selected, so the paste adds to the 5 and does not
    // replace it.
    ui().Text5->end(false);
    ui().Text5->paste();
    EXPECT_EQ(ui().Text5->text(), QString::fromUtf8(shown));
  }
}

TEST_F(MotionTest, SwitchingToRelativeRemovesTheMinusSignAfterItsMessage) {
  ChooseMode(Mode::Absolute);
  // isHidden() tells the state of the widget itself, whereas isVisible() would also depend on its
  // parents being shown.
  EXPECT_FALSE(ui().Command10->isHidden());
  EXPECT_TRUE(Plus()->isHidden());
  EXPECT_TRUE(Minus()->isHidden());
  EXPECT_EQ(form().Label1[27]->text(), QStringLiteral("定位位置"));
  Type(QStringLiteral("-300"));
  ASSERT_EQ(ui().Text5->text(), QStringLiteral("-300"));

  QString shownWhileOpen;
  // Records the text at the moment the message appears. The sign has to be there still, since the
  // message says it goes once the operator confirms.
  rig_.Messages().onShow = [&](const ui_testing::Message&) { shownWhileOpen = ui().Text5->text(); };
  ChooseMode(Mode::Relative);
  // The callback holds a reference to a local variable, so it is removed before a later message
  // could call it after the test has ended.
  rig_.Messages().onShow = nullptr;
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].title, kErrorTitle);
  EXPECT_EQ(messages()[0].text,
            QStringLiteral("    相对位移不可以输入负号[-]；\r\n    单击确定后负号[-]将被自动删除；"));
  EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
  EXPECT_EQ(shownWhileOpen, QStringLiteral("-300"));
  EXPECT_EQ(ui().Text5->text(), QStringLiteral("300"));
  EXPECT_TRUE(ui().Command10->isHidden());
  EXPECT_FALSE(Plus()->isHidden());
  EXPECT_FALSE(Minus()->isHidden());
  EXPECT_EQ(form().Label1[27]->text(), QStringLiteral("移动距离"));

  // Clicking the selected option again says nothing more.
  ChooseMode(Mode::Relative);
  // The count stays at the one message from the first switch.
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(ui().Text5->text(), QStringLiteral("300"));
}

TEST_F(MotionTest, ChoosingAUnitEmptiesText5) {
  ChooseUnit(Unit::Pulses);
  Type(QStringLiteral("100"));
  // The operator's choice from the list (keyboard on the list).
  ui().Combo5->setFocus();
  // The key goes to the list itself, so this covers the operator's way of choosing; the way back
  // below uses the helper.
  QTest::keyClick(ui().Combo5, Qt::Key_Down);
  EXPECT_EQ(ui().Combo5->currentText(), QStringLiteral("圈"));
  EXPECT_TRUE(ui().Text5->text().isEmpty());
  // The number is not converted: typing and going back empties it again.
  Type(QStringLiteral("1.5"));
  // 1.5 has a dot that the pulse unit does not take, so leaving the text in place would put a
  // value in the box that could not be typed there.
  ChooseUnit(Unit::Pulses);
  EXPECT_TRUE(ui().Text5->text().isEmpty());
}

TEST_F(MotionTest, RightClicksInThePositionAndInputBoxesOpenNoMenu) {
  for (QLineEdit* box : {ui().Text3, ui().Text5}) {
    SCOPED_TRACE(box->objectName().toStdString());
    // A menu would run its own loop; the timer closes it and tells.
    bool menuOpened = false;
    // Started before the event is sent: a menu with its own loop would keep sendEvent from
    // returning, and the timer still fires inside that loop.
    QTimer::singleShot(300, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        menuOpened = true;
        popup->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box, &event);
    // With no popup this waits 400 ms, longer than the timer's 300 ms, so the timer has fired
    // while menuOpened still exists.
    rig_.WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 400ms);
    EXPECT_FALSE(menuOpened);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // A left click still puts the focus in the box.
    ui().Command9->setFocus();
    // The focus was moved to Command9 first, so finding it in the box shows that this click
    // brought it there.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), box);
  }
}

}  // namespace
