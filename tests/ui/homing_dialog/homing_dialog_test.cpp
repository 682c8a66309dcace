// The homing settings dialog over a loaded main window: saving the mode and
// offset per axis with its hint line, the refused offsets, the key filter of
// the offset, closing without a save, and the dialog as a window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"
#include "ui/homing_dialog/form2.h"

namespace {

using ui_testing::WindowRig;

// toStdString yields UTF-8, so the result compares directly with the Chinese literals below and
// shows as text when an expectation fails.
std::string Str(const QString& s) {
  return s.toStdString();
}

// A loaded main window (every axis at origin mode, offset 1) and its hint line.
class HomingDialog : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on a loaded
  // window and a non-null hint. The starting text is read after Load, which makes it the baseline
  // for "nothing was written".
  void SetUp() override {
    ASSERT_TRUE(rig.ok()) << rig.error();
    ASSERT_TRUE(rig.Load());
    hint = rig.Form().Text6[1];
    startHint = hint->text();
  }
  Form1& form() { return rig.Form(); }
  // The dialog as the motion panel opens it, shown (modal) without a nested loop.
  std::unique_ptr<Form2> Open(int axis) {
    // The constructor takes no axis, so the session is the only way this helper says which one to
    // edit. It is set before the dialog is built, so that the dialog finds the right axis whenever
    // it reads it.
    engine::Session().CurrentAxis = static_cast<std::int16_t>(axis);
    auto dialog = std::make_unique<Form2>(&form(), hint);
    dialog->show();
    return dialog;
  }
  // The options in their order, and which of them is checked ("" for none).
  static QString Checked(const Form2& dialog) {
    // Names are joined without a separator, so two options checked at once would give
    // "Option1Option2" and match none of the expected names.
    QString names;
    for (QRadioButton* o : {dialog.ui.Option1, dialog.ui.Option2, dialog.ui.Option3})
      if (o->isChecked()) names += o->objectName();
    return names;
  }

  WindowRig rig;
  // Belongs to the main window inside the rig; the fixture only borrows it, and the same pointer
  // is handed to each dialog.
  QLineEdit* hint = nullptr;
  QString startHint;
};

// The typed text and the stored offset are separate fields because they can differ: "007" is
// stored as 7, while the hint line keeps "007".
struct SaveCase {
  const char* option;
  const char* typed;
  std::int16_t mode;
  std::int32_t offset;
  const char* hintLine;
};

TEST_F(HomingDialog, SaveStoresModeAndOffsetOfTheAxisAndWritesTheHintLineAsTyped) {
  // 2147483647 is the largest value a 32-bit signed offset can hold. One more than that is among
  // the refused cases further down.
  const SaveCase cases[] = {
      {"Option1", "007", 0, 7,
       "归零方式：找原点传感器(Origin Sensor)；归零后偏移值：向后移动 007 圈；"},
      {"Option2", "5", -1, 5,
       "归零方式：找远马达端极限(Limit Sensor)；归零后偏移值：向后移动 5 圈；"},
      {"Option3", "0", 1, 0,
       "归零方式：找近马达端极限(Limit Sensor)；归零后偏移值：向后移动 0 圈；"},
      {"Option2", "2147483647", -1, 2147483647,
       "归零方式：找远马达端极限(Limit Sensor)；归零后偏移值：向后移动 2147483647 圈；"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.typed);
    // Axis 4 starts each case at origin mode and offset 1.
    engine::Session().HomingModeByAxis[4] = engine::kHomeOnOrigin;
    engine::Session().HomingOffsetByAxis[4] = 1;
    auto dialog = Open(4);
    auto* option = dialog->findChild<QRadioButton*>(QLatin1String(c.option));
    // Fatal, because the click below takes the option's height through this pointer.
    ASSERT_NE(option, nullptr);
    // On its indicator: the rest of a short caption's row is no part of the button.
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
    EXPECT_EQ(Checked(*dialog), QLatin1String(c.option));  // the others went out
    dialog->ui.Text1->setText(QString::fromUtf8(c.typed));
    QTest::mouseClick(dialog->ui.Command1, Qt::LeftButton);

    // The dialog object is owned by the test, so its result and visibility can still be read after
    // the save has closed it.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(engine::Session().HomingModeByAxis[4].load(), c.mode);
    EXPECT_EQ(engine::Session().HomingOffsetByAxis[4].load(), c.offset);
    EXPECT_EQ(Str(hint->text()), c.hintLine);
    // Only the axis shown was changed.
    for (int other : {1, 3, 5}) {
      EXPECT_EQ(engine::Session().HomingModeByAxis[other].load(), 0) << "axis " << other;
      EXPECT_EQ(engine::Session().HomingOffsetByAxis[other].load(), 1) << "axis " << other;
    }
  }
  // Messages pile up over the whole loop, so this one check after it covers all the cases.
  EXPECT_TRUE(rig.Messages().messages.empty());
}

