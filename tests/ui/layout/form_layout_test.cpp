// The main window's Designer form, checked as the window builds it: every
// control with its class, place, caption and start state, captions that name
// their boxes, the array naming, and every operator text drawn with glyphs of
// the window's font and fitting its control.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <string>
#include <vector>

#include "ui/main_window/lamp.h"
#include "ui_form1.h"

namespace {

// The glyph and fit tests are skipped when this family is absent, because both measure one
// particular font.
constexpr char kFamily[] = "WenQuanYi Micro Hei";

// UTF-8, like the literals in the tables, so captions compare as plain strings and failures print
// readable text.
std::string Str(const QString& s) {
  return s.toStdString();
}

// The form as the window builds it, shown on the offscreen screen so that
// every widget is polished (style sheets applied, fonts resolved).
struct Form {
  // setupUi creates the controls as children of the widget before it is shown. Each test builds a
  // Form of its own, so no state passes from one test to another.
  Form() {
    ui.setupUi(&widget);
    widget.show();
  }
  // Searches all levels below the window, so a control inside a frame is found by name alone. An
  // unknown name gives null, which the table tests turn into a fatal failure.
  QWidget* Find(const char* name) const { return widget.findChild<QWidget*>(QLatin1String(name)); }
  // The form's own controls; Qt's internal helpers are named qt_*.
  QList<QWidget*> Named() const {
    // Three kinds of widget are left out: those without a name, Qt's helpers, and those that are
    // windows of their own, such as a combo box's drop-down list. Those are no controls of the
    // form, and the checks on names, parents and overlaps would trip over them.
    QList<QWidget*> result;
    for (QWidget* w : widget.findChildren<QWidget*>()) {
      if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) &&
          !w->isWindow())
        result.append(w);
    }
    return result;
  }
  // Owns the controls; ui below holds plain pointers to them, which are valid only as long as this
  // widget lives.
  QWidget widget;
  Ui::Form1 ui;
};

// Bits that a table row combines with |. The tests compare each one both ways, so a control that
// is red, disabled or checked without its bit fails just like one that lacks a state its row asks
// for.
enum State : unsigned {
  kNone = 0,
  kDisabled = 1u << 0,  // disabled at start
  kChecked = 1u << 1,
  kDisplay = 1u << 2,  // read-only box on the button-face background
  kRed = 1u << 3,      // unit label
  kLarge = 1u << 4,    // 12-point unit label
  kNoMenu = 1u << 5,   // right clicks open no menu
};

// One row of expectations. Empty strings are compared too: an empty tip means that the control
// must have no tool tip. The accessible name is compared for line edits only.
struct Control {
  const char* name;
  const char* cls;
  const char* parent;
  // Label, button, check box, option, box: its text; frame: its title; list:
  // its items joined by '|'; lamp: its fill colour ("" for button face).
  const char* text;
  unsigned state;
  const char* tip;
  const char* accessible;  // text boxes: the caption a screen reader announces
};

// Each tip is shared by a jog button and a step button: this one by "<<" and "-", the other by
// ">>" and "+".
constexpr char kAway[] = "向远离马达方向移动";
constexpr char kToward[] = "向靠近马达方向移动";

