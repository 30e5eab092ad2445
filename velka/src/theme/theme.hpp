#pragma once
// The application's one dark theme: its colours by role, its fonts and text sizes, and the
// look of fields, buttons, dialogs, menus, tooltips, scroll bars and dividers.

#include "theme/colour_mix.hpp"
#include "theme/palette.hpp"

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
    QColor tabRule = palette::outline;
    QColor tabCurrentBorder = palette::accent;
    QColor tabCurrent = palette::ink;
    QColor tabOther = palette::mutedInk;
    QColor heading = mixed(palette::paleInk, palette::ink, 0.5);
    QColor hint = palette::mutedInk;
    QColor failedFill = mixed(palette::badShade, palette::outline, 0.25);
    QColor failedBorder = mixed(palette::badShade, palette::errorInk, 0.25);
    QColor failedText = mixed(palette::errorInk, palette::white, 0.25);
    QColor commentText = mixed(palette::ink, palette::paleBlue, 0.25);
    QColor botFace = palette::field;
};

// The small secret dialogs: the vault's warning box, a session's "open" mark.
struct SecretDialogColors {
    QColor warningText = palette::cautionInk;
    QColor warningFill = mixed(palette::warnShade, palette::black, 0.1);
    QColor warningBorder = mixed(palette::warnShade, palette::warnInk, 0.25);
    QColor openMark = mixed(palette::paleInk, palette::link, 0.5);
};

// The settings dialog: the chip of the section shown and the others' text, and the tints of a
// row's edit and delete buttons under the pointer.
struct UpdateDialogColours {
    QColor chipShownFill = palette::raised;
    QColor chipShownText = palette::ink;
    QColor chipText = palette::mutedInk;
    QColor editHover = mixed(palette::background, palette::accent, 0.25);
    QColor deleteHover = mixed(palette::field, palette::darkRed, 0.5);
};

// The schedule editor's own colours: a rule's number, and the frame of a time of day.
struct ScheduleColors {
    QColor ruleNumber = mixed(palette::paleInk, palette::dimInk, 0.2);
    QColor timeBorder = mixed(palette::slateBlue, palette::dimInk, 0.25);
};

// The chat's messages: the person's own bubble (a lighter blue) and everyone else's, the open
// buttons in their plain and warning looks, the replying dots, and the composer.
struct ChatColors {
    QColor ownBubbleFill = mixed(palette::deepBlue, palette::raised, 0.4);
    QColor ownBubbleBorder = palette::midBlue;
    QColor bubbleFill = mixed(palette::background, palette::outline, 0.25);
    QColor bubbleBorder = palette::outline;
    QColor openFill = mixed(palette::shade, palette::background, 0.75);
    QColor openText = palette::link;
    QColor openBorder = mixed(palette::midBlue, palette::accent, 0.1);
    QColor openWarningText = mixed(palette::errorInk, palette::brightRed, 0.2);
    QColor openWarningBorder = palette::darkRed;
    QColor dots = palette::mutedInk;
    QColor sendFill = palette::deepBlue;
    QColor sendBorder = palette::accent;
    QColor sendOffBorder = mixed(palette::field, palette::mutedInk, 0.25);
    QColor sendOffText = mixed(palette::dimInk, palette::background, 0.2);
    QColor suggestionMarked = mixed(palette::raised, palette::slateBlue, 0.4);
    QColor suggestionHover = mixed(palette::field, palette::outline, 0.75);
};

// The board view: a drop column at rest and while a dragged card is over it, and its header.
struct BoardColors {
    QColor lane = mixed(palette::background, palette::raised, 0.25);
    QColor laneBorder = mixed(palette::outline, palette::slateBlue, 0.25);
    QColor laneHovered = mixed(palette::field, palette::midBlue, 0.3);
    QColor laneBorderHovered = mixed(palette::accent, palette::link, 0.3);
    QColor header = mixed(palette::ink, palette::paleBlue, 0.3);
};

// The chat's dictation: the mic button at rest, while listening (its pulse runs between the dim
// and bright ends), its turning ring, and the grey note above the field.
struct DictationColors {
    QColor restFill = palette::background;
    QColor restBorder = mixed(palette::field, palette::mutedInk, 0.25);
    QColor restIcon = palette::mutedInk;
    QColor offIcon = mixed(palette::shade, palette::dimInk, 0.6);
    QColor red = palette::red;
    QColor darkRed = palette::darkRed;
    QColor lightRed = mixed(palette::errorInk, palette::brightRed, 0.2);
    QColor brightIcon = palette::white;
    QColor ring = palette::accent;
    QColor note = palette::mutedInk;
    QColor noticeFill = mixed(palette::background, palette::outline, 0.5);
    QColor noticeBorder = mixed(palette::field, palette::mutedInk, 0.25);
    QColor noticeText = palette::ink;
};

