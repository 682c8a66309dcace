#include "ui/main_window/parameter_panel.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "engine/drive_save.h"
#include "engine/drive_session.h"
#include "protocol/drive_bits.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/focus_validation.h"
#include "ui/main_window/form_controls.h"
#include "ui/main_window/parameter_boxes.h"
#include "ui/window_services/message_service.h"

namespace {

using engine::SavedWord;

constexpr int kListClosed = 1;  // "常闭"

constexpr int kBoxCount = 22;

// The message after a save that left boxes out, followed by their captions.
constexpr const char* kSkippedBoxes = "下列参数为空、不是有效数值或超出允许范围，未写入驱动器：";

// What an open communication lets the operator type into a box: the boxes of
// polled figures take nothing.
parameters::KeyGroup GroupOf(int box) {
  const std::optional<engine::ParameterId> id = ParameterAt(box);
  return id ? engine::ParameterOf(*id).keys : parameters::KeyGroup::kReadOnly;
}

// Keys that change a box's text without typing a character.
bool EditsWithoutCharacter(const QKeyEvent& key) {
  for (const auto sequence :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
        QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine}) {
    if (key.matches(sequence)) return true;
  }
  return false;
}

class Flag {
 public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
};

QString CaptionWithoutColon(const QLabel* label) {
  QString caption = label ? label->text() : QString();
  caption.remove(QChar(0xFF1A));  // "："
  caption.remove(QLatin1Char(':'));
  return caption.trimmed();
}

}  // namespace

ParameterPanel::ParameterPanel(ConnectionCycle& cycle, FormControls& form, FocusValidator& validator)
    : QObject(form.owner()), cycle_(cycle), form_(form), validator_(validator) {
  for (int i = 0; i < kBoxCount; ++i) {
    QLineEdit* box = form_.Text2[i];
    if (!box) continue;
    // No menu on a right or middle click; left clicks and keys work as usual.
    box->setContextMenuPolicy(Qt::NoContextMenu);
    // Text only enters through the key filter: no drops.
    box->setAcceptDrops(false);
    box->installEventFilter(this);
    if (const std::optional<engine::ParameterId> id = ParameterAt(i);
        id && parameters::IsChecked(*id)) {
      validator_.Guard(box, [this, id = *id] { return CheckBox(id); });
    }
  }
  connect(form_.ui.Command3, &QPushButton::clicked, this, &ParameterPanel::SaveParameters);
}

int ParameterPanel::BoxIndex(QObject* watched) const {
  for (int i = 0; i < kBoxCount; ++i) {
    if (form_.Text2[i] && form_.Text2[i] == watched) return i;
  }
  return -1;
}

bool ParameterPanel::KeepKey(int box, const QKeyEvent& key) const {
  const parameters::KeyGroup group = GroupOf(box);
  const bool editable = form_.communicationOpen() && group != parameters::KeyGroup::kReadOnly;
  if (EditsWithoutCharacter(key)) return false;
  if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) {
    const Qt::KeyboardModifiers word = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return editable && !(key.modifiers() & word);
  }
  const QString text = key.text();
  if (text.isEmpty() || !text.at(0).isPrint()) {
    return true;  // moving the caret, selecting, copying, Tab: the text stays
  }
  return text.size() == 1 && parameters::AcceptsCharacter(group, form_.communicationOpen(), text.at(0));
}

bool ParameterPanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::InputMethod &&
      type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  const int box = BoxIndex(watched);
  if (box < 0) return false;

  if (type == QEvent::KeyPress) return !KeepKey(box, *static_cast<QKeyEvent*>(event));
  if (type == QEvent::InputMethod) {
    const QString commit = static_cast<QInputMethodEvent*>(event)->commitString();
    for (const QChar character : commit) {
      if (!parameters::AcceptsCharacter(GroupOf(box), form_.communicationOpen(), character)) {
        return true;
      }
    }
    return false;
  }
  // A middle click would paste the selection past the key filter.
  return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
}

parameters::DriveFigures ParameterPanel::Figures() const {
  return {engine::Session().DriveCurrentMax.load(), engine::Session().DriveCurrentMin.load(),
          engine::Session().SpeedFactor.load(),
          form_.Text2[BoxOf(engine::ParameterId::kPulsesPerRev).box]->text()};
}

