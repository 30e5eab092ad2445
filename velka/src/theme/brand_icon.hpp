#pragma once
// The project's own mark, drawn in the theme's colours: a "v" beside the wordmark's teal dot on
// the page's dark ground, in a rounded square. The build draws it into the icon files that
// lie beside the program (the tray icon's ".ico" and a PNG), so no picture is kept in the
// sources.

#include <QByteArray>
#include <QImage>

#include <vector>

namespace velka::app {

// The sizes a tray or a task bar asks for, smallest first.
const std::vector<int>& brandIconSizes();

// The mark as a square picture of `size` pixels, with a transparent outside.
QImage brandIcon(int size);

// The bytes of an ".ico" file holding the pictures, each square and at most 256 pixels: one
// 32-bit bitmap with its mask for each size under 256 (as every reader of the format takes
// them), PNG for 256.
QByteArray icoFile(const std::vector<QImage>& pictures);

}  // namespace velka::app