// The team sidebar: its rows, the tree's lines, the grid's texts and the zoom section.
struct SidebarColors {
    QColor background = mixed(palette::shade, palette::background, 0.5);
    QColor selected = mixed(palette::background, palette::slateBlue, 0.5);
    QColor selectedBorder = mixed(palette::outline, palette::accent, 0.25);
    QColor accent = mixed(palette::accent, palette::paleInk, 0.1);
    QColor hover = mixed(palette::field, palette::raised, 0.5);
    QColor line = mixed(palette::raised, palette::dimInk, 0.3);
    QColor rule = mixed(palette::field, palette::outline, 0.5);
    QColor name = palette::ink;
    QColor role = palette::dimInk;
    QColor task = mixed(palette::mutedInk, palette::paleInk, 0.5);
    QColor taskHovered = mixed(palette::ink, palette::mutedInk, 0.1);
    QColor head = mixed(palette::dimInk, palette::slateBlue, 0.2);
    QColor badge = mixed(palette::background, palette::slateBlue, 0.4);
    QColor badgeGlyph = mixed(palette::paleBlue, palette::midBlue, 0.2);
    QColor options = mixed(palette::paleInk, palette::link, 0.25);
    QColor optionsHovered = mixed(palette::raised, palette::slateBlue, 0.4);
};

// The account dialog: the line between what the board is and what this computer does, and
// its tonal button (a quieter fill than the primary one, with light text on it).
struct ConnectionDialogColors {
    QColor divider = mixed(palette::outline, palette::accent, 0.1);
    QColor tonalFill = mixed(palette::slateBlue, palette::deepBlue, 0.4);
    QColor tonalText = mixed(palette::lightBlue, palette::white, 0.5);
    QColor tonalFillHovered = mixed(palette::shade, palette::midBlue, 0.7);
};

// The script dialog: its editor's seven token colours (by the kind the core's highlighter
// gives), the editor's box, the tab strip and the box of a run's log.
struct ScriptDialogColors {
    QColor plain = mixed(palette::ink, palette::paleInk, 0.1);
    QColor comment = mixed(palette::mutedInk, palette::slateBlue, 0.25);
    QColor string = palette::paleGreen;
    QColor key = palette::paleBlue;
    QColor number = palette::amber;
    QColor keyword = palette::violet;
    QColor call = mixed(palette::accent, palette::paleBlue, 0.4);
    QColor editorFill = mixed(palette::shade, palette::background, 0.25);
    QColor editorBorder = palette::outline;
    QColor tabRule = palette::outline;
    QColor tabAccent = palette::accent;
    QColor tabCurrent = palette::ink;
    QColor tabOther = mixed(palette::dimInk, palette::mutedInk, 0.4);
    QColor tabCount = palette::mutedInk;
    // The workflow dialog's secret lines.
    QColor secretSet = palette::good;
    QColor secretMissing = palette::amber;
    QColor noneText = palette::dimInk;
};

// The plug-in forms: the dim help under a field and its links, and the server picker's
// search glyph.
struct TemplateDialogColors {
    QColor help = mixed(palette::dimInk, palette::mutedInk, 0.4);
    QColor helpLink = palette::link;
    QColor searchGlyph = palette::mutedInk;
};

