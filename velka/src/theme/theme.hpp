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
    QColor tabCurrentBorder = palette::accentBlue;
    QColor tabCurrent = palette::ink;
    QColor tabOther = palette::mutedInk;
    QColor heading = mixed(palette::dimInk, palette::softInk, 0.9);
    QColor hint = palette::mutedInk;
    QColor failedFill = mixed(palette::badShade, palette::quietRule, 0.19);
    QColor failedBorder = palette::failedBoxRule;
    QColor failedText = palette::failedBoxInk;
    QColor commentText = palette::softInk;
    QColor botFace = palette::field;
};

// The small secret dialogs: the vault's warning box, a session's "open" mark.
struct SecretDialogColors {
    QColor warningText = palette::cautionInk;
    QColor warningFill = palette::cautionShade;
    QColor warningBorder = mixed(palette::warnToneRule, palette::failedBoxRule, 0.19);
    QColor openMark = palette::focusBlue;
};

// The settings dialog: the chip of the section shown and the others' text, and the tints of a
// row's edit and delete buttons under the pointer.
struct UpdateDialogColours {
    QColor chipShownFill = palette::raised;
    QColor chipShownText = palette::ink;
    QColor chipText = palette::mutedInk;
    QColor editHover = palette::editTint;
    QColor deleteHover = mixed(palette::badShade, palette::badRule, 0.33);
};

// The schedule editor's own colours: a rule's number, and the frame of a time of day.
struct ScheduleColors {
    QColor ruleNumber = palette::paleSlate;
    QColor timeBorder = palette::frame;
};

// The chat's messages: the person's own bubble (a lighter blue) and everyone else's, the open
// buttons in their plain and warning looks, the replying dots, and the composer.
struct ChatColors {
    QColor ownBubbleFill = mixed(palette::deepBlue, palette::raised, 0.38);
    QColor ownBubbleBorder = palette::midBlue;
    QColor bubbleFill = mixed(palette::sideBackground, palette::hoverShade, 0.87);
    QColor bubbleBorder = palette::outline;
    QColor openFill = mixed(palette::sideBackground, palette::background, 0.44);
    QColor openText = palette::linkBlue;
    QColor openBorder = mixed(palette::midBlue, palette::dropBlue, 0.1);
    QColor openWarningText = mixed(palette::screenRed, palette::failedInk, 0.7);
    QColor openWarningBorder = palette::darkRed;
    QColor dots = palette::mutedInk;
    QColor sendFill = palette::deepBlue;
    QColor sendBorder = palette::accentBlue;
    QColor sendOffBorder = palette::quietRule;
    QColor sendOffText = mixed(palette::unlitIcon, palette::tonalInk, 0.2);
    QColor suggestionMarked = mixed(palette::personBlue, palette::outline, 0.13);
    QColor suggestionHover = mixed(palette::well, palette::outline, 0.64);
};

// The board view: a drop column at rest and while a dragged card is over it, and its header.
struct BoardColors {
    QColor lane = mixed(palette::background, palette::hoverShade, 0.59);
    QColor laneBorder = palette::laneRule;
    QColor laneHovered = mixed(palette::well, palette::tonalBlue, 0.58);
    QColor laneBorderHovered = palette::dropBlue;
    QColor header = mixed(palette::sidebarBlue, palette::softInk, 0.94);
};

// The chat's dictation: the mic button at rest, while listening (its pulse runs between the dim
// and bright ends), its turning ring, and the grey note above the field.
struct DictationColors {
    QColor restFill = mixed(palette::sideBackground, palette::background, 0.82);
    QColor restBorder = palette::quietRule;
    QColor restIcon = palette::mutedInk;
    QColor offIcon = palette::unlitIcon;
    QColor red = palette::red;
    QColor darkRed = palette::darkRed;
    QColor lightRed = mixed(palette::screenRed, palette::failedInk, 0.7);
    QColor brightIcon = palette::white;
    QColor ring = palette::accentBlue;
    QColor note = palette::mutedInk;
    QColor noticeFill = palette::surface;
    QColor noticeBorder = palette::quietRule;
    QColor noticeText = palette::ink;
};

