#pragma once
// The tool's icon: a stepper motor's face with a position mark. One drawing,
// kept as a list of plain shapes, gives the window's icon at run time and the
// installed icon files (SVG and PNG) at build time, so the two cannot differ.

#include <QIcon>
#include <QImage>
#include <QString>

// The window's icon, drawn at the usual sizes.
QIcon AppIcon();

// The icon as a square picture of `size` pixels, transparent around it.
QImage RenderAppIcon(int size);

// The icon as an SVG document (64 × 64 user units).
QString AppIconSvg();