// The table must match the form in both directions: each row needs its control, and each named
// control needs a row. A control added in Designer therefore needs a row here. Controls inside
// Picture1 and Picture2 do not carry kDisabled, since only the panels themselves are switched off.
const Control kControls[] = {
    // Connection: port, baud, open/close, lamp, axis, hint line.
    {"Label6", "QLabel", "Form1", "串口号：", kNone, "", ""},
    {"Combo1", "QComboBox", "Form1", "", kNone, "", ""},
    {"Label2", "QLabel", "Form1", "波特率：", kNone, "", ""},
    {"Combo2", "QComboBox", "Form1", "9600|19200|38400|57600|115200|250000", kNone, "", ""},
    {"Command1", "QPushButton", "Form1", "开启通信", kDisabled, "", ""},
    {"Command11", "QPushButton", "Form1", "趋势图", kDisabled, "", ""},
    {"Shape1", "Lamp", "Form1", "#e0e0e0", kNone, "", ""},
    {"Label1_19", "QLabel", "Form1", "当前轴：", kNone, "", ""},
    {"Combo6", "QComboBox", "Form1", "", kDisabled, "", ""},
    {"Picture1", "QWidget", "Form1", "", kDisabled, "", ""},
    {"Picture2", "QWidget", "Form1", "", kDisabled, "", ""},
    {"Text6_0", "QLineEdit", "Form1", "提示信息：", kDisplay, "", "提示信息："},
    {"Text6_1", "QLineEdit", "Form1", "", kDisplay, "", "提示信息："},
    // Motion panel: positions, lamps, commands.
    {"Text3Caption", "QLabel", "Picture1", "实时位置：", kNone, "", ""},
    {"Text3", "QLineEdit", "Picture1", "", kDisplay | kNoMenu, "", "实时位置："},
    {"Text4Caption", "QLabel", "Picture1", "目标位置：", kNone, "", ""},
    {"Text4", "QLineEdit", "Picture1", "", kDisplay, "", "目标位置："},
    {"Text1Caption", "QLabel", "Picture1", "位置偏差：", kNone, "", ""},
    {"Text1", "QLineEdit", "Picture1", "", kDisplay, "", "位置偏差："},
    {"Shape4", "Lamp", "Picture1", "", kNone, "", ""},
    {"Shape4Caption", "QLabel", "Picture1", "等待中", kNone, "", ""},
    {"Shape5", "Lamp", "Picture1", "", kNone, "", ""},
    {"Shape5Caption", "QLabel", "Picture1", "运动中", kNone, "", ""},
    {"Shape2", "Lamp", "Picture1", "", kNone, "", ""},
    {"Label1_41", "QLabel", "Picture1", "远马达端", kNone, "", ""},
    {"Shape6", "Lamp", "Picture1", "", kNone, "", ""},
    {"Label1_43", "QLabel", "Picture1", "原点", kNone, "", ""},
    {"Shape3", "Lamp", "Picture1", "", kNone, "", ""},
    {"Label1_42", "QLabel", "Picture1", "近马达端", kNone, "", ""},
    {"Command9", "QPushButton", "Picture1", "使能", kNone, "", ""},
    {"Command2", "QPushButton", "Picture1", "归零", kNone, "", ""},
    {"Command4", "QPushButton", "Picture1", "置零", kNone, "", ""},
    {"Command7", "QPushButton", "Picture1", "中断", kNone, "", ""},
    {"Command8", "QPushButton", "Picture1", "设定", kNone, "", ""},
    {"Frame1", "QGroupBox", "Picture1", "JOG移动", kNone, "", ""},
    {"Command5_0", "QPushButton", "Frame1", "<<", kNone, kAway, ""},
    {"Command5_1", "QPushButton", "Frame1", ">>", kNone, kToward, ""},
    {"Frame2", "QGroupBox", "Picture1", "MOVE移动", kNone, "", ""},
    {"Option1", "QRadioButton", "Frame2", "相对移动", kChecked, "", ""},
    {"Option2", "QRadioButton", "Frame2", "绝对移动", kNone, "", ""},
    {"Label1_27", "QLabel", "Frame2", "移动距离", kNone, "", ""},
    {"Text5", "QLineEdit", "Frame2", "", kNoMenu, "", "移动距离"},
    {"Combo5", "QComboBox", "Frame2", "脉冲|圈", kNone, "", ""},
    {"Command6_0", "QPushButton", "Frame2", "-", kNone, kAway, ""},
    {"Command6_1", "QPushButton", "Frame2", "+", kNone, kToward, ""},
    {"Command10", "QPushButton", "Frame2", "定位", kNone, "", ""},
    // Parameter panel: caption, boxes with their caption and unit labels.
    {"Label1_0", "QLabel", "Picture2", "驱动器参数：", kNone, "", ""},
    {"Label1_28", "QLabel", "Picture2", "CPU温度：", kNone, "", ""},
    {"Text2_16", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "CPU温度："},
    {"Label1_32", "QLabel", "Picture2", "℃", kRed, "", ""},
    {"Label1_44", "QLabel", "Picture2", "累计时间：", kNone, "", ""},
    {"Text2_20", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "累计时间："},
    {"Label1_45", "QLabel", "Picture2", "累计行程：", kNone, "", ""},
    {"Text2_15", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "累计行程："},
    {"Label1_46", "QLabel", "Picture2", "圈", kRed, "", ""},
    {"Label1_18", "QLabel", "Picture2", "输入带宽：", kNone, "", ""},
    {"Text2_14", "QLineEdit", "Picture2", "", kNoMenu, "", "输入带宽："},
    {"Label1_2", "QLabel", "Picture2", "驱动电流：", kNone, "", ""},
    {"Text2_0", "QLineEdit", "Picture2", "", kNoMenu, "", "驱动电流："},
    {"Label1_20", "QLabel", "Picture2", "A", kRed | kLarge, "", ""},
    {"Label1_4", "QLabel", "Picture2", "电流下降：", kNone, "", ""},
    {"Text2_1", "QLineEdit", "Picture2", "", kNoMenu, "", "电流下降："},
    {"Label1_21", "QLabel", "Picture2", "%", kRed | kLarge, "", ""},
    {"Label1_5", "QLabel", "Picture2", "下降等待：", kNone, "", ""},
    {"Text2_2", "QLineEdit", "Picture2", "", kNoMenu, "", "下降等待："},
    {"Label1_22", "QLabel", "Picture2", "ms", kRed | kLarge, "", ""},
    {"Label1_6", "QLabel", "Picture2", "实时电流：", kNone, "", ""},
    {"Text2_3", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "实时电流："},
    {"Label1_23", "QLabel", "Picture2", "A", kRed | kLarge, "", ""},
    {"Label1_7", "QLabel", "Picture2", "运行速度：", kNone, "", ""},
    {"Text2_4", "QLineEdit", "Picture2", "", kNoMenu, "", "运行速度："},
    {"Label1_24", "QLabel", "Picture2", "rpm", kRed | kLarge, "", ""},
    {"Label1_1", "QLabel", "Picture2", "归零速度：", kNone, "", ""},
    {"Text2_17", "QLineEdit", "Picture2", "", kNoMenu, "", "归零速度："},
    {"Label1_17", "QLabel", "Picture2", "rpm", kRed | kLarge, "", ""},
    {"Label1_8", "QLabel", "Picture2", "启动速度：", kNone, "", ""},
    {"Text2_5", "QLineEdit", "Picture2", "", kNoMenu, "", "启动速度："},
    {"Label1_25", "QLabel", "Picture2", "rpm", kRed | kLarge, "", ""},
    {"Label1_9", "QLabel", "Picture2", "实时速度：", kNone, "", ""},
    {"Text2_7", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "实时速度："},
    {"Label1_26", "QLabel", "Picture2", "rpm", kRed | kLarge, "", ""},
    {"Label1_10", "QLabel", "Picture2", "速度滤波：", kNone, "", ""},
    {"Text2_6", "QLineEdit", "Picture2", "", kNoMenu, "", "速度滤波："},
    {"Label1_29", "QLabel", "Picture2", "归零滤波：", kNone, "", ""},
    {"Text2_21", "QLineEdit", "Picture2", "", kNoMenu, "", "归零滤波："},
    {"Label1_11", "QLabel", "Picture2", "圈细分数：", kNone, "", ""},
    {"Text2_8", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "圈细分数："},
    {"Label1_12", "QLabel", "Picture2", "脉冲长度：", kNone, "", ""},
    {"Text2_9", "QLineEdit", "Picture2", "", kNoMenu, "", "脉冲长度："},
    {"Label1_13", "QLabel", "Picture2", "圈脉冲数：", kNone, "", ""},
    {"Text2_10", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "圈脉冲数："},
    {"Label1_14", "QLabel", "Picture2", "位差报警：", kNone, "", ""},
    {"Text2_11", "QLineEdit", "Picture2", "", kNoMenu, "", "位差报警："},
    {"Label1_33", "QLabel", "Picture2", "(禁)", kRed, "", ""},
    {"Label1_15", "QLabel", "Picture2", "到位位差：", kNone, "", ""},
    {"Text2_12", "QLineEdit", "Picture2", "", kNoMenu, "", "到位位差："},
    {"Label1_34", "QLabel", "Picture2", "(禁)", kRed, "", ""},
    {"Label1_16", "QLabel", "Picture2", "到位时差：", kNone, "", ""},
    {"Text2_13", "QLineEdit", "Picture2", "", kNoMenu, "", "到位时差："},
    {"Label1_35", "QLabel", "Picture2", "(禁)", kRed, "", ""},
    {"Label1_30", "QLabel", "Picture2", "端口状态：", kNone, "", ""},
    {"Text2_18", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "端口状态："},
    {"Label1_36", "QLabel", "Picture2", "错误信息：", kNone, "", ""},
    {"Text2_19", "QLineEdit", "Picture2", "", kDisplay | kNoMenu, "", "错误信息："},
    {"Check1", "QCheckBox", "Picture2", "电机换向", kNone, "", ""},
    {"Check2", "QCheckBox", "Picture2", "初始脱机", kNone, "", ""},
    {"Check3", "QCheckBox", "Picture2", "APP换向", kNone, "", ""},
    {"Label1_55", "QLabel", "Picture2", "原点信号：", kNone, "", ""},
    {"Combo3", "QComboBox", "Picture2", "常开|常闭", kNone, "", ""},
    {"Label1_56", "QLabel", "Picture2", "极限信号：", kNone, "", ""},
    {"Combo7", "QComboBox", "Picture2", "常开|常闭", kNone, "", ""},
    {"Command3", "QPushButton", "Picture2", "保存修改", kNone, "", ""},
};

