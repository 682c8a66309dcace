// Writes the installed icon files at build time: drive-setup.svg and
// drive-setup-<size>.png for each size given, into the folder given.
//   drive-setup-icon FOLDER SIZE...

#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "ui/app_icon/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: drive-setup-icon FOLDER SIZE...\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QFile svg(folder + QStringLiteral("/drive-setup.svg"));
  if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      svg.write(AppIconSvg().toUtf8()) < 0) {
    std::fprintf(stderr, "drive-setup-icon: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString png = folder + QStringLiteral("/drive-setup-%1.png").arg(size);
    if (size <= 0 || !RenderAppIcon(size).save(png, "PNG")) {
      std::fprintf(stderr, "drive-setup-icon: cannot write %s\n", qPrintable(png));
      return 1;
    }
  }
  return 0;
}
