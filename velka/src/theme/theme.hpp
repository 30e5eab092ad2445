#pragma once
// The application's one dark theme: its colours by role, its fonts and text sizes, and the
// look of fields, buttons, dialogs, menus, tooltips, scroll bars and dividers.

#include <QColor>
#include <QString>

class QApplication;

namespace velka::app {

// A tag's fill, border and text for one tone.
struct ToneColors {
    QColor fill;
    QColor border;
    QColor text;
};

// The task dialog's own colours: its tab strip, headings, failure box and comments.
struct TaskDialogColors {
    QColor tabRule{0x2C, 0x3B, 0x4D};
    QColor tabCurrentBorder{0x5B, 0x9C, 0xFF};
    QColor tabCurrent{0xEE, 0xF3, 0xFA};
    QColor tabOther{0x9C, 0xAC, 0xBF};
    QColor heading{0xD3, 0xDE, 0xEC};
    QColor hint{0x9C, 0xAC, 0xBF};
    QColor failedFill{0x3A, 0x27, 0x31};
    QColor failedBorder{0x6D, 0x44, 0x52};
    QColor failedText{0xFF, 0xC9, 0xD4};
    QColor commentText{0xDC, 0xE7, 0xF4};
    QColor botFace{0x16, 0x22, 0x33};
};

// The small secret dialogs: the vault's warning box, a session's "open" mark.
struct SecretDialogColors {
    QColor warningText{0xF2, 0xD9, 0xA8};
    QColor warningFill{0x35, 0x2C, 0x1D};
    QColor warningBorder{0x6B, 0x56, 0x36};
    QColor openMark{0x9F, 0xC3, 0xEA};
};

// The settings dialog: the chip of the section shown and the others' text, and the tints of a
// row's edit and delete buttons under the pointer.
struct UpdateDialogColours {
    QColor chipShownFill{0x21, 0x34, 0x4A};
    QColor chipShownText{0xEE, 0xF3, 0xFA};
    QColor chipText{0x9C, 0xAC, 0xBF};
    QColor editHover{0x27, 0x40, 0x5E};
    QColor deleteHover{0x4A, 0x25, 0x30};
};

// The schedule editor's own colours: a rule's number, and the frame of a time of day.
struct ScheduleColors {
    QColor ruleNumber{0xA9, 0xBB, 0xD0};
    QColor timeBorder{0x46, 0x60, 0x7D};
};

// The chat's messages: the person's own bubble (a lighter blue) and everyone else's, the open
// buttons in their plain and warning looks, the replying dots, and the composer.
struct ChatColors {
    QColor ownBubbleFill{0x1F, 0x3B, 0x60};
    QColor ownBubbleBorder{0x46, 0x78, 0xB8};
    QColor bubbleFill{0x1A, 0x26, 0x35};
    QColor bubbleBorder{0x2C, 0x3B, 0x4D};
    QColor openFill{0x12, 0x1B, 0x26};
    QColor openText{0x8C, 0xC4, 0xFF};
    QColor openBorder{0x4A, 0x7D, 0xBF};
    QColor openWarningText{0xFF, 0xA8, 0xB0};
    QColor openWarningBorder{0x7A, 0x26, 0x30};
    QColor dots{0x9C, 0xAC, 0xBF};
    QColor sendFill{0x1D, 0x3F, 0x6E};
    QColor sendBorder{0x5B, 0x9C, 0xFF};
    QColor sendOffBorder{0x3A, 0x46, 0x55};
    QColor sendOffText{0x6B, 0x78, 0x88};
    QColor suggestionMarked{0x2A, 0x3E, 0x5A};
    QColor suggestionHover{0x26, 0x34, 0x46};
};

// The board view: a drop column at rest and while a dragged card is over it, and its header.
struct BoardColors {
    QColor lane{0x19, 0x24, 0x32};
    QColor laneBorder{0x30, 0x41, 0x54};
    QColor laneHovered{0x23, 0x3C, 0x5A};
    QColor laneBorderHovered{0x6C, 0xA9, 0xFF};
    QColor header{0xD5, 0xE3, 0xF4};
};

// The chat's dictation: the mic button at rest, while listening (its pulse runs between the dim
// and bright ends), its turning ring, and the grey note above the field.
struct DictationColors {
    QColor restFill{0x14, 0x1D, 0x29};
    QColor restBorder{0x3A, 0x46, 0x55};
    QColor restIcon{0x9C, 0xAC, 0xBF};
    QColor offIcon{0x4F, 0x5B, 0x6A};
    QColor red{0xF0, 0x4A, 0x57};
    QColor darkRed{0x7A, 0x26, 0x30};
    QColor lightRed{0xFF, 0xA8, 0xB0};
    QColor brightIcon{0xFF, 0xFF, 0xFF};
    QColor ring{0x5B, 0x9C, 0xFF};
    QColor note{0x9C, 0xAC, 0xBF};
    QColor noticeFill{0x22, 0x2E, 0x3E};
    QColor noticeBorder{0x3A, 0x46, 0x55};
    QColor noticeText{0xEE, 0xF3, 0xFA};
};

// The team sidebar: its rows, the tree's lines, the grid's texts and the zoom section.
struct SidebarColors {
    QColor background{0x10, 0x18, 0x22};
    QColor selected{0x22, 0x36, 0x4F};
    QColor selectedBorder{0x36, 0x55, 0x79};
    QColor accent{0x65, 0xA2, 0xFA};
    QColor hover{0x1B, 0x2A, 0x3D};
    QColor line{0x3A, 0x4D, 0x66};
    QColor rule{0x22, 0x2F, 0x40};
    QColor name{0xEE, 0xF3, 0xFA};
    QColor role{0x7F, 0x8E, 0xA1};
    QColor task{0xA9, 0xB8, 0xCA};
    QColor taskHovered{0xE4, 0xEC, 0xF6};
    QColor head{0x6F, 0x82, 0x99};
    QColor badge{0x23, 0x32, 0x46};
    QColor badgeGlyph{0x8F, 0xB4, 0xE0};
    QColor options{0xAE, 0xC8, 0xE6};
    QColor optionsHovered{0x2A, 0x3E, 0x5A};
};

// The account dialog: the line between what the board is and what this computer does, and
// its tonal button (a quieter fill than the primary one, with light text on it).
struct ConnectionDialogColors {
    QColor divider{0x33, 0x47, 0x5F};
    QColor tonalFill{0x2A, 0x4A, 0x72};
    QColor tonalText{0xDC, 0xEA, 0xFF};
    QColor tonalFillHovered{0x33, 0x58, 0x86};
};

// The script dialog: its editor's seven token colours (by the kind the core's highlighter
// gives), the editor's box, the tab strip and the box of a run's log.
struct ScriptDialogColors {
    QColor plain{0xE7, 0xEF, 0xF8};
    QColor comment{0x7F, 0x95, 0xAD};
    QColor string{0x9F, 0xD8, 0xA8};
    QColor key{0x9D, 0xC0, 0xE6};
    QColor number{0xE8, 0xB8, 0x6D};
    QColor keyword{0xC7, 0x9B, 0xFF};
    QColor call{0x78, 0xAD, 0xF5};
    QColor editorFill{0x0C, 0x13, 0x1C};
    QColor editorBorder{0x2C, 0x3B, 0x4D};
    QColor tabRule{0x2C, 0x3B, 0x4D};
    QColor tabAccent{0x5B, 0x9C, 0xFF};
    QColor tabCurrent{0xEE, 0xF3, 0xFA};
    QColor tabOther{0x8A, 0x9A, 0xAE};
    QColor tabCount{0x9C, 0xAC, 0xBF};
    // The workflow dialog's secret lines.
    QColor secretSet{0x6F, 0xCF, 0x97};
    QColor secretMissing{0xE8, 0xB8, 0x6D};
    QColor noneText{0x7F, 0x8E, 0xA1};
};

// The plug-in forms: the dim help under a field and its links, and the server picker's
// search glyph.
struct TemplateDialogColors {
    QColor help{0x8A, 0x9A, 0xAE};
    QColor helpLink{0x8C, 0xC4, 0xFF};
    QColor searchGlyph{0x9C, 0xAC, 0xBF};
};

struct ThemeColors {
    ScheduleColors schedule;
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
    // A control under the pointer.
    QColor hover{0x1B, 0x28, 0x38};
    QColor hoverText{0xD6, 0xDF, 0xEA};
    // The bars at the window's edges.
    QColor bar{0x1A, 0x25, 0x33};
    // Something running: the breathing dot of a run line.
    QColor running{0x3D, 0xD6, 0x8C};
    // A warning across the width (the board is offline): its fill, its border and its text.
    QColor warningFill{0x33, 0x27, 0x12};
    QColor warningBorder{0x7A, 0x5A, 0x1E};
    QColor warningText{0xF5, 0xC9, 0x6B};
    // Something locked (the vault).
    QColor lockedFill{0x2A, 0x22, 0x3F};
    QColor lockedBorder{0x5E, 0x4A, 0x8F};
    QColor lockedText{0xD2, 0xC2, 0xFF};
    // Behind a view that covers the screen, nearly opaque.
    QColor veil{0x15, 0x1E, 0x2A, 242};
    // What stands behind a view that has nothing to show yet.
    QColor empty{0x0F, 0x16, 0x20};
    // A dialog: the darkened barrier over the window, its card, the card's edge, the close
    // glyph, the subtitle and the error line.
    QColor dialogBarrier{0x07, 0x0D, 0x17, 0xBB};
    QColor dialogCard{0x20, 0x2D, 0x3E};
    QColor dialogBorder{0x46, 0x60, 0x7D};
    QColor dialogClose{0xBD, 0xCB, 0xE0};
    QColor dialogSubtitle{0xB6, 0xC6, 0xD9};
    QColor dialogError{0xFF, 0xB4, 0xC5};
    // The dialogs' fields: a warning hint, something in place (a secret that is set), a note
    // and a link, a removal or other danger.
    QColor hintWarning{0xE8, 0xB8, 0x6D};
    QColor hintGood{0x6F, 0xCF, 0x97};
    QColor note{0x96, 0xBC, 0xE9};
    QColor danger{0xE5, 0x73, 0x7A};
    // A selectable row of a dialog's list: its border and fill, chosen or not.
    QColor rowSelectedBorder{0x6F, 0x9F, 0xD8};
    QColor rowSelectedFill{0x1D, 0x2F, 0x45};
    QColor rowBorder{0x33, 0x47, 0x5F};
    QColor rowFill{0x17, 0x25, 0x36};
    // The tags' tones: a neutral fact, something that went well, a warning, a failure.
    ToneColors tonePlain{{0x22, 0x30, 0x4A}, {0x3F, 0x5A, 0x86}, {0xA8, 0xC4, 0xF0}};
    ToneColors toneGood{{0x1D, 0x3A, 0x2C}, {0x2F, 0x6B, 0x4C}, {0x8F, 0xE0, 0xB4}};
    ToneColors toneWarn{{0x3A, 0x32, 0x20}, {0x6B, 0x5A, 0x2F}, {0xE0, 0xCF, 0x8F}};
    ToneColors toneBad{{0x3A, 0x20, 0x28}, {0x6B, 0x2F, 0x3F}, {0xE8, 0xA8, 0xB8}};
    // Message text: a link and a mention's text, a mention's fill, an underline mark, code's
    // fill, a table's header row, and the faint fill of the link button under a message.
    QColor link{0x8C, 0xC4, 0xFF};
    QColor mentionFill{0x1B, 0x36, 0x5C};
    QColor underline{0x5B, 0x9C, 0xFF};
    QColor codeFill{0x0D, 0x15, 0x1F};
    QColor tableHeader{0x1A, 0x26, 0x35};
    QColor linkFill{0x5B, 0x9C, 0xFF, 0x1F};
    // Photos: a frame's border and fill, an empty picture's box, the tint under the pointer.
    QColor photoBorder{0x33, 0x47, 0x5F};
    QColor photoFill{0x16, 0x23, 0x35};
    QColor photoEmpty{0x1A, 0x28, 0x3A};
    QColor photoTint{0x5B, 0x9C, 0xFF, 0x26};
    // The photo viewer: the barrier behind it, its own fill, its buttons' fill and border.
    QColor viewerBarrier{0x04, 0x07, 0x0C, 0xE0};
    QColor viewerFill{0x0B, 0x11, 0x1B};
    QColor viewerButton{0x16, 0x23, 0x35, 0xCC};
    QColor viewerButtonBorder{0x35, 0x48, 0x5F};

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
    TaskDialogColors taskDialog;
    SecretDialogColors secretDialogs;
    ChatColors chat;
    BoardColors board;
    DictationColors dictation;
    SidebarColors sidebar;
    ConnectionDialogColors connectionDialog;
    ScriptDialogColors scripts;
    TemplateDialogColors templateDialog;
    UpdateDialogColours updateDialog;
};

// The colours of the screens before a board is chosen (sign-in, registration, first setup).
struct ScreenColors {
    QColor background{0x0B, 0x11, 0x18};
    QColor text{0xC9, 0xD6, 0xE5};
    QColor strong{0xEE, 0xF3, 0xFA};
    QColor label{0x9F, 0xB0, 0xC4};
    QColor under{0x7F, 0x8E, 0xA1};
    QColor error{0xFF, 0x6B, 0x6B};
    QColor dim{0x6B, 0x7A, 0x8D};
    QColor field{0x12, 0x1B, 0x26};
    QColor outline{0x2B, 0x3B, 0x4E};
    QColor accent{0x3C, 0xD6, 0xE8};
    QColor button{0x1F, 0x6F, 0x8B};
    QColor buttonDisabled{0x1A, 0x26, 0x33};
    QColor row{0x11, 0x1A, 0x24};
    QColor rowOutline{0x1F, 0x2C, 0x3B};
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

// The style sheet of the screens before a board is chosen.
QString screenStyleSheet(const ScreenColors& colors = {});

// The colour as a style sheet takes it: "#RRGGBB", or "rgba(r, g, b, a)" when not opaque.
QString sheetColor(const QColor& colour);

}  // namespace velka::app