// An empty list joins to an empty string, which is why Combo1 and Combo6 have no text in the table
// although they are combo boxes.
QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// What the control shows, in the table's terms.
QString Shown(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* frame = qobject_cast<const QGroupBox*>(w)) return frame->title();
  if (auto* box = qobject_cast<const QLineEdit*>(w)) return box->text();
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return Items(combo).join(QLatin1Char('|'));
  if (auto* lamp = qobject_cast<const Lamp*>(w)) {
    // The face colour is taken from the running palette and not written down, so an unlit lamp
    // reads as "" under any colour scheme. Any other fill comes back as QColor::name() writes it,
    // in lower case like "#e0e0e0".
    const QColor face = QApplication::palette().color(QPalette::Button);
    return lamp->fillColour() == face ? QString() : lamp->fillColour().name();
  }
  // Plain widgets such as the two panels show no text of their own and match the empty text in
  // their rows.
  return {};
}

TEST(Form1Layout, WindowIsFixedAndNamesNoFontFamily) {
  Form form;
  EXPECT_EQ(Str(form.widget.objectName()), "Form1");
  EXPECT_EQ(Str(form.widget.windowTitle()), "驱动器参数设定(V24.04)");
  EXPECT_EQ(form.widget.size(), QSize(681, 561));
  // Minimum, maximum and current size must agree, otherwise the window could be resized while its
  // controls stay at fixed places.
  EXPECT_EQ(form.widget.minimumSize(), QSize(681, 561));
  EXPECT_EQ(form.widget.maximumSize(), QSize(681, 561));
  EXPECT_EQ(form.widget.font().pointSize(), 9);
  // The family is chosen at start-up from what is installed; one written into
  // the form would override that choice on every machine.
  for (QWidget* w : form.Named()) {
    // The resolve mask records which font attributes were set on the widget or handed down from a
    // parent, as opposed to coming from the application font. A set point size is allowed; only
    // the two family bits must be clear.
    const auto mask = w->font().resolveMask();
    EXPECT_EQ(mask & (QFont::FamilyResolved | QFont::FamiliesResolved), 0u)
        << Str(w->objectName()) << " names a font family";
  }
}

