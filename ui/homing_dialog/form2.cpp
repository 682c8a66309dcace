#include "ui/homing_dialog/form2.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>
#include <optional>

#include "engine/drive_session.h"
#include "numeric/number_format.h"
#include "ui/window_services/homing_texts.h"
#include "ui/window_services/message_service.h"

namespace {

struct ModeChoice {
  QRadioButton* Ui::Form2::*option;
  std::int16_t mode;
};

const ModeChoice kModes[] = {
    {&Ui::Form2::Option1, engine::kHomeOnOrigin},
    {&Ui::Form2::Option2, engine::kHomeOnFarLimit},
    {&Ui::Form2::Option3, engine::kHomeOnNearLimit},
};

// Whole revolutions, 0 or more, within 32 bits. The key filter admits digits
// only, but a paste can bring in anything, so the text is checked in full.
std::optional<std::int32_t> ParseOffset(const QString& text) {
  const std::optional<double> value = numeric::ParseNumber(text.toStdString());
  if (!value || *value < 0 || std::trunc(*value) != *value) return std::nullopt;
  return numeric::RoundToInt32(*value);
}

}  // namespace

Form2::Form2(QWidget* owner, QLineEdit* hintLine)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      hint_line_(hintLine) {
  ui.setupUi(this);
  setFixedSize(size());
  // An input method would commit text past the key filter.
  ui.Text1->setAttribute(Qt::WA_InputMethodEnabled, false);
  ui.Text1->installEventFilter(this);
  connect(ui.Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  Form_Load();
}

void Form2::Form_Load() {
  const int axis = engine::Session().CurrentAxis.load();
  const std::int16_t mode = engine::Session().HomingModeByAxis[axis].load();
  for (const ModeChoice& choice : kModes)
    if (choice.mode == mode) (ui.*choice.option)->setChecked(true);
  ui.Text1->setText(QString::number(engine::Session().HomingOffsetByAxis[axis].load()));
}

void Form2::setVisible(bool visible) {
  // Centred on the owner's window wherever it stands when the dialog opens;
  // a position set here also keeps Qt from placing the dialog itself.
  // move() places the frame, whose size is not known before the first show:
  // it is taken to be as thick as the owner's.
  if (visible && parentWidget()) {
    const QWidget* owner = parentWidget()->window();
    QRect frame(QPoint(), size() + owner->frameGeometry().size() - owner->size());
    frame.moveCenter(owner->frameGeometry().center());
    move(frame.topLeft());
  }
  QDialog::setVisible(visible);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.Text1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys that type nothing (arrows, Home, End, Delete, Tab) keep their use;
    // of the keys that type something only the digits and backspace pass.
    const QString typed = key->text();
    const bool types = !typed.isEmpty() && key->key() != Qt::Key_Delete &&
                       key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab;
    const bool digit = typed.size() == 1 && typed[0] >= u'0' && typed[0] <= u'9';
    if (types && !digit && key->key() != Qt::Key_Backspace) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void Form2::Command1_Click() {
  const QString typed = ui.Text1->text();
  if (typed.isEmpty()) {
    Messages().Show(this, QStringLiteral("不能保存"),
                    QStringLiteral("归零后偏移值不能为空，请输入！"), MessageIcon::Error);
    return;
  }
  const std::optional<std::int32_t> offset = ParseOffset(typed);
  if (!offset) {
    Messages().Show(this, QStringLiteral("不能保存"),
                    QStringLiteral("偏移值输入格式不正确，请修改；"), MessageIcon::Error);
    return;
  }
  const int axis = engine::Session().CurrentAxis.load();
  engine::Session().HomingOffsetByAxis[axis] = *offset;
  for (const ModeChoice& choice : kModes) {
    if (!(ui.*choice.option)->isChecked()) continue;
    engine::Session().HomingModeByAxis[axis] = choice.mode;
    if (hint_line_)
      hint_line_->setText(QString::fromUtf8(HomingModeDescription(choice.mode)) + typed + QStringLiteral(" 圈；"));
  }
  accept();
}
