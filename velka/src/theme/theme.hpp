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

    // The small shared views: avatars, the split pane's handle, menus, task cards and chips.
    QColor avatarTile{0x2B, 0x35, 0x45};
    QColor avatarDash{0x7F, 0x8E, 0xA1};
    QColor personTile{0x2A, 0x3F, 0x5C};
    QColor personFigure{0xCF, 0xE0, 0xF4};
    QColor photoBacking{0xFF, 0xFF, 0xFF};
    QColor splitHandle{0x15, 0x1E, 0x2A};
    QColor splitHandleActive{0x1D, 0x2B, 0x3D};
    QColor splitGrip{0x3A, 0x4C, 0x62};
    QColor splitGripActive{0x5B, 0x8A, 0xC4};
    QColor splitLower{0x14, 0x1D, 0x29};
    QColor splitLowerRule{0x2B, 0x3B, 0x4E};
    QColor menuFill{0x23, 0x32, 0x46};
    QColor menuBorder{0x4B, 0x64, 0x82};
    QColor menuGlyph{0xAE, 0xC8, 0xE6};
    QColor menuLabel{0xD5, 0xE3, 0xF4};
    QColor menuDisabled{0x6F, 0x82, 0x99};
    QColor menuHover{0x2D, 0x40, 0x59};
    QColor cardFace{0x25, 0x32, 0x46};
    QColor cardBorder{0x3A, 0x4B, 0x60};
    QColor cardBorderHovered{0x66, 0x8B, 0xB8};
    QColor cardFailedFace{0x2C, 0x24, 0x30};
    QColor cardFailedBorder{0xA0, 0x41, 0x55};
    QColor cardFailedBorderHovered{0xD2, 0x84, 0x97};
    QColor cardCompleteFace{0x22, 0x2F, 0x3F};
    QColor cardCompleteBorder{0x34, 0x46, 0x59};
    QColor cardRunningBorder{0x5B, 0x9C, 0xFF};
    QColor cardFocus{0x9F, 0xC3, 0xEA};
    QColor cardNumber{0xB8, 0xC8, 0xDA};
    QColor cardTitle{0xF1, 0xF5, 0xFB};
    QColor cardTitleComplete{0xD3, 0xDE, 0xEB};
    QColor cardError{0xFF, 0xC2, 0xCD};
    QColor cardSchedule{0x9C, 0xAC, 0xBF};
    QColor cardLive{0x9F, 0xC3, 0xEA};
    QColor stopFill{0x32, 0x4F, 0x74};
    QColor stopGlyph{0xCF, 0xE3, 0xFF};
    QColor stopFillHovered{0x5B, 0x27, 0x33};
    QColor stopBorderHovered{0xA0, 0x41, 0x55};
    QColor stopGlyphHovered{0xFF, 0xC2, 0xCD};
    QColor chipIdle{0x35, 0x42, 0x54};
    QColor chipIdleGlyph{0xB8, 0xC8, 0xDA};
    QColor chipWorking{0x32, 0x4F, 0x74};
    QColor chipWorkingGlyph{0xB8, 0xD8, 0xFF};
    QColor chipWaiting{0x35, 0x47, 0x61};
    QColor chipWaitingGlyph{0xCA, 0xD7, 0xEF};
    QColor chipComplete{0x28, 0x51, 0x67};
    QColor chipCompleteGlyph{0xB8, 0xE3, 0xEF};
    QColor chipFailed{0x5B, 0x27, 0x33};
    QColor chipFailedGlyph{0xFF, 0xC2, 0xCD};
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
