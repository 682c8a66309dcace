#pragma once
// The parameter panel: key filters and range checks of the value boxes, no
// context menu on them, and saving the parameters into the drive.

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

#include "engine/drive_save.h"

#include "ui/main_window/range_checks.h"

class ConnectionCycle;
class FocusValidator;
class FormControls;
class QKeyEvent;

class ParameterPanel final : public QObject {
 public:
  // A save is a connection cycle; the boxes and lists it writes are the form's.
  ParameterPanel(ConnectionCycle& cycle, FormControls& form, FocusValidator& validator);

  // Click on "保存修改": writes what the boxes hold now, has the drive store
  // it, and reads everything back through a new handshake. A click while a
  // save (or another connection cycle) is under way is ignored.
  void SaveParameters();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int BoxIndex(QObject* watched) const;
  bool KeepKey(int box, const QKeyEvent& key) const;
  parameters::DriveFigures Figures() const;
  // The writes of a save from what the boxes and lists hold now, in the
  // drive's units; the captions of the boxes left out go to skipped.
  std::vector<engine::SaveWrite> CollectWrites(QStringList& skipped) const;
  // The range check of a box, with its message; true when the focus may leave.
  bool CheckBox(engine::ParameterId id);

  ConnectionCycle& cycle_;
  FormControls& form_;
  FocusValidator& validator_;
  bool saving_ = false;
};
