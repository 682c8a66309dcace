#pragma once
// Every message box of the window goes through here: the window shows them
// modally; tests install a recorder and read title, text and icon without a
// modal loop. Ending the process at once (no closing step of the window) goes
// through the same door, so that a test sees it instead of dying.

#include <QString>

class QMessageBox;
class QWidget;

enum class MessageIcon { None, Error, Information };

class MessageService {
 public:
  virtual ~MessageService() = default;
  // Shows a modal box with an OK button and returns when it is closed.
  virtual void Show(QWidget* owner, const QString& title, const QString& text,
                    MessageIcon icon) = 0;
  // Ends the process at once: no window closing step, no destructor runs.
  virtual void EndProcess(int code) = 0;
};

// The service in use; the modal boxes of Qt until SetMessageService gives another.
MessageService& Messages();
void SetMessageService(MessageService* service);  // nullptr: back to the boxes

// Gives a message box the title, text, icon and OK button of a message.
void FillMessageBox(QMessageBox& box, const QString& title, const QString& text, MessageIcon icon);

// Lines of a message joined as the operator sees them (CR LF between, none at the end).
QString JoinLines(std::initializer_list<const char*> lines);
