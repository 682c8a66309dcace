// The trend window beside the main window, and the line's health as the
// connection lamp's tool tip.

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>

#include "engine/line_health_text.h"
#include "engine/drive_session.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/motion_panel.h"
#include "ui/trend_window/trend_window.h"

namespace {

// The line's health as the trend's status line and the lamp's tip show it.
std::string LineHealthNow() { return engine::LineHealthText(); }

}  // namespace

void Form1::Command11_Click() {
  if (!trend_) {
    trend_ = new trend::TrendWindow(this);
    trend_->SetAxis(engine::Session().CurrentAxis.load());
    trend_->SetHealthText(LineHealthNow);
    // A repeat series moves through the motion panel exactly as "+" and "-" do.
    trend_->SetRepeatHooks({
        .startMove = [this](bool plus) { return motion_->StartRelativeMove(plus); },
        .movePending = [this] { return motion_->movePending(); },
        .cycleRunning = [this] { return cycle_->cycleRunning(); },
        .relativeMode = [this] { return motion_->relativeMode(); },
    });
  }
  trend_->show();
  trend_->raise();
  trend_->activateWindow();
}

trend::TrendWindow* Form1::trendWindow() const { return trend_.data(); }

void Form1::ShowTrendAxis(int axis) {
  if (trend_) trend_->SetAxis(axis);
}

void Form1::CloseTrendWindow() {
  if (trend_) trend_->close();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.Shape1 && event->type() == QEvent::ToolTip) {
    // Worked out when asked for, so the tip is as fresh as the counts.
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), QString::fromStdString(LineHealthNow()), ui.Shape1);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
