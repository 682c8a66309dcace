/*
 * Keeps one fill colour, at first the palette's button colour, and paints it as an outlined
 * circle.
 */
#include "ui/main_window/lamp.h"

#include <QPainter>

Lamp::Lamp(QWidget* parent) : QWidget(parent), fill_(palette().color(QPalette::Button)) {}

void Lamp::setFillColour(const QColor& colour) {
  // Setting the same colour again schedules no repaint.
  if (colour == fill_) return;
  fill_ = colour;
  update();
}

void Lamp::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
  painter.setBrush(fill_);
  // The circle fills the smaller side, centred, inside the 1-pixel outline.
  const int side = qMin(width(), height()) - 2;
  // A 20 by 30 widget gives side 18, placed at (1, 6).
  painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}
