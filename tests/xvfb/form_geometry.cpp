#include "tests/xvfb/form_geometry.h"

#include <QFile>
#include <QXmlStreamReader>
#include <vector>

namespace xvfb_testing {
namespace {

struct OpenWidget {
  QString name;
  QPoint origin;  // of its children, in window coordinates
  QRect rect;
};

// Reads the <rect> of a geometry property; the reader stands on <rect>.
QRect ReadRect(QXmlStreamReader& xml) {
  int values[4] = {0, 0, 0, 0};
  const char* const names[4] = {"x", "y", "width", "height"};
  while (xml.readNextStartElement()) {
    const QString field = xml.name().toString();
    const int value = xml.readElementText().toInt();
    for (int i = 0; i < 4; ++i) {
      if (field == QLatin1String(names[i])) values[i] = value;
    }
  }
  return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

QRect WidgetRect(const QString& uiFile, const QString& widgetName) {
  QFile file(uiFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader xml(&file);
  std::vector<OpenWidget> widgets;
  std::vector<QString> elements;  // the open elements, outermost first
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QString element = xml.name().toString();
      const bool propertyOfWidget = element == QLatin1String("property") && !elements.empty() &&
                                    elements.back() == QLatin1String("widget");
      if (element == QLatin1String("widget")) {
        const QPoint parentOrigin = widgets.empty() ? QPoint() : widgets.back().origin;
        widgets.push_back(
            {xml.attributes().value(QLatin1String("name")).toString(), parentOrigin, {}});
      } else if (propertyOfWidget &&
                 xml.attributes().value(QLatin1String("name")) == QLatin1String("geometry") &&
                 widgets.size() > 1) {
        // The window itself (the outermost widget) is the origin: its own
        // geometry says only how large it is.
        if (xml.readNextStartElement() && xml.name() == QLatin1String("rect")) {
          OpenWidget& widget = widgets.back();
          widget.rect = ReadRect(xml).translated(widget.origin);
          widget.origin = widget.rect.topLeft();
          if (widget.name == widgetName) return widget.rect;
          xml.skipCurrentElement();  // to the end of the property
        }
        continue;
      }
      elements.push_back(element);
    } else if (token == QXmlStreamReader::EndElement) {
      if (!elements.empty()) elements.pop_back();
      if (xml.name() == QLatin1String("widget") && !widgets.empty()) widgets.pop_back();
    }
  }
  return {};
}

}  // namespace xvfb_testing