// Saves two axes in turn, then reopens them in the order 2, 3, 2, 6. Coming back to axis 2 after
// axis 3 shows that looking at one axis does not disturb another, and axis 6, never saved here,
// must show origin mode and offset 1.
TEST_F(HomingDialog, SettingsStayWithTheirAxisAndANeverSetAxisOpensWithTheDefaults) {
  {
    // The block ends this dialog's life before the next one opens, so two modal dialogs never
    // stand at once and the next one has to get its values from the session.
    auto dialog = Open(2);
    dialog->ui.Option2->setChecked(true);
    dialog->ui.Text1->setText(QStringLiteral("12"));
    dialog->Command1_Click();
  }
  {
    auto dialog = Open(3);
    EXPECT_EQ(Checked(*dialog), QStringLiteral("Option1"));
    EXPECT_EQ(dialog->ui.Text1->text(), QStringLiteral("1"));
    dialog->ui.Option3->setChecked(true);
    dialog->ui.Text1->setText(QStringLiteral("4"));
    dialog->Command1_Click();
  }
  for (const auto& [axis, option, offset] : {std::tuple{2, "Option2", "12"},
                                             {3, "Option3", "4"},
                                             {2, "Option2", "12"},
                                             {6, "Option1", "1"}}) {
    // A new dialog per row: what it shows cannot be left over from controls set earlier. It is
    // then rejected, so that reading an axis stores nothing.
    auto dialog = Open(axis);
    EXPECT_EQ(Checked(*dialog), QLatin1String(option)) << "axis " << axis;
    EXPECT_EQ(dialog->ui.Text1->text(), QLatin1String(offset)) << "axis " << axis;
    dialog->reject();
  }
  EXPECT_TRUE(rig.Messages().messages.empty());
}

struct RefusedCase {
  const char* text;  // put in by paste, past the key filter
  const char* message;
};

TEST_F(HomingDialog, ARefusedOffsetShowsWhyStoresNothingAndKeepsTheDialogOpen) {
  // Two different answers are expected: one for an empty box, the other for text that is not a
  // plain number in range.
  const char* const kEmpty = "归零后偏移值不能为空，请输入！";
  const char* const kBadFormat = "偏移值输入格式不正确，请修改；";
  // 2147483648 is one past the 32-bit signed maximum, and 99999999999 lies far beyond it. The
  // full-width seven is a digit to Unicode but not an ASCII one, so a check built on
  // QChar::isDigit alone would let it through. A sign, a decimal point and an exponent are refused
  // as well.
  const RefusedCase cases[] = {
      {"", kEmpty},
      {"abc", kBadFormat},
      {"99999999999", kBadFormat},
      {"2147483648", kBadFormat},
      {"-5", kBadFormat},
      {"1.5", kBadFormat},
      {"７", kBadFormat},
      {"1e3", kBadFormat},
  };
  // Neither value is a default, so both a wrongly stored input and a fall back to origin mode and
  // offset 1 would show up below.
  engine::Session().HomingModeByAxis[2] = engine::kHomeOnNearLimit;
  engine::Session().HomingOffsetByAxis[2] = 9;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // Emptied for each case, since the count below must be exactly the one message this case
    // causes.
    rig.Messages().messages.clear();
    auto dialog = Open(2);
    dialog->ui.Option2->setChecked(true);  // a changed mode must not be stored either
    dialog->ui.Text1->setText(QString::fromUtf8(c.text));
    dialog->Command1_Click();

    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(rig.Messages().messages.size(), 1u);
    const ui_testing::Message& shown = rig.Messages().messages.front();
    EXPECT_EQ(shown.title, QStringLiteral("不能保存"));
    EXPECT_EQ(Str(shown.text), c.message);
    EXPECT_EQ(shown.icon, MessageIcon::Error);
    EXPECT_TRUE(dialog->isVisible());
    // The refused text stays in the box for the operator to correct.
    EXPECT_EQ(dialog->ui.Text1->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(engine::Session().HomingModeByAxis[2].load(), engine::kHomeOnNearLimit);
    EXPECT_EQ(engine::Session().HomingOffsetByAxis[2].load(), 9);
    EXPECT_EQ(hint->text(), startHint);
  }
}

