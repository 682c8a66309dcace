// The marks of unsaved boxes: a box whose text differs from what the last
// handshake read into it is painted light yellow until a handshake shows the
// same text again; the mark never changes a text, a check, the focus or what
// a save sends.

#include <QComboBox>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "tests/ui/parameters/parameter_fixture.h"

namespace {

using namespace parameter_testing;

// The boxes a handshake fills that the operator can edit.
constexpr int kEditable[] = {0, 1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 17, 21};

// The drive's speed factor: above 16 bits signed, no speed has a figure, and
// the handshake empties the speed boxes.
constexpr std::uint16_t kSpeedFactor = 0x0043;

// True when the mark colour covers much of the box as it is drawn, so that a
// palette the style ignores (or a style sheet outranking it) would show.
bool PaintedMarked(QLineEdit* box) {
  const QImage image = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb mark = UnsavedMarks::MarkColour().rgb();
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) hits += (image.pixel(x, y) & 0xFFFFFF) == (mark & 0xFFFFFF);
  }
  return hits * 3 > image.width() * image.height();
}

class UnsavedMarksTest : public ::testing::Test {
 protected:
  UnsavedMarksTest() { rig_.emplace(); }

  void Fresh(sim::Options options = {}) {
    rig_.reset();
    rig_.emplace(std::move(options));
  }

  void Connect() {
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    ASSERT_TRUE(rig_->Load());
    ASSERT_TRUE(rig_->Open()) << "the handshake did not enable the panels";
    ASSERT_TRUE(Activate(*rig_));
  }

  WindowRig& rig() { return *rig_; }
  Form1& form() { return rig_->Form(); }
  Ui::Form1& ui() { return rig_->Form().ui; }
  QLineEdit* box(int index) { return form().Text2[index]; }
  bool Marked(int index) { return form().unsavedMarks.marked(index); }

  // Every box's mark as the window keeps it and as it is drawn agree, and
  // exactly the boxes in `marked` carry one.
  void ExpectMarks(std::initializer_list<int> marked) {
    for (int i = 0; i < static_cast<int>(form().Text2.size()); ++i) {
      if (!box(i)) continue;
      const bool expected = std::find(marked.begin(), marked.end(), i) != marked.end();
      EXPECT_EQ(Marked(i), expected) << "Text2(" << i << ") = \"" << box(i)->text().toStdString() << "\"";
      EXPECT_EQ(PaintedMarked(box(i)), expected) << "Text2(" << i << ") as drawn";
    }
  }

  // Types `text` over the whole of the box, through the key filter.
  void Type(int index, const QString& text) {
    ASSERT_TRUE(Focus(box(index)));
    box(index)->selectAll();
    QTest::keyClick(box(index), Qt::Key_Backspace);
    QTest::keyClicks(box(index), text);
    ASSERT_EQ(box(index)->text(), text) << "the key filter refused a key";
  }

  std::optional<WindowRig> rig_;
};

TEST_F(UnsavedMarksTest, AfterTheHandshakeNoBoxIsMarkedAndTypingMarksUntilTheReadTextIsBack) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ExpectMarks({});

  for (const int index : kEditable) {
    SCOPED_TRACE(testing::Message() << "Text2(" << index << ")");
    const QString read = box(index)->text();
    ASSERT_FALSE(read.isEmpty()) << "the handshake filled it";
    ASSERT_TRUE(Focus(box(index)));
    box(index)->end(false);

    QTest::keyClick(box(index), Qt::Key_1);
    EXPECT_EQ(box(index)->text(), read + QStringLiteral("1")) << "the mark leaves the text alone";
    EXPECT_TRUE(box(index)->hasFocus());
    ExpectMarks({index});

    QTest::keyClick(box(index), Qt::Key_Backspace);
    EXPECT_EQ(box(index)->text(), read);
    ExpectMarks({});

    // Cleared and typed again, character by character: the mark follows the
    // text, not the way it got there.
    Type(index, QString());
    EXPECT_TRUE(Marked(index));
    Type(index, read);
    EXPECT_FALSE(Marked(index));
  }
}

// A marked box is checked as any other: a refused value keeps the focus, its
// text and its mark.
TEST_F(UnsavedMarksTest, AMarkedBoxIsCheckedAndKeepsTheFocusAsAnyOther) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const QString read = box(1)->text();
  Type(1, QStringLiteral("101"));  // above 100
  rig().Messages().messages.clear();

  QTest::keyClick(box(1), Qt::Key_Tab);

  ASSERT_EQ(rig().Messages().messages.size(), 1u);
  EXPECT_EQ(rig().Messages().messages[0].title, kCannotEnter);
  EXPECT_TRUE(box(1)->hasFocus());
  EXPECT_EQ(box(1)->text(), QStringLiteral("101"));
  ExpectMarks({1});

  Type(1, read);
  QTest::keyClick(box(1), Qt::Key_Tab);
  EXPECT_FALSE(box(1)->hasFocus());
  ExpectMarks({});
}

