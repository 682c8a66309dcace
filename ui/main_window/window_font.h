#pragma once
// The window's texts are Chinese: the application font must be one that has
// their glyphs, or they render as boxes.

#include <QString>

// Sets the application font to the first CJK family installed (9 pt) and
// returns its family; an empty string when none is installed.
QString ChooseWindowFont();
