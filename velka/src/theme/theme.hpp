#pragma once
// The application's one dark theme: its colours by role, its fonts and text sizes, and the
// look of fields, buttons, dialogs, menus, tooltips, scroll bars and dividers.

#include <QColor>
#include <QString>

class QApplication;

namespace velka::app {

struct ThemeColors {
    QColor primary{0x5B, 0x9C, 0xFF};
    QColor onPrimary{0x07, 0x11, 0x1F};
    QColor secondary{0x3C, 0xD6, 0xE8};
    QColor error{0xE5, 0x73, 0x7A};
    QColor surface{0x22, 0x2E, 0x3E};
    QColor onSurface{0xEE, 0xF3, 0xFA};
    QColor raised{0x21, 0x34, 0x4A};
    QColor muted{0x9C, 0xAC, 0xBF};
    QColor outline{0x2C, 0x3B, 0x4D};
    QColor background{0x15, 0x1E, 0x2A};
    QColor field{0x16, 0x22, 0x33};
};

struct Theme {
    ThemeColors colors;
    // "DM Sans" when installed, else a sans-serif font that is.
    QString bodyFamily;
    // "Manrope" when installed, else the body's.
    QString titleFamily;
    double bodyLineHeight = 1.45;
    // The settings tab's glyph needs a font that has it.
    QString glyphFamily;
};

// The theme with the fonts this machine has; needs the application to exist.
Theme velkaTheme();

// The palette, the default font and the style sheet of the whole application.
void applyTheme(QApplication& application, const Theme& theme);

// The style sheet alone.
QString themeStyleSheet(const Theme& theme);

}  // namespace velka::app
