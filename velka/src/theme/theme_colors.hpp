#pragma once
// The theme's colour sets, made once. Many of their colours are mixed from the palette, so a
// view that paints row by row reads them here rather than making them again for every row.
#include "theme/theme.hpp"

namespace velka::app {

const ThemeColors& themeColors();

}  // namespace velka::app