bool ParameterPanel::CheckBox(engine::ParameterId id) {
  const int box = BoxOf(id).box;
  // A box that still shows what the handshake read is the drive's own value,
  // not an edit: the operator who only clicked into it must be able to leave,
  // even when the drive was set up outside the tool's limits (a pulses per
  // revolution the speed limits do not know, a start speed above them). The
  // save writes such a box back as read for the same reason.
  if (form_.unsavedMarks.showsRead(box)) return true;
  const parameters::Verdict verdict = parameters::Check(id, form_.Text2[box]->text(), Figures());
  if (!verdict.accepted && !verdict.message.isEmpty()) {
    Messages().Show(form_.owner(), QStringLiteral("不能输入"), verdict.message, MessageIcon::Error);
  }
  return verdict.accepted;
}

std::vector<engine::SaveWrite> ParameterPanel::CollectWrites(QStringList& skipped) const {
  const Ui::Form1& ui = form_.ui;
  const parameters::DriveFigures figures = Figures();
  // "Motor free at power-up" (Check2), "motor direction reversed" (Check1),
  // "application direction reversed" (Check3).
  const std::int32_t control = protocol::ControlWordToWrite(
      {ui.Check2->isChecked(), ui.Check1->isChecked(), ui.Check3->isChecked()});
  std::vector<engine::SaveWrite> writes;
  writes.push_back({SavedWord::kControlWord, static_cast<double>(control)});
  // The parameters a save writes come first in the table, in the save's order.
  for (const engine::Parameter& parameter : engine::Parameters()) {
    if (!parameter.writeWord && !parameter.writeLong) continue;
    const ParameterBox& place = BoxOf(parameter.id);
    // An edited box is written only when its own range check takes its text,
    // however the focus left it, and the text gives a value the drive can
    // take: the drive never receives a figure the check refuses. A box that
    // still shows the drive's own value is no edit: a drive set up outside
    // the tool's limits (pulses per revolution the checks do not know, a
    // start speed above their limit) gets its value back as it was read, and
    // the operator is not told on every save about figures never touched.
    // Such a box that shows nothing, or nothing the drive can take, is left
    // out quietly: the drive keeps what it holds.
    const QString text = form_.Text2[place.box]->text();
    const bool drivesOwn = form_.unsavedMarks.showsRead(place.box);
    const std::optional<double> value =
        drivesOwn || parameters::Check(parameter.id, text, figures).accepted
            ? parameters::SaveValue(parameter.id, text, figures)
            : std::nullopt;
    if (!value) {
      if (!drivesOwn)
        skipped << CaptionWithoutColon(place.caption >= 0 ? form_.Label1[place.caption] : nullptr);
      continue;
    }
    writes.push_back({parameter.id, *value});
  }
  // The lists are shown only for a drive that keeps a sensor polarity.
  if (ui.Combo3->isVisibleTo(form_.owner()) && ui.Combo7->isVisibleTo(form_.owner())) {
    const double polarity = protocol::PolarityWord(ui.Combo3->currentIndex() == kListClosed,
                                                   ui.Combo7->currentIndex() == kListClosed);
    writes.push_back({SavedWord::kSensorConfig, polarity});
  }
  return writes;
}

void ParameterPanel::SaveParameters() {
  // A second click while a save waits would interleave two saves' writes; a
  // click during another connection cycle would start a second handshake.
  if (saving_ || cycle_.closing() || cycle_.cycleControlsLocked()) return;
  const Flag saving(saving_);
  Ui::Form1& ui = form_.ui;
  QStringList skipped;  // the captions of the boxes the save leaves out
  std::optional<engine::DriveSave> save;
  // The cycle holds the lock throughout: neither an axis change nor closing
  // the communication may run between the writes.
  cycle_.Run(
      [&] {
        form_.SetMotionPanel(FormControls::MotionPanelState::kStopOnlyIfMoving);
        ui.Picture2->setEnabled(false);
        cycle_.SetCycleControlEnabled(ui.Command1, false);
        form_.ShowSensorControls(false);
        form_.ClearPolledDisplay();

        // The boxes are read now that the panel is disabled, not at the click:
        // an edit made while the save waited for the motion and the threads is
        // written, not silently lost.
        // No thread runs now, so the writes need no bus lock. Each waits
        // between its tries, and the window may close meanwhile: then nothing
        // more is sent. A write that failed for good is left for the
        // read-back to show: the box then shows what the drive kept.
        save.emplace(CollectWrites(skipped), [this] { return cycle_.closing(); });
        return save->Write();
      },
      [&] {
        std::function<void()> tellSkipped;
        if (!skipped.isEmpty()) {
          tellSkipped = [&] {
            Messages().Show(form_.owner(), QStringLiteral("提示信息"),
                            QString::fromUtf8(kSkippedBoxes) + QStringLiteral("\r\n") +
                                skipped.join(QStringLiteral("、")),
                            MessageIcon::Information);
          };
        }
        return save->Store(tellSkipped);
      });
}