// A figure no conversion can give leaves its box empty: that box compares
// against "", and a box no handshake has filled is never marked.
TEST_F(UnsavedMarksTest, AnEmptiedBoxComparesAgainstNothingAndAnUnreadBoxIsNeverMarked) {
  ASSERT_TRUE(rig().ok()) << rig().error();
  ASSERT_TRUE(rig().Load());
  box(4)->setText(QStringLiteral("120"));
  box(0)->setText(QStringLiteral("3"));
  ExpectMarks({});

  rig().Sim().SetWordRegister(1, kSpeedFactor, 32768);
  ASSERT_TRUE(rig().Open());
  ASSERT_TRUE(Activate(rig()));
  for (const int index : {4, 5, 17}) ASSERT_EQ(box(index)->text(), QString()) << index;
  ExpectMarks({});

  Type(4, QStringLiteral("1"));
  ExpectMarks({4});
  QTest::keyClick(box(4), Qt::Key_Backspace);
  ExpectMarks({});
}

// Closing the communication and changing the axis empty every box: nothing
// the old drive held is compared with what comes next.
TEST_F(UnsavedMarksTest, ClosingTheCommunicationOrChangingTheAxisDropsTheMarks) {
  struct Case {
    const char* name;
    void (*leave)(Form1&);
  };
  const Case cases[] = {
      {"close and open again",
       [](Form1& form) {
         QTest::mouseClick(form.ui.Command1, Qt::LeftButton);
         ASSERT_TRUE(WindowRig::WaitFor([&] { return !form.communicationOpen(); }));
         for (QLineEdit* box : form.Text2) {
           if (box) {
             EXPECT_TRUE(box->text().isEmpty());
           }
         }
         for (int i = 0; i < static_cast<int>(form.Text2.size()); ++i) {
           EXPECT_FALSE(form.unsavedMarks.marked(i)) << "Text2(" << i << ") when closed";
         }
         QTest::mouseClick(form.ui.Command1, Qt::LeftButton);
       }},
      {"another axis",
       [](Form1& form) { form.ui.Combo6->setCurrentIndex(form.ui.Combo6->findData(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(Connect());
    Type(2, QStringLiteral("800"));
    Type(6, QStringLiteral("9"));
    ExpectMarks({2, 6});

    c.leave(form());
    ASSERT_TRUE(rig().WaitCycleEnded());
    ASSERT_TRUE(rig().WaitFor([&] { return ui().Picture2->isEnabled(); }));

    ExpectMarks({});
    // The new handshake's figures are what the marks compare against now.
    Type(2, QStringLiteral("800"));
    ExpectMarks({2});
  }
}

// A save writes what the boxes hold, marked or not, and its read-back clears
// the marks: a written box shows what the drive now holds, a box the save
// left out shows the drive's own value again.
TEST_F(UnsavedMarksTest, ASaveSendsWhatTheMarkedBoxesHoldAndItsReadBackClearsTheMarks) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const struct {
    int box;
    const char* typed;
  } entries[] = {{14, "600"}, {2, "700"}, {0, "3.5"}, {4, "150"}, {17, "100"},
                 {5, "1.5"},  {6, "12"},  {21, "7"},  {9, "400"}};
  for (const auto& entry : entries) Type(entry.box, QString::fromUtf8(entry.typed));
  // Past the check, as a path around it would leave it: the save leaves it out.
  box(1)->setText(QStringLiteral("101"));
  ExpectMarks({0, 1, 2, 4, 5, 6, 9, 14, 17, 21});
  for (const auto& entry : entries) {
    EXPECT_EQ(box(entry.box)->text(), QString::fromUtf8(entry.typed)) << entry.box;
  }
  ASSERT_TRUE(Focus(box(9)));
  const std::size_t mark = rig().Sim().Log().size();
  rig().Messages().messages.clear();

  // While the drive stores the values the boxes are empty, and none is marked.
  std::optional<bool> markedAtStore;
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!markedAtStore && Count(rig(), mark, "CommandSaveParameters") > 0) {
      bool any = false;
      for (int i = 0; i < static_cast<int>(form().Text2.size()); ++i) any = any || Marked(i);
      markedAtStore = any;
    }
  });
  watch.start();
  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  ASSERT_TRUE(rig().WaitCycleEnded());
  watch.stop();

  // The same writes as a save of the same texts without marks.
  std::vector<std::string> orders = Orders(rig(), mark);
  const std::vector<std::string> expected = {
      "WriteControlWord 8",    "WriteInputBandwidth 600", "WriteReductionWait 700",
      "WriteDriveCurrent 350", "WriteRunSpeed 9600",      "WriteHomingSpeed 6400",
      "WriteStartSpeed 96",    "WriteSpeedFilter 12",     "WriteHomingFilter 7",
      "WritePulseLength 400",  "WriteSensorConfig 0",     "CommandSaveParameters"};
  ASSERT_GE(orders.size(), expected.size());
  orders.resize(expected.size());
  EXPECT_EQ(orders, expected);
  ASSERT_EQ(rig().Messages().messages.size(), 1u) << "the box left out is named";
  ASSERT_TRUE(markedAtStore.has_value());
  EXPECT_FALSE(*markedAtStore);

  ASSERT_TRUE(ui().Picture2->isEnabled());
  EXPECT_EQ(box(0)->text(), QStringLiteral("3.50"));
  EXPECT_EQ(box(4)->text(), QStringLiteral("150"));
  EXPECT_EQ(box(1)->text(), QStringLiteral("50")) << "the drive kept its own value";
  ExpectMarks({});
}

}  // namespace