// The team sidebar: its rows, the tree's lines, the grid's texts and the zoom section.
struct SidebarColors {
    QColor background = palette::sideBackground;
    QColor selected = mixed(palette::well, palette::editTint, 0.58);
    QColor selectedBorder = palette::selectedRule;
    QColor accent = palette::sidebarBlue;
    QColor hover = mixed(palette::well, palette::raised, 0.16);
    QColor line = mixed(palette::field, palette::noteBlue, 0.28);
    QColor rule = mixed(palette::surface, palette::menuPanel, 0.19);
    QColor name = palette::ink;
    QColor role = palette::dimInk;
    QColor task = mixed(palette::mutedInk, palette::softInk, 0.2);
    QColor taskHovered = mixed(palette::softInk, palette::white, 0.22);
    QColor head = mixed(palette::rowRule, palette::paleSlate, 0.51);
    QColor badge = palette::menuPanel;
    QColor badgeGlyph = mixed(palette::chosenRule, palette::softInk, 0.29);
    QColor options = palette::glyphBlue;
    QColor optionsHovered = mixed(palette::personBlue, palette::outline, 0.13);
};

// The account dialog: the line between what the board is and what this computer does, and
// its tonal button (a quieter fill than the primary one, with light text on it).
struct ConnectionDialogColors {
    QColor divider = palette::rowRule;
    QColor tonalFill = palette::tonalBlue;
    QColor tonalText = palette::tonalInk;
    QColor tonalFillHovered = mixed(palette::midBlue, palette::black, 0.27);
};

// The script dialog: its editor's seven token colours (by the kind the core's highlighter
// gives), the editor's box, the tab strip and the box of a run's log.
struct ScriptDialogColors {
    QColor plain = mixed(palette::softInk, palette::ink, 0.63);
    QColor comment = mixed(palette::frame, palette::paleSlate, 0.58);
    QColor string = palette::stringGreen;
    QColor key = mixed(palette::dimInk, palette::focusBlue, 0.94);
    QColor number = palette::amber;
    QColor keyword = palette::keywordViolet;
    QColor call = mixed(palette::sidebarBlue, palette::focusBlue, 0.32);
    QColor editorFill = mixed(palette::deepest, palette::field, 0.13);
    QColor editorBorder = palette::outline;
    QColor tabRule = palette::outline;
    QColor tabAccent = palette::accentBlue;
    QColor tabCurrent = palette::ink;
    QColor tabOther = mixed(palette::dimInk, palette::paleSlate, 0.27);
    QColor tabCount = palette::mutedInk;
    // The workflow dialog's secret lines.
    QColor secretSet = palette::goodGreen;
    QColor secretMissing = palette::amber;
    QColor noneText = palette::dimInk;
};

// The plug-in forms: the dim help under a field and its links, and the server picker's
// search glyph.
struct TemplateDialogColors {
    QColor help = mixed(palette::dimInk, palette::paleSlate, 0.27);
    QColor helpLink = palette::linkBlue;
    QColor searchGlyph = palette::mutedInk;
};