TEST(Form1Layout, EveryControlWithItsClassParentCaptionAndStartState) {
  Form form;
  // Reference for the colour checks: backgrounds and normal ink are compared with what the
  // application uses, not with fixed values.
  const QPalette app = QApplication::palette();
  QSet<QString> listed;
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.name);
    // Collected while the rows are checked, then used after the loop to find controls that have no
    // row.
    listed.insert(QLatin1String(c.name));
    QWidget* w = form.Find(c.name);
    // Fatal, because everything below works through this pointer.
    ASSERT_NE(w, nullptr);
    // className() names the most derived class with a Q_OBJECT macro, so a Lamp replaced by a
    // plain QWidget is caught. STREQ compares the characters, not the pointers.
    EXPECT_STREQ(w->metaObject()->className(), c.cls);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(Str(w->parentWidget()->objectName()), c.parent);
    EXPECT_EQ(Str(Shown(w)), c.text);
    EXPECT_EQ(Str(w->toolTip()), c.tip);
    // Disabled by itself, not merely inside a disabled panel.
    EXPECT_EQ(w->testAttribute(Qt::WA_ForceDisabled), (c.state & kDisabled) != 0);
    // Compared as two truth values, so a box that lost its NoContextMenu policy and one that
    // gained it by mistake both fail.
    EXPECT_EQ(w->contextMenuPolicy() == Qt::NoContextMenu, (c.state & kNoMenu) != 0);

    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // A push button that cannot be checked reports false, so rows without kChecked hold for it
      // too.
      EXPECT_EQ(button->isChecked(), (c.state & kChecked) != 0);
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      EXPECT_FALSE(combo->isEditable());
      // Qt selects the first item when items are added to an empty combo box, so a filled list
      // such as Combo2 needs its index set back to -1 in the form.
      EXPECT_EQ(combo->currentIndex(), -1) << "a list starts with nothing chosen";
    }
    if (auto* box = qobject_cast<QLineEdit*>(w)) {
      // One flag drives two checks: a read-only box must also have the button-face background, and
      // an editable one the normal base colour, so the operator can tell them apart by sight.
      const bool display = (c.state & kDisplay) != 0;
      EXPECT_EQ(box->isReadOnly(), display);
      // Compared in the active group: the panels are disabled at start.
      EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::Base),
                app.color(QPalette::Active, display ? QPalette::Button : QPalette::Base));
      EXPECT_EQ(Str(box->accessibleName()), c.accessible);
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QColor ink = label->palette().color(QPalette::Active, QPalette::WindowText);
      EXPECT_EQ(ink, (c.state & kRed) ? QColor(255, 0, 0)
                                      : app.color(QPalette::Active, QPalette::WindowText));
      // Two sizes only: 12 points for the large unit labels and 9, the window's own size, for the
      // rest.
      EXPECT_EQ(label->font().pointSize(), (c.state & kLarge) ? 12 : 9);
    }
  }
  // Nothing on the form that the table does not know.
  for (QWidget* w : form.Named())
    EXPECT_TRUE(listed.contains(w->objectName())) << "unexpected control " << Str(w->objectName());
}