struct ThemeColors {
    ScheduleColors schedule;
    QColor primary = palette::accent;
    QColor onPrimary = mixed(palette::shade, palette::deepBlue, 0.1);
    QColor secondary = palette::teal;
    QColor error = palette::danger;
    QColor surface = mixed(palette::background, palette::outline, 0.5);
    QColor onSurface = palette::ink;
    QColor raised = palette::raised;
    QColor muted = palette::mutedInk;
    QColor outline = palette::outline;
    QColor background = palette::background;
    QColor field = palette::field;
    // A control under the pointer.
    QColor hover = mixed(palette::field, palette::raised, 0.25);
    QColor hoverText = mixed(palette::ink, palette::mutedInk, 0.3);
    // The bars at the window's edges.
    QColor bar = mixed(palette::background, palette::outline, 0.25);
    // Something running: the breathing dot of a run line.
    QColor running = palette::running;
    // A warning across the width (the board is offline): its fill, its border and its text.
    QColor warningFill = mixed(palette::black, palette::warnInk, 0.2);
    QColor warningBorder = palette::warnRule;
    QColor warningText = palette::warnInk;
    // Something locked (the vault).
    QColor lockedFill = palette::lockedShade;
    QColor lockedBorder = palette::lockedRule;
    QColor lockedText = palette::lockedInk;
    // Behind a view that covers the screen, nearly opaque.
    QColor veil = withAlpha(palette::background, 242);
    // What stands behind a view that has nothing to show yet.
    QColor empty = mixed(palette::shade, palette::background, 0.5);
    // A dialog: the darkened barrier over the window, its card, the card's edge, the close
    // glyph, the subtitle and the error line.
    QColor dialogBarrier = withAlpha(palette::shade, 0xBB);
    QColor dialogCard = mixed(palette::background, palette::outline, 0.5);
    QColor dialogBorder = mixed(palette::slateBlue, palette::dimInk, 0.25);
    QColor dialogClose = mixed(palette::paleInk, palette::white, 0.1);
    QColor dialogSubtitle = palette::paleInk;
    QColor dialogError = palette::errorInk;
    // The dialogs' fields: a warning hint, something in place (a secret that is set), a note
    // and a link, a removal or other danger.
    QColor hintWarning = palette::amber;
    QColor hintGood = palette::good;
    QColor note = mixed(palette::paleBlue, palette::accent, 0.1);
    QColor danger = palette::danger;
    // A selectable row of a dialog's list: its border and fill, chosen or not.
    QColor rowSelectedBorder = mixed(palette::link, palette::slateBlue, 0.3);
    QColor rowSelectedFill = mixed(palette::field, palette::slateBlue, 0.25);
    QColor rowBorder = mixed(palette::outline, palette::accent, 0.1);
    QColor rowFill = mixed(palette::field, palette::outline, 0.1);
    // The tags' tones: a neutral fact, something that went well, a warning, a failure.
    ToneColors tonePlain{mixed(palette::background, palette::slateBlue, 0.4),
                         mixed(palette::deepBlue, palette::paleInk, 0.2),
                         mixed(palette::paleBlue, palette::lightBlue, 0.3)};
    ToneColors toneGood{palette::goodShade, palette::goodRule, palette::goodInk};
    ToneColors toneWarn{palette::warnShade, mixed(palette::warnRule, palette::slateBlue, 0.2),
                        palette::sandInk};
    ToneColors toneBad{palette::badShade, mixed(palette::darkRed, palette::slateBlue, 0.25),
                       mixed(palette::errorInk, palette::raised, 0.1)};
    // Message text: a link and a mention's text, a mention's fill, an underline mark, code's
    // fill, a table's header row, and the faint fill of the link button under a message.
    QColor link = palette::link;
    QColor mentionFill = mixed(palette::field, palette::deepBlue, 0.7);
    QColor underline = palette::accent;
    QColor codeFill = mixed(palette::shade, palette::background, 0.4);
    QColor tableHeader = mixed(palette::background, palette::outline, 0.25);
    QColor linkFill = withAlpha(palette::accent, 0x1F);
    // Photos: a frame's border and fill, an empty picture's box, the tint under the pointer.
    QColor photoBorder = mixed(palette::outline, palette::accent, 0.1);
    QColor photoFill = palette::field;
    QColor photoEmpty = mixed(palette::field, palette::raised, 0.25);
    QColor photoTint = withAlpha(palette::accent, 0x26);
    // The photo viewer: the barrier behind it, its own fill, its buttons' fill and border.
    QColor viewerBarrier = withAlpha(mixed(palette::shade, palette::black, 0.5), 0xE0);
    QColor viewerFill = mixed(palette::shade, palette::background, 0.25);
    QColor viewerButton = withAlpha(palette::field, 0xCC);
    QColor viewerButtonBorder = mixed(palette::outline, palette::link, 0.1);