struct ThemeColors {
    ScheduleColors schedule;
    QColor primary = palette::accentBlue;
    QColor onPrimary = palette::onAccent;
    QColor secondary = palette::accentCyan;
    QColor error = palette::danger;
    QColor surface = palette::surface;
    QColor onSurface = palette::ink;
    QColor raised = palette::raised;
    QColor muted = palette::mutedInk;
    QColor outline = palette::outline;
    QColor background = palette::background;
    QColor field = palette::field;
    // A control under the pointer.
    QColor hover = palette::hoverShade;
    QColor hoverText = mixed(palette::tonalBlue, palette::ink, 0.88);
    // The bars at the window's edges.
    QColor bar = mixed(palette::background, palette::card, 0.44);
    // Something running: the breathing dot of a run line.
    QColor running = palette::runningGreen;
    // A warning across the width (the board is offline): its fill, its border and its text.
    QColor warningFill = palette::warningShade;
    QColor warningBorder = palette::warningRule;
    QColor warningText = palette::warningInk;
    // Something locked (the vault).
    QColor lockedFill = palette::lockedShade;
    QColor lockedBorder = palette::lockedRule;
    QColor lockedText = palette::lockedInk;
    // Behind a view that covers the screen, nearly opaque.
    QColor veil = withAlpha(palette::background, 242);
    // What stands behind a view that has nothing to show yet.
    QColor empty = mixed(palette::shade, palette::sideBackground, 0.84);
    // A dialog: the darkened barrier over the window, its card, the card's edge, the close
    // glyph, the subtitle and the error line.
    QColor dialogBarrier = withAlpha(palette::shade, 0xBB);
    QColor dialogCard = palette::card;
    QColor dialogBorder = palette::frame;
    QColor dialogClose = mixed(palette::cardSlate, palette::tonalInk, 0.83);
    QColor dialogSubtitle = mixed(palette::paleSlate, palette::softInk, 0.25);
    QColor dialogError = palette::errorInk;
    // The dialogs' fields: a warning hint, something in place (a secret that is set), a note
    // and a link, a removal or other danger.
    QColor hintWarning = palette::amber;
    QColor hintGood = palette::goodGreen;
    QColor note = palette::noteBlue;
    QColor danger = palette::danger;
    // A selectable row of a dialog's list: its border and fill, chosen or not.
    QColor rowSelectedBorder = palette::chosenRule;
    QColor rowSelectedFill = mixed(palette::field, palette::editTint, 0.42);
    QColor rowBorder = palette::rowRule;
    QColor rowFill = mixed(palette::onAccent, palette::well, 0.85);
    // The tags' tones: a neutral fact, something that went well, a warning, a failure.
    ToneColors tonePlain{palette::plainToneShade, palette::plainToneRule, palette::plainToneInk};
    ToneColors toneGood{palette::goodShade, palette::goodRule, palette::goodInk};
    ToneColors toneWarn{mixed(palette::sideBackground, palette::warningRule, 0.4), palette::warnToneRule,
                        palette::warnToneInk};
    ToneColors toneBad{palette::badShade, palette::badRule, palette::badInk};
    // Message text: a link and a mention's text, a mention's fill, an underline mark, code's
    // fill, a table's header row, and the faint fill of the link button under a message.
    QColor link = palette::linkBlue;
    QColor mentionFill = mixed(palette::field, palette::deepBlue, 0.69);
    QColor underline = palette::accentBlue;
    QColor codeFill = mixed(palette::shade, palette::sideBackground, 0.69);
    QColor tableHeader = mixed(palette::sideBackground, palette::hoverShade, 0.87);
    QColor linkFill = withAlpha(palette::accentBlue, 0x1F);
    // Photos: a frame's border and fill, an empty picture's box, the tint under the pointer.
    QColor photoBorder = palette::rowRule;
    QColor photoFill = mixed(palette::onAccent, palette::well, 0.8);
    QColor photoEmpty = palette::well;
    QColor photoTint = withAlpha(palette::accentBlue, 0x26);
    // The photo viewer: the barrier behind it, its own fill, its buttons' fill and border.
    QColor viewerBarrier = withAlpha(mixed(palette::shade, palette::black, 0.46), 0xE0);
    QColor viewerFill = mixed(palette::shade, palette::sideBackground, 0.39);
    QColor viewerButton = withAlpha(mixed(palette::onAccent, palette::well, 0.8), 0xCC);
    QColor viewerButtonBorder = mixed(palette::surface, palette::frame, 0.52);