// Places in twips (15 to a pixel); -1 where only the place is fixed.
struct Place {
  // Left and top count from the parent's corner, as QWidget::x() and y() do, so rows for the
  // parameter panel are relative to Picture2.
  const char* name;
  int left, top, width, height;
};

// All the numbers are multiples of 15, so the division in the test leaves no remainder. The hint
// line, for example, has its top at 8115 / 15 = 541 and is 300 / 15 = 20 high, which ends exactly
// at the window's height of 561.
const Place kPlaces[] = {
    {"Label6", 240, 300, -1, -1},
    {"Combo1", 960, 240, 1095, 300},
    {"Label2", 240, 660, -1, -1},
    {"Combo2", 960, 600, 1095, 300},
    {"Command1", 240, 960, 1815, 495},
    {"Command11", 240, 1650, 1815, 495},
    {"Shape1", 2280, 240, 615, 615},
    {"Label1_19", 240, 2310, -1, -1},
    {"Combo6", 1080, 2280, 1215, 300},
    {"Picture1", 4320, 120, 5535, 3135},
    {"Picture2", 240, 3300, 9915, 4695},
    {"Text6_0", 0, 8115, 975, 300},
    {"Text6_1", 960, 8115, 9255, 300},
    // Within the parameter panel. The first column sits 60 twips further
    // right than 840, so that its five-character captions fit before it.
    {"Text2_14", 900, 915, -1, -1},
    {"Text2_0", 900, 1395, -1, -1},
    {"Text2_1", 3360, 1395, -1, -1},
    {"Text2_2", 5880, 1395, -1, -1},
    {"Text2_3", 8400, 1395, -1, -1},
    {"Text2_4", 900, 1920, -1, -1},
    {"Text2_17", 3360, 1920, -1, -1},
    {"Text2_5", 5880, 1920, -1, -1},
    {"Text2_7", 8400, 1920, -1, -1},
    {"Text2_6", 900, 2400, -1, -1},
    {"Text2_21", 3360, 2400, -1, -1},
    {"Text2_8", 900, 2880, -1, -1},
    {"Text2_9", 3360, 2880, -1, -1},
    {"Text2_10", 5880, 2880, -1, -1},
    {"Text2_11", 900, 3360, -1, -1},
    {"Text2_12", 3360, 3360, -1, -1},
    {"Text2_13", 5880, 3360, -1, -1},
    {"Text2_16", 8400, 90, -1, -1},
    {"Text2_20", 8400, 450, -1, -1},
    {"Text2_15", 8400, 810, -1, -1},
    {"Text2_18", 900, 3960, -1, -1},
    {"Text2_19", 900, 4380, -1, -1},
};

TEST(Form1Layout, ControlsSitAtTheirPlaces) {
  Form form;
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    QWidget* w = form.Find(p.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x(), p.left / 15);
    EXPECT_EQ(w->y(), p.top / 15);
    // With -1 the size is left to the form; the overlap and fit tests still limit it.
    if (p.width >= 0) {
      EXPECT_EQ(w->width(), p.width / 15);
    }
    if (p.height >= 0) {
      EXPECT_EQ(w->height(), p.height / 15);
    }
  }
}

