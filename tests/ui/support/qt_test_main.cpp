// main of every window suite: a QApplication on the offscreen platform, with
// the font the tool chooses at start-up.

#include <QApplication>
#include <gtest/gtest.h>

#include "ui/main_window/window_font.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ChooseWindowFont();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
