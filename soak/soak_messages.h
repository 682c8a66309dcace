#pragma once
// The operator in front of every message box: each box is counted by title and
// answered with OK at once. A title the tool never uses, or the tool ending the
// process, is a failure of the soak.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ui/window_services/message_service.h"

namespace soak {

class SoakMessages final : public MessageService {
 public:
  void Show(QWidget* owner, const QString& title, const QString& text, MessageIcon icon) override;
  void EndProcess(int code) override;

  static bool KnownTitle(const QString& title);

  std::map<QString, std::uint64_t> byTitle;
  std::uint64_t shown = 0;
  QString lastTitle;
  QString lastText;
  // The save's report of boxes it did not write.
  std::uint64_t skippedReports = 0;
  QString lastSkippedReport;
  // Told of an unknown title or an ended process.
  std::function<void(const std::string&)> onFailure;
  bool verbose = false;  // prints every box
};

}  // namespace soak