TEST(Form1Layout, ControlsStayInsideTheirParentAndDoNotOverlap) {
  Form form;
  // Pairs that share a place by design: "定位" takes the place of "-" and
  // "+" (one or the other is shown), and the hint line's caption meets the
  // hint line by one pixel.
  const QSet<QString> sharing = {QStringLiteral("Command10|Command6_0"),
                                 QStringLiteral("Command10|Command6_1"),
                                 QStringLiteral("Text6_0|Text6_1")};
  // Taken once for both loops. The hint line's shared pixel comes from its places: the caption is
  // 975 / 15 = 65 wide from 0 and so covers columns 0 to 64, while the line itself starts at 960 /
  // 15 = 64.
  const QList<QWidget*> named = form.Named();
  for (QWidget* w : named) {
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
        << Str(w->objectName()) << " reaches outside " << Str(w->parentWidget()->objectName());
    for (QWidget* other : named) {
      // Geometry is given in the parent's coordinates, so only siblings can be compared. A frame
      // and the controls inside it have different parents and drop out here.
      if (other == w || other->parentWidget() != w->parentWidget()) continue;
      const QString a = w->objectName(), b = other->objectName();
      // Each pair turns up twice in the two loops, and only the turn with the smaller name first
      // is checked. Entries in the sharing set must be written in that order as well: "Command10"
      // comes before "Command6_0" because '1' sorts before '6'.
      if (a > b || sharing.contains(a + QLatin1Char('|') + b)) continue;
      EXPECT_FALSE(w->geometry().intersects(other->geometry())) << Str(a) << " overlaps " << Str(b);
    }
  }
}

TEST(Form1Layout, EachTextBoxIsNamedByItsCaption) {
  Form form;
  // A caption label names its box through its buddy; the hint line's caption
  // is itself a box.
  QHash<const QWidget*, QString> caption;
  // A label without a buddy, such as a unit label, names no box and is passed over.
  for (QLabel* label : form.widget.findChildren<QLabel*>())
    if (label->buddy()) caption.insert(label->buddy(), label->text());
  // Both hint line boxes go by the caption box's text, so the caption box also names itself.
  caption.insert(form.ui.Text6_1, form.ui.Text6_0->text());
  caption.insert(form.ui.Text6_0, form.ui.Text6_0->text());
  for (QLineEdit* box : form.widget.findChildren<QLineEdit*>()) {
    if (box->objectName().startsWith(QLatin1String("qt_"))) continue;
    SCOPED_TRACE(Str(box->objectName()));
    // Fatal, because value() returns an empty string for a box it does not know, and that would
    // match an empty accessible name.
    ASSERT_TRUE(caption.contains(box)) << "no caption label";
    EXPECT_EQ(Str(box->accessibleName()), Str(caption.value(box)));
  }
}