    // The small shared views: avatars, the split pane's handle, menus, task cards and chips.
    QColor avatarTile = palette::avatarSlate;
    QColor avatarDash = palette::dimInk;
    QColor personTile = palette::personBlue;
    QColor personFigure = mixed(palette::focusBlue, palette::ink, 0.61);
    QColor photoBacking = palette::white;
    QColor splitHandle = palette::background;
    QColor splitHandleActive = mixed(palette::well, palette::menuPanel, 0.28);
    QColor splitGrip = mixed(palette::rowRule, palette::unlitIcon, 0.24);
    QColor splitGripActive = mixed(palette::midBlue, palette::focusBlue, 0.24);
    QColor splitLower = mixed(palette::sideBackground, palette::background, 0.82);
    QColor splitLowerRule = mixed(palette::cardSlate, palette::laneRule, 0.57);
    QColor menuFill = palette::menuPanel;
    QColor menuBorder = mixed(palette::avatarSlate, palette::linkBlue, 0.33);
    QColor menuGlyph = palette::glyphBlue;
    QColor menuLabel = mixed(palette::sidebarBlue, palette::softInk, 0.94);
    QColor menuDisabled = mixed(palette::rowRule, palette::paleSlate, 0.51);
    // The shadows under a menu and under a popup over the chat's field.
    QColor menuShadow = withAlpha(palette::black, 110);
    QColor popupShadow = withAlpha(palette::black, 140);
    QColor menuHover = mixed(palette::personBlue, palette::laneRule, 0.42);
    QColor cardFace = palette::cardSlate;
    QColor cardBorder = mixed(palette::laneRule, palette::plainToneInk, 0.08);
    QColor cardBorderHovered = mixed(palette::unlitIcon, palette::chosenRule, 0.71);
    QColor cardFailedFace = mixed(palette::well, palette::badShade, 0.55);
    QColor cardFailedBorder = palette::failedRule;
    QColor cardFailedBorderHovered = palette::failedRuleLit;
    QColor cardCompleteFace = mixed(palette::surface, palette::menuPanel, 0.13);
    QColor cardCompleteBorder = palette::doneRule;
    QColor cardRunningBorder = palette::accentBlue;
    QColor cardFocus = palette::focusBlue;
    QColor cardNumber = mixed(palette::paleSlate, palette::softInk, 0.29);
    QColor cardTitle = mixed(palette::ink, palette::white, 0.15);
    QColor cardTitleComplete = mixed(palette::avatarSlate, palette::softInk, 0.95);
    QColor cardError = palette::failedInk;
    QColor cardSchedule = palette::mutedInk;
    QColor cardLive = palette::focusBlue;
    QColor stopFill = mixed(palette::surface, palette::midBlue, 0.44);
    QColor stopGlyph = mixed(palette::workingGlyph, palette::tonalInk, 0.63);
    QColor stopFillHovered = mixed(palette::hoverShade, palette::darkRed, 0.67);
    QColor stopBorderHovered = palette::failedRule;
    QColor stopGlyphHovered = palette::failedInk;
    QColor chipIdle = mixed(palette::doneRule, palette::badShade, 0.1);
    QColor chipIdleGlyph = mixed(palette::paleSlate, palette::softInk, 0.29);
    QColor chipWorking = mixed(palette::surface, palette::midBlue, 0.44);
    QColor chipWorkingGlyph = palette::workingGlyph;
    QColor chipWaiting = palette::waitingSlate;
    QColor chipWaitingGlyph = palette::waitingGlyph;
    QColor chipComplete = palette::completeTeal;
    QColor chipCompleteGlyph = palette::paleTeal;
    QColor chipFailed = mixed(palette::hoverShade, palette::darkRed, 0.67);
    QColor chipFailedGlyph = palette::failedInk;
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
    QColor background = palette::deepest;
    QColor text = mixed(palette::mutedInk, palette::softInk, 0.71);
    QColor strong = palette::ink;
    QColor label = mixed(palette::mutedInk, palette::glyphBlue, 0.14);
    QColor under = palette::dimInk;
    QColor error = palette::screenRed;
    QColor dim = mixed(palette::outline, palette::dimInk, 0.76);
    QColor field = mixed(palette::sideBackground, palette::background, 0.44);
    QColor outline = mixed(palette::cardSlate, palette::laneRule, 0.57);
    QColor accent = palette::accentCyan;
    QColor button = palette::deepCyan;
    QColor buttonDisabled = mixed(palette::deepest, palette::rowRule, 0.38);
    QColor row = mixed(palette::sideBackground, palette::hoverShade, 0.1);
    QColor rowOutline = mixed(palette::hoverShade, palette::quietRule, 0.12);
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