// Follows one box through a chain of keys, so each expected text builds on the one before it.
TEST_F(HomingDialog, OnlyDigitsAndBackspaceCanBeTypedWhileTheCursorKeysStillMove) {
  auto dialog = Open(1);
  QLineEdit* box = dialog->ui.Text1;
  box->setFocus();
  // The box opens holding the axis's stored offset, which would otherwise mix with the typed
  // digits.
  box->clear();
  // Of these characters only 1, 2 and 3 get through; letters, signs, the point, the comma and the
  // space are dropped.
  QTest::keyClicks(box, QStringLiteral("a-1.B+2 ,x3e"));
  EXPECT_EQ(box->text(), QStringLiteral("123"));
  QTest::keyClick(box, Qt::Key_Backspace);
  EXPECT_EQ(box->text(), QStringLiteral("12"));
  // Home puts the cursor before "12". The minus is dropped and the 9 goes in at the front, giving
  // "912" with the cursor after the 9, so Delete then removes the 1 and leaves "92".
  QTest::keyClick(box, Qt::Key_Home);
  QTest::keyClicks(box, QStringLiteral("-9"));
  EXPECT_EQ(box->text(), QStringLiteral("912"));
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_EQ(box->text(), QStringLiteral("92"));
  // Return neither types nor saves.
  QTest::keyClick(box, Qt::Key_Return);
  // QDialog passes Return on to a default button, which could save from inside the box. The dialog
  // staying open and the offset still being 1, not 92, show that it does not.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(engine::Session().HomingOffsetByAxis[1].load(), 1);
}

TEST_F(HomingDialog, ClosingWithoutSavingStoresNothing) {
  // close() goes through the close event, as the title bar's button does, while reject() is what
  // QDialog runs for Escape. Both must drop the unsaved mode and the 33.
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "reject");
    auto dialog = Open(5);
    dialog->ui.Option3->setChecked(true);
    dialog->ui.Text1->setText(QStringLiteral("33"));
    if (closeBox) {
      dialog->close();
    } else {
      dialog->reject();
    }
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(engine::Session().HomingModeByAxis[5].load(), engine::kHomeOnOrigin);
    EXPECT_EQ(engine::Session().HomingOffsetByAxis[5].load(), 1);
    EXPECT_EQ(hint->text(), startHint);
  }
  EXPECT_TRUE(rig.Messages().messages.empty());
}