TEST(Form1Layout, ObjectNamesFollowTheArrayConvention) {
  Form form;
  // Control arrays carry their index as a suffix; nothing else does.
  const QSet<QString> arrays = {QStringLiteral("Text2"), QStringLiteral("Label1"),
                                QStringLiteral("Text6"), QStringLiteral("Command5"),
                                QStringLiteral("Command6")};
  // The first group is the base name with its number, the second the array index. "Text2_14" gives
  // "Text2" and "14"; "Text3Caption" gives "Text3" and no index; "Command11" is a base name as a
  // whole, so it is no member of an array.
  const QRegularExpression shape(QStringLiteral("^([A-Z][A-Za-z]*\\d+)(?:_(\\d+)|Caption)?$"));
  QSet<QString> names;
  for (QWidget* w : form.Named()) {
    const QString name = w->objectName();
    names.insert(name);
    const auto m = shape.match(name);
    // Fatal, because without a match the captured groups below would be empty.
    ASSERT_TRUE(m.hasMatch()) << Str(name);
    // Works in both directions: a member of an array without its index fails, and so does a
    // control outside the five arrays that carries one.
    EXPECT_EQ(arrays.contains(m.captured(1)), !m.captured(2).isEmpty()) << Str(name);
  }
  struct Array {
    const char* base;
    std::vector<int> indices;
  };
  // The indices of Label1 have gaps, for example at 3, 31 and 37 to 40, so they are listed one by
  // one. Only presence is checked here; a surplus index shows up in the control table test as an
  // unexpected control.
  const Array members[] = {
      {"Text2", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {"Label1",
       {0,  1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
        23, 24, 25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 55, 56}},
      {"Text6", {0, 1}},
      {"Command5", {0, 1}},
      {"Command6", {0, 1}},
  };
  for (const Array& a : members)
    for (int i : a.indices)
      EXPECT_TRUE(names.contains(QStringLiteral("%1_%2").arg(QLatin1String(a.base)).arg(i)))
          << a.base << "_" << i << " is missing";
}

// Texts the window's code puts into the form's controls later; they must
// render and fit as well as the form's own.
struct LaterText {
  // The control is given by object name and looked up when the texts are gathered.
  const char* control;
  const char* text;
};

// Several rows are extremes: -2147483648 is the smallest 32-bit signed number, and 49710 days
// 06:28:15 is 4294967295 seconds, the largest 32-bit unsigned count. A control may have more than
// one row, as Text2_19 does, and each text is measured by itself. Add a row when the window's code
// starts to set a new text that is wider or uses new characters.
const LaterText kLaterTexts[] = {
    {"Command1", "关闭通信"},
    {"Command9", "脱机"},
    {"Label1_27", "定位位置"},
    {"Combo1", "COM32"},
    {"Combo6", "轴6"},
    {"Text3", "-2147483648"},
    {"Text4", "-2147483648"},
    {"Text1", "-2147483648"},
    {"Text2_14", "12,800"},
    {"Text2_0", "3.50"},
    {"Text2_3", "2.35"},
    {"Text2_4", "4687.5"},
    {"Text2_7", "4687.500"},
    {"Text2_8", "200"},
    {"Text2_10", "61,440,000"},
    {"Text2_11", "409600"},
    {"Text2_16", "125"},
    {"Text2_20", "49710天06:28:15"},
    {"Text2_15", "12,345,678"},
    {"Text2_18", "Step=0  Dir=0  Free=0  Zero=0  Ready=0  INP=0  BRK=0  "},
    {"Text2_19", "驱动器内部固件看门狗溢出"},
    {"Text2_19", "错误码：65535"},
    {"Text6_1",
     "当前轴：轴 6 ；归零方式：找远马达端极限(Limit Sensor)；归零后偏移值：向后移动 2147483647 "
     "圈；"},
};

// Every operator text of a control, with the control that shows it.
struct OperatorText {
  // Borrowed from the Form, so a list of these must not outlive it.
  QWidget* control;
  QString text;
  bool drawn_in_control;  // false for tool tips and the title: the desktop draws those
};

std::vector<OperatorText> OperatorTexts(Form& form) {
  std::vector<OperatorText> texts;
  // Empty texts are dropped here, so callers can pass in whatever a control has. An empty box or a
  // missing tool tip adds no entry.
  auto add = [&](QWidget* w, const QString& t, bool drawn = true) {
    if (!t.isEmpty()) texts.push_back({w, t, drawn});
  };
  add(&form.widget, form.widget.windowTitle(), false);
  for (QWidget* w : form.Named()) {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Items are added singly and not through Shown, because the '|' that joins them there is
      // never drawn.
      for (const QString& item : Items(combo)) add(w, item);
    } else if (!qobject_cast<Lamp*>(w)) {
      // Lamps do not get here: what Shown returns for them is a colour name, not something the
      // operator reads.
      add(w, Shown(w));
    }
    add(w, w->toolTip(), false);
  }
  // These come on top of the start texts, so a button such as Command1 is checked with both of its
  // captions.
  for (const LaterText& later : kLaterTexts)
    add(form.Find(later.control), QString::fromUtf8(later.text));
  return texts;
}

bool WindowFontPresent(const QWidget& w) {
  // Asks for the font actually resolved, since Qt quietly substitutes another family when the
  // requested one is absent.
  return QFontInfo(w.font()).family() == QLatin1String(kFamily);
}

