/*
 * Holds the icon as one table of shapes in a 64-unit square and turns it into either pixels or SVG
 * text. Both renderers walk the table from first to last, so later entries paint over earlier ones
 * and the plate must stay first. A new kind of shape needs a case in both switches, or the two
 * pictures differ. The window icon is built from the pixel renderer, once for each size.
 */
#include "ui/app_icon/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace {

// A double, so that size / kUnits keeps its fraction: 16 pixels give a scale of 0.25, where
// integer division would give 0.
constexpr double kUnits = 64;  // the drawing's square, in its own units

// The table fills this by position, so the order of the members matters; width comes last with a
// default because only lines give it.
struct Shape {
  enum Kind { RoundRect, Circle, Line } kind;
  double a, b, c,
      d;  // RoundRect: x, y, side, corner radius; Circle: cx, cy, r; Line: x1, y1, x2, y2
  const char* colour;
  double width = 0;  // stroke width of a line
};

// Back plate, motor face, shaft, four mounting holes, and the mark that says where the shaft
// stands.
constexpr std::array<Shape, 8> kShapes = {{
    {Shape::RoundRect, 2, 2, 60, 11, "#1f4e79"},
    {Shape::Circle, 32, 32, 20, 0, "#e8eef4"},
    {Shape::Circle, 32, 32, 7, 0, "#1f4e79"},
    {Shape::Circle, 11, 11, 3, 0, "#e8eef4"},
    {Shape::Circle, 53, 11, 3, 0, "#e8eef4"},
    {Shape::Circle, 11, 53, 3, 0, "#e8eef4"},
    {Shape::Circle, 53, 53, 3, 0, "#e8eef4"},
    {Shape::Line, 32, 25, 32, 14, "#f0a030", 4},
}};

}  // namespace

QImage RenderAppIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so the area outside the plate must be cleared before
  // painting.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / kUnits, size / kUnits);
  for (const Shape& s : kShapes) {
    const QColor colour(QString::fromLatin1(s.colour));
    switch (s.kind) {
      case Shape::RoundRect:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(s.a, s.b, s.c, s.c), s.d, s.d);
        break;
      case Shape::Circle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(s.a, s.b), s.c, s.c);
        break;
      case Shape::Line:
        painter.setPen(QPen(colour, s.width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s.a, s.b), QPointF(s.c, s.d));
        break;
    }
  }
  return image;
}

QString AppIconSvg() {
  QString svg = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 "
      "64\">\n");
  for (const Shape& s : kShapes) {
    switch (s.kind) {
      case Shape::RoundRect:
        // One arg() call replaces both %3 markers, so the side serves as width and height.
        svg += QStringLiteral(
                   "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%3\" rx=\"%4\" fill=\"%5\"/>\n")
                   .arg(s.a)
                   .arg(s.b)
                   .arg(s.c)
                   .arg(s.d)
                   .arg(QLatin1String(s.colour));
        break;
      case Shape::Circle:
        svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                   .arg(s.a)
                   .arg(s.b)
                   .arg(s.c)
                   .arg(QLatin1String(s.colour));
        break;
      case Shape::Line:
        // The round cap matches the painter's pen: with width 4 it adds 2 units, taking the mark
        // from y 14 up to 12, the face's edge.
        svg +=
            QStringLiteral(
                "  <line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\" stroke-width=\"%6\" "
                "stroke-linecap=\"round\"/>\n")
                .arg(s.a)
                .arg(s.b)
                .arg(s.c)
                .arg(s.d)
                .arg(QLatin1String(s.colour))
                .arg(s.width);
        break;
    }
  }
  return svg + QStringLiteral("</svg>\n");
}

// QPixmap needs a running QGuiApplication, unlike RenderAppIcon, which paints on a QImage.
QIcon AppIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(RenderAppIcon(size)));
  return icon;
}