TEST_F(HomingDialog, IsAModalFixedSizeDialogOfTheMainWindowCentredOnIt) {
  // Moved before opening, so the dialog has to take its place from where the window stands now.
  form().move(250, 140);
  auto dialog = Open(1);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设定"));
  EXPECT_EQ(dialog->parentWidget(), &form());
  EXPECT_EQ(dialog->windowType(), Qt::Dialog);
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
  // Equal minimum and maximum sizes are what make a Qt window impossible to resize.
  EXPECT_EQ(dialog->minimumSize(), dialog->size());
  EXPECT_EQ(dialog->maximumSize(), dialog->size());
  // Within the pixel that halving an odd width or height leaves.
  const QPoint offCentre = dialog->frameGeometry().center() - form().frameGeometry().center();
  EXPECT_LE(std::abs(offCentre.x()), 1) << offCentre.x();
  EXPECT_LE(std::abs(offCentre.y()), 1) << offCentre.y();
  EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
  // Every control lies inside the dialog.
  for (QWidget* w : dialog->findChildren<QWidget*>())
    EXPECT_TRUE(dialog->rect().contains(QRect(w->mapTo(dialog.get(), QPoint()), w->size())))
        << Str(w->objectName());
}

// The width and height that a control gives its text.
QSize TextRoom(QWidget* w) {
  // Expects a label, a line edit or a button, the kinds named in the caption table. Anything that
  // is neither of the first two is treated as a button without a further check.
  QStyle* style = w->style();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->contentsRect().size();
  if (auto* box = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame opt;
    opt.initFrom(box);
    opt.rect = box->rect();
    opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, box);
    // QLineEdit keeps 2 pixels free on each side of its text.
    return style->subElementRect(QStyle::SE_LineEditContents, &opt, box)
        .adjusted(2, 0, -2, 0)
        .size();
  }
  auto* button = qobject_cast<QAbstractButton*>(w);
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.rect = button->rect();
  opt.text = button->text();
  // A radio button's contents exclude its round indicator, so the caption is measured against the
  // space really left for it.
  const auto element = qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                      : QStyle::SE_PushButtonContents;
  return style->subElementRect(element, &opt, button).size();
}

struct Caption {
  const char* control;
  const char* text;
};

TEST_F(HomingDialog, EveryCaptionIsInPlaceAndFitsInTheWindowFont) {
  auto dialog = Open(1);
  // QFontInfo reports the font actually in use, not the one asked for. With a substitute the
  // widths below would say nothing about the intended look.
  if (QFontInfo(dialog->font()).family() != QLatin1String("WenQuanYi Micro Hei"))
    GTEST_SKIP() << "WenQuanYi Micro Hei is not installed";
  EXPECT_EQ(dialog->font().pointSize(), 9);
  // The Text1 row is not a caption but the longest offset the dialog accepts, used only to measure
  // the box.
  const Caption captions[] = {
      {"Label1_0", "归零方式选择："}, {"Option1", "原点"},
      {"Option2", "远马达端极限"},    {"Option3", "近马达端极限"},
      {"Label1_1", "归零后偏移值："}, {"Label1_2", "圈"},
      {"Command1", "保存"},           {"Text1", "2147483647"},
  };
  for (const Caption& c : captions) {
    QWidget* w = dialog->findChild<QWidget*>(QLatin1String(c.control));
    ASSERT_NE(w, nullptr) << c.control;
    const QString text = QString::fromUtf8(c.text);
    if (!qobject_cast<QLineEdit*>(w)) {
      // Labels, radio buttons and push buttons all have a "text" property, so one line reads any
      // of them. The box is left out because it holds the axis's offset.
      EXPECT_EQ(w->property("text").toString(), text) << c.control;
    }
    const QFontMetrics metrics(w->font());
    const QSize room = TextRoom(w);
    EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << c.control;
    EXPECT_LE(metrics.height(), room.height()) << c.control;
  }
  // The three options share one container, so exactly one is ever chosen.
  EXPECT_EQ(dialog->ui.Option1->parentWidget(), dialog->ui.Option2->parentWidget());
  EXPECT_EQ(dialog->ui.Option1->parentWidget(), dialog->ui.Option3->parentWidget());
  // Radio buttons exclude each other among siblings, so a container of their own keeps the group
  // apart from other controls of the dialog.
  EXPECT_NE(dialog->ui.Option1->parentWidget(), dialog.get());
}

}  // namespace