    // The small shared views: avatars, the split pane's handle, menus, task cards and chips.
    QColor avatarTile = mixed(palette::field, palette::ink, 0.1);
    QColor avatarDash = palette::dimInk;
    QColor personTile = mixed(palette::raised, palette::slateBlue, 0.4);
    QColor personFigure = mixed(palette::paleBlue, palette::white, 0.5);
    QColor photoBacking = palette::white;
    QColor splitHandle = palette::background;
    QColor splitHandleActive = mixed(palette::field, palette::raised, 0.5);
    QColor splitGrip = mixed(palette::raised, palette::dimInk, 0.25);
    QColor splitGripActive = mixed(palette::midBlue, palette::paleBlue, 0.25);
    QColor splitLower = palette::background;
    QColor splitLowerRule = palette::outline;
    QColor menuFill = mixed(palette::background, palette::slateBlue, 0.4);
    QColor menuBorder = mixed(palette::outline, palette::link, 0.3);
    QColor menuGlyph = mixed(palette::paleInk, palette::link, 0.25);
    QColor menuLabel = mixed(palette::ink, palette::paleBlue, 0.3);
    QColor menuDisabled = mixed(palette::dimInk, palette::slateBlue, 0.2);
    // The shadows under a menu and under a popup over the chat's field.
    QColor menuShadow = withAlpha(palette::black, 110);
    QColor popupShadow = withAlpha(palette::black, 140);
    QColor menuHover = mixed(palette::outline, palette::slateBlue, 0.3);
    QColor cardFace = mixed(palette::background, palette::outline, 0.75);
    QColor cardBorder = mixed(palette::raised, palette::dimInk, 0.25);
    QColor cardBorderHovered = mixed(palette::outline, palette::link, 0.6);
    QColor cardFailedFace = mixed(palette::field, palette::darkRed, 0.25);
    QColor cardFailedBorder = mixed(palette::raised, palette::red, 0.6);
    QColor cardFailedBorderHovered = palette::rose;
    QColor cardCompleteFace = mixed(palette::field, palette::outline, 0.5);
    QColor cardCompleteBorder = mixed(palette::raised, palette::dimInk, 0.2);
    QColor cardRunningBorder = palette::accent;
    QColor cardFocus = mixed(palette::paleInk, palette::link, 0.5);
    QColor cardNumber = palette::paleInk;
    QColor cardTitle = mixed(palette::ink, palette::white, 0.2);
    QColor cardTitleComplete = mixed(palette::paleInk, palette::ink, 0.5);
    QColor cardError = mixed(palette::errorInk, palette::ink, 0.2);
    QColor cardSchedule = palette::mutedInk;
    QColor cardLive = mixed(palette::paleInk, palette::link, 0.5);
    QColor stopFill = palette::slateBlue;
    QColor stopGlyph = mixed(palette::lightBlue, palette::white, 0.3);
    QColor stopFillHovered = mixed(palette::field, palette::darkRed, 0.7);
    QColor stopBorderHovered = mixed(palette::raised, palette::red, 0.6);
    QColor stopGlyphHovered = mixed(palette::errorInk, palette::ink, 0.2);
    QColor chipIdle = mixed(palette::outline, palette::dimInk, 0.1);
    QColor chipIdleGlyph = palette::paleInk;
    QColor chipWorking = palette::slateBlue;
    QColor chipWorkingGlyph = palette::lightBlue;
    QColor chipWaiting = mixed(palette::outline, palette::link, 0.1);
    QColor chipWaitingGlyph = mixed(palette::ink, palette::midBlue, 0.2);
    QColor chipComplete = mixed(palette::outline, palette::deepTeal, 0.4);
    QColor chipCompleteGlyph = palette::paleTeal;
    QColor chipFailed = mixed(palette::field, palette::darkRed, 0.7);
    QColor chipFailedGlyph = mixed(palette::errorInk, palette::ink, 0.2);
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
    QColor background = mixed(palette::black, palette::field, 0.5);
    QColor text = mixed(palette::paleInk, palette::ink, 0.3);
    QColor strong = palette::ink;
    QColor label = mixed(palette::mutedInk, palette::paleInk, 0.2);
    QColor under = palette::dimInk;
    QColor error = palette::brightRed;
    QColor dim = mixed(palette::dimInk, palette::outline, 0.25);
    QColor field = mixed(palette::shade, palette::background, 0.75);
    QColor outline = palette::outline;
    QColor accent = palette::teal;
    QColor button = palette::deepTeal;
    QColor buttonDisabled = mixed(palette::background, palette::outline, 0.25);
    QColor row = mixed(palette::shade, palette::outline, 0.25);
    QColor rowOutline = mixed(palette::field, palette::outline, 0.3);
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