TEST(Form1Layout, EveryTextRendersWithGlyphsOfTheWindowFont) {
  Form form;
  if (!WindowFontPresent(form.widget)) GTEST_SKIP() << kFamily << " is not installed";
  for (const OperatorText& s : OperatorTexts(form)) {
    // Null when a row of kLaterTexts names a control that the form does not have.
    ASSERT_NE(s.control, nullptr);
    // The font file itself, without the fallbacks that would hide a gap.
    const QRawFont raw = QRawFont::fromFont(s.control->font());
    // Checked per control, since each has its own font and one could resolve to another family
    // than the window does.
    ASSERT_EQ(Str(raw.familyName()), kFamily) << Str(s.control->objectName());
    const QFontMetrics metrics(s.control->font());
    // Goes by whole code points, so a character stored as two UTF-16 units would be looked up once
    // and not as two meaningless halves.
    for (char32_t cp : s.text.toUcs4()) {
      // Both the font file and the metrics of the control's font must know the character; either
      // one saying no is reported with its code point in hexadecimal.
      EXPECT_TRUE(raw.supportsCharacter(cp) && metrics.inFontUcs4(cp))
          << Str(s.control->objectName()) << ": no glyph for U+" << std::hex << unsigned(cp)
          << " in \"" << Str(s.text) << "\"";
    }
  }
}

// The width a control gives its text, and its height.
QSize TextRoom(QWidget* w) {
  // Asks the widget's own style for the area, so frames, arrows and indicators are taken off just
  // as they are when the control is drawn.
  QStyle* style = w->style();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // QLabel uses an indent of -1 to mean "work it out"; qMax turns that into 0, so a negative
    // value cannot widen the room.
    const int inset = label->margin() + qMax(label->indent(), 0);
    return label->contentsRect().adjusted(inset, 0, -inset, 0).size();
  }
  if (auto* box = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame opt;
    opt.initFrom(box);
    opt.rect = box->rect();
    // A box without a frame has no border to take off, so the style's frame width counts only when
    // hasFrame() is true.
    opt.lineWidth =
        box->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, box) : 0;
    // Margins set on the box itself are not part of the style's rectangle and have to be
    // subtracted separately.
    const QMargins m = box->textMargins();
    // QLineEdit keeps 2 pixels free on each side of its text.
    return style->subElementRect(QStyle::SE_LineEditContents, &opt, box)
        .adjusted(m.left() + 2, m.top(), -m.right() - 2, -m.bottom())
        .size();
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // Filled by hand because initStyleOption is protected in QComboBox. The edit field the style
    // returns leaves out the drop-down arrow.
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.rect = combo->rect();
    opt.editable = false;
    opt.subControls = QStyle::SC_All;
    // The label is drawn one pixel in from each side of the edit field.
    return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
        .adjusted(1, 0, -1, 0)
        .size();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.rect = button->rect();
    opt.text = button->text();
    // The contents of a check box or radio button begin after the indicator. Push buttons are the
    // remaining case and lose only their border.
    const auto element = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                         : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                          : QStyle::SE_PushButtonContents;
    return style->subElementRect(element, &opt, button).size();
  }
  if (auto* frame = qobject_cast<QGroupBox*>(w)) {
    // The style works out the title's rectangle from the text, font metrics and alignment in this
    // option, so it grows with the title. A title too long for the frame then sticks out and gives
    // the default QSize of -1 by -1, which no text fits.
    QStyleOptionGroupBox opt;
    opt.initFrom(frame);
    opt.rect = frame->rect();
    opt.text = frame->title();
    opt.textAlignment = frame->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect label =
        style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, frame);
    // The title's box is sized to its text; what matters is that it stays inside the frame.
    return frame->rect().contains(label) ? label.size() : QSize();
  }
  // A widget of any other kind gets an invalid size, so a text assigned to it fails the width
  // check instead of passing unnoticed.
  return {};
}

TEST(Form1Layout, EveryTextFitsItsControl) {
  Form form;
  if (!WindowFontPresent(form.widget)) GTEST_SKIP() << kFamily << " is not installed";
  for (const OperatorText& s : OperatorTexts(form)) {
    // Only texts painted inside the control compete for its room.
    if (!s.drawn_in_control) continue;
    // Each text is measured in its control's own font, which matters for the 12-point unit labels.
    const QFontMetrics metrics(s.control->font());
    const QSize room = TextRoom(s.control);
    // The room comes from the control as it stands at start, while the text may be one that is set
    // later. "关闭通信", for instance, is measured against the button that now shows "开启通信".
    EXPECT_LE(metrics.horizontalAdvance(s.text), room.width())
        << Str(s.control->objectName()) << ": \"" << Str(s.text) << "\"";
    // One line's height is enough here, as the texts are measured as single lines.
    EXPECT_LE(metrics.height(), room.height()) << Str(s.control->objectName());
  }
}

}  // namespace
