/*
 * Builds the theme's colour sets on the first call and hands the same object to every caller.
 */
#include "theme/theme_colors.hpp"

namespace velka::app {

const ThemeColors& themeColors() {
    static const ThemeColors colours;
    return colours;
}

}  // namespace velka::app
