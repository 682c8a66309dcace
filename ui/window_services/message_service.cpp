/*
 * Routes messages through one replaceable service, which callers reach by Messages(). The default
 * builds a QMessageBox on the stack and blocks in exec() until it is closed.
 */
#include "ui/window_services/message_service.h"

#include <QMessageBox>
#include <QStringList>
#include <cstdlib>

namespace {

class BoxMessageService final : public MessageService {
 public:
  void Show(QWidget* owner, const QString& title, const QString& text, MessageIcon icon) override {
    QMessageBox box(owner);
    FillMessageBox(box, title, text, icon);
    box.exec();
  }

  // Unlike std::exit, std::_Exit also skips handlers registered with atexit.
  void EndProcess(int code) override { std::_Exit(code); }
};

BoxMessageService box_service;
MessageService* current = &box_service;

}  // namespace

void FillMessageBox(QMessageBox& box, const QString& title, const QString& text, MessageIcon icon) {
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(icon == MessageIcon::Error         ? QMessageBox::Critical
              : icon == MessageIcon::Information ? QMessageBox::Information
                                                 : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
}

MessageService& Messages() { return *current; }

// The service is not owned, so it must outlive its use here. Null selects box_service, which keeps
// the dereference in Messages() valid.
void SetMessageService(MessageService* service) { current = service ? service : &box_service; }

QString JoinLines(std::initializer_list<const char*> lines) {
  QStringList parts;
  for (const char* line : lines) parts << QString::fromUtf8(line);
  return parts.join(QStringLiteral("\r\n"));
}
