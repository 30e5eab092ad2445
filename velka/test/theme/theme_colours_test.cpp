// The theme's colours: a small palette of named colours, and every colour a view shows made
// plainly from it without moving by more than an eye can see.
#include "theme/colour_mix.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

#include <QColor>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace velka::app {
namespace theme_colours_test {

// A colour a view shows, and the value it had before the palette was made small: this table is
// the record that nothing on screen moved. A channel may move by 3 of 255 at the most (no one
// sees that); the opacity stays as it was.
struct Kept {
    // Points at a string literal, so the struct owns nothing and rows copy freely. It is used only
    // as the trace text of a failing check, and follows the member path in the theme, as in
    // "chat.dots".
    const char* name;
    // Copied out of the theme, so it stays good after the theme object it came from is gone.
    QColor now;
    // Laid out as 0xAARRGGBB: 0xBB070D17 is opacity 187, red 7, green 13, blue 23. It is kept as a
    // raw QRgb and read with qAlpha, qRed and the like, because a QColor built straight from a
    // QRgb takes the colour as opaque and would lose the 187.
    QRgb before;
};

// Pairs each colour the theme gives now with its recorded value, one row per use. Two uses may
// share a value, as "surface" and "dictation.noticeFill" do, and each still has its own row, so
// that either one moving is reported by name. Both the check on movement and the check on mixes
// walk this table, so a theme colour without a row is seen by neither of them.
std::vector<Kept> keptColours() {
    // Nothing is passed in, so the rows hold the colours that default construction gives.
    const ThemeColors t;
    // A separate type with member names that also occur in the theme, such as background and
    // error. Its rows carry the prefix "screen." so that a failure tells the two apart.
    const ScreenColors s;
    // The braces fill the fields in their declared order: name, now, before. The last value has to
    // stay a written-out number: taken from the theme or the palette it would follow every change,
    // and the check would compare a colour with itself. Because it stands still, small moves add
    // up against it: a red of 91 changed to 93 passes, but changed again to 95 it is 4 away and
    // fails.
    return {
        {"schedule.ruleNumber", t.schedule.ruleNumber, 0xFFA9BBD0},
        {"schedule.timeBorder", t.schedule.timeBorder, 0xFF46607D},
        {"primary", t.primary, 0xFF5B9CFF},
        {"onPrimary", t.onPrimary, 0xFF07111F},
        {"secondary", t.secondary, 0xFF3CD6E8},
        {"error", t.error, 0xFFE5737A},
        {"surface", t.surface, 0xFF222E3E},
        {"onSurface", t.onSurface, 0xFFEEF3FA},
        {"raised", t.raised, 0xFF21344A},
        {"muted", t.muted, 0xFF9CACBF},
        {"outline", t.outline, 0xFF2C3B4D},
        {"background", t.background, 0xFF151E2A},
        {"field", t.field, 0xFF162233},
        {"hover", t.hover, 0xFF1B2838},
        {"hoverText", t.hoverText, 0xFFD6DFEA},
        {"bar", t.bar, 0xFF1A2533},
        {"running", t.running, 0xFF3DD68C},
        {"warningFill", t.warningFill, 0xFF332712},
        {"warningBorder", t.warningBorder, 0xFF7A5A1E},
        {"warningText", t.warningText, 0xFFF5C96B},
        {"lockedFill", t.lockedFill, 0xFF2A223F},
        {"lockedBorder", t.lockedBorder, 0xFF5E4A8F},
        {"lockedText", t.lockedText, 0xFFD2C2FF},
        {"veil", t.veil, 0xF2151E2A},
        {"empty", t.empty, 0xFF0F1620},
        {"dialogBarrier", t.dialogBarrier, 0xBB070D17},
        {"dialogCard", t.dialogCard, 0xFF202D3E},
        {"dialogBorder", t.dialogBorder, 0xFF46607D},
        {"dialogClose", t.dialogClose, 0xFFBDCBE0},
        {"dialogSubtitle", t.dialogSubtitle, 0xFFB6C6D9},
        {"dialogError", t.dialogError, 0xFFFFB4C5},
        {"hintWarning", t.hintWarning, 0xFFE8B86D},
        {"hintGood", t.hintGood, 0xFF6FCF97},
        {"note", t.note, 0xFF96BCE9},
        {"danger", t.danger, 0xFFE5737A},
        {"rowSelectedBorder", t.rowSelectedBorder, 0xFF6F9FD8},
        {"rowSelectedFill", t.rowSelectedFill, 0xFF1D2F45},
        {"rowBorder", t.rowBorder, 0xFF33475F},
        {"rowFill", t.rowFill, 0xFF172536},
        {"tonePlain.fill", t.tonePlain.fill, 0xFF22304A},
        {"tonePlain.border", t.tonePlain.border, 0xFF3F5A86},
        {"tonePlain.text", t.tonePlain.text, 0xFFA8C4F0},
        {"toneGood.fill", t.toneGood.fill, 0xFF1D3A2C},
        {"toneGood.border", t.toneGood.border, 0xFF2F6B4C},
        {"toneGood.text", t.toneGood.text, 0xFF8FE0B4},
        {"toneWarn.fill", t.toneWarn.fill, 0xFF3A3220},
        {"toneWarn.border", t.toneWarn.border, 0xFF6B5A2F},
        {"toneWarn.text", t.toneWarn.text, 0xFFE0CF8F},
        {"toneBad.fill", t.toneBad.fill, 0xFF3A2028},
        {"toneBad.border", t.toneBad.border, 0xFF6B2F3F},
        {"toneBad.text", t.toneBad.text, 0xFFE8A8B8},
        {"link", t.link, 0xFF8CC4FF},
        {"mentionFill", t.mentionFill, 0xFF1B365C},
        {"underline", t.underline, 0xFF5B9CFF},
        {"codeFill", t.codeFill, 0xFF0D151F},
        {"tableHeader", t.tableHeader, 0xFF1A2635},
        {"linkFill", t.linkFill, 0x1F5B9CFF},
        {"photoBorder", t.photoBorder, 0xFF33475F},
        {"photoFill", t.photoFill, 0xFF162335},
        {"photoEmpty", t.photoEmpty, 0xFF1A283A},
        {"photoTint", t.photoTint, 0x265B9CFF},
        {"viewerBarrier", t.viewerBarrier, 0xE004070C},
        {"viewerFill", t.viewerFill, 0xFF0B111B},
        {"viewerButton", t.viewerButton, 0xCC162335},
        {"viewerButtonBorder", t.viewerButtonBorder, 0xFF35485F},
        {"avatarTile", t.avatarTile, 0xFF2B3545},
        {"avatarDash", t.avatarDash, 0xFF7F8EA1},
        {"personTile", t.personTile, 0xFF2A3F5C},
        {"personFigure", t.personFigure, 0xFFCFE0F4},
        {"photoBacking", t.photoBacking, 0xFFFFFFFF},
        {"splitHandle", t.splitHandle, 0xFF151E2A},
        {"splitHandleActive", t.splitHandleActive, 0xFF1D2B3D},
        {"splitGrip", t.splitGrip, 0xFF3A4C62},
        {"splitGripActive", t.splitGripActive, 0xFF5B8AC4},
        {"splitLower", t.splitLower, 0xFF141D29},
        {"splitLowerRule", t.splitLowerRule, 0xFF2B3B4E},
        {"menuFill", t.menuFill, 0xFF233246},
        {"menuBorder", t.menuBorder, 0xFF4B6482},
        {"menuGlyph", t.menuGlyph, 0xFFAEC8E6},
        {"menuLabel", t.menuLabel, 0xFFD5E3F4},
        {"menuDisabled", t.menuDisabled, 0xFF6F8299},
        {"menuShadow", t.menuShadow, 0x6E000000},
        {"popupShadow", t.popupShadow, 0x8C000000},
        {"menuHover", t.menuHover, 0xFF2D4059},
        {"cardFace", t.cardFace, 0xFF253246},
        {"cardBorder", t.cardBorder, 0xFF3A4B60},
        {"cardBorderHovered", t.cardBorderHovered, 0xFF668BB8},
        {"cardFailedFace", t.cardFailedFace, 0xFF2C2430},
        {"cardFailedBorder", t.cardFailedBorder, 0xFFA04155},
        {"cardFailedBorderHovered", t.cardFailedBorderHovered, 0xFFD28497},
        {"cardCompleteFace", t.cardCompleteFace, 0xFF222F3F},
        {"cardCompleteBorder", t.cardCompleteBorder, 0xFF344659},
        {"cardRunningBorder", t.cardRunningBorder, 0xFF5B9CFF},
        {"cardFocus", t.cardFocus, 0xFF9FC3EA},
        {"cardNumber", t.cardNumber, 0xFFB8C8DA},
        {"cardTitle", t.cardTitle, 0xFFF1F5FB},
        {"cardTitleComplete", t.cardTitleComplete, 0xFFD3DEEB},
        {"cardError", t.cardError, 0xFFFFC2CD},
        {"cardSchedule", t.cardSchedule, 0xFF9CACBF},
        {"cardLive", t.cardLive, 0xFF9FC3EA},
        {"stopFill", t.stopFill, 0xFF324F74},
        {"stopGlyph", t.stopGlyph, 0xFFCFE3FF},
        {"stopFillHovered", t.stopFillHovered, 0xFF5B2733},
        {"stopBorderHovered", t.stopBorderHovered, 0xFFA04155},
        {"stopGlyphHovered", t.stopGlyphHovered, 0xFFFFC2CD},
        {"chipIdle", t.chipIdle, 0xFF354254},
        {"chipIdleGlyph", t.chipIdleGlyph, 0xFFB8C8DA},
        {"chipWorking", t.chipWorking, 0xFF324F74},
        {"chipWorkingGlyph", t.chipWorkingGlyph, 0xFFB8D8FF},
        {"chipWaiting", t.chipWaiting, 0xFF354761},
        {"chipWaitingGlyph", t.chipWaitingGlyph, 0xFFCAD7EF},
        {"chipComplete", t.chipComplete, 0xFF285167},
        {"chipCompleteGlyph", t.chipCompleteGlyph, 0xFFB8E3EF},
        {"chipFailed", t.chipFailed, 0xFF5B2733},
        {"chipFailedGlyph", t.chipFailedGlyph, 0xFFFFC2CD},
        {"taskDialog.tabRule", t.taskDialog.tabRule, 0xFF2C3B4D},
        {"taskDialog.tabCurrentBorder", t.taskDialog.tabCurrentBorder, 0xFF5B9CFF},
        {"taskDialog.tabCurrent", t.taskDialog.tabCurrent, 0xFFEEF3FA},
        {"taskDialog.tabOther", t.taskDialog.tabOther, 0xFF9CACBF},
        {"taskDialog.heading", t.taskDialog.heading, 0xFFD3DEEC},
        {"taskDialog.hint", t.taskDialog.hint, 0xFF9CACBF},
        {"taskDialog.failedFill", t.taskDialog.failedFill, 0xFF3A2731},
        {"taskDialog.failedBorder", t.taskDialog.failedBorder, 0xFF6D4452},
        {"taskDialog.failedText", t.taskDialog.failedText, 0xFFFFC9D4},
        {"taskDialog.commentText", t.taskDialog.commentText, 0xFFDCE7F4},
        {"taskDialog.botFace", t.taskDialog.botFace, 0xFF162233},
        {"secretDialogs.warningText", t.secretDialogs.warningText, 0xFFF2D9A8},
        {"secretDialogs.warningFill", t.secretDialogs.warningFill, 0xFF352C1D},
        {"secretDialogs.warningBorder", t.secretDialogs.warningBorder, 0xFF6B5636},
        {"secretDialogs.openMark", t.secretDialogs.openMark, 0xFF9FC3EA},
        {"chat.ownBubbleFill", t.chat.ownBubbleFill, 0xFF1F3B60},
        {"chat.ownBubbleBorder", t.chat.ownBubbleBorder, 0xFF4678B8},
        {"chat.bubbleFill", t.chat.bubbleFill, 0xFF1A2635},
        {"chat.bubbleBorder", t.chat.bubbleBorder, 0xFF2C3B4D},
        {"chat.openFill", t.chat.openFill, 0xFF121B26},
        {"chat.openText", t.chat.openText, 0xFF8CC4FF},
        {"chat.openBorder", t.chat.openBorder, 0xFF4A7DBF},
        {"chat.openWarningText", t.chat.openWarningText, 0xFFFFA8B0},
        {"chat.openWarningBorder", t.chat.openWarningBorder, 0xFF7A2630},
        {"chat.dots", t.chat.dots, 0xFF9CACBF},
        {"chat.sendFill", t.chat.sendFill, 0xFF1D3F6E},
        {"chat.sendBorder", t.chat.sendBorder, 0xFF5B9CFF},
        {"chat.sendOffBorder", t.chat.sendOffBorder, 0xFF3A4655},
        {"chat.sendOffText", t.chat.sendOffText, 0xFF6B7888},
        {"chat.suggestionMarked", t.chat.suggestionMarked, 0xFF2A3E5A},
        {"chat.suggestionHover", t.chat.suggestionHover, 0xFF263446},
        {"board.lane", t.board.lane, 0xFF192432},
        {"board.laneBorder", t.board.laneBorder, 0xFF304154},
        {"board.laneHovered", t.board.laneHovered, 0xFF233C5A},
        {"board.laneBorderHovered", t.board.laneBorderHovered, 0xFF6CA9FF},
        {"board.header", t.board.header, 0xFFD5E3F4},
        {"dictation.restFill", t.dictation.restFill, 0xFF141D29},
        {"dictation.restBorder", t.dictation.restBorder, 0xFF3A4655},
        {"dictation.restIcon", t.dictation.restIcon, 0xFF9CACBF},
        {"dictation.offIcon", t.dictation.offIcon, 0xFF4F5B6A},
        {"dictation.red", t.dictation.red, 0xFFF04A57},
        {"dictation.darkRed", t.dictation.darkRed, 0xFF7A2630},
        {"dictation.lightRed", t.dictation.lightRed, 0xFFFFA8B0},
        {"dictation.brightIcon", t.dictation.brightIcon, 0xFFFFFFFF},
        {"dictation.ring", t.dictation.ring, 0xFF5B9CFF},
        {"dictation.note", t.dictation.note, 0xFF9CACBF},
        {"dictation.noticeFill", t.dictation.noticeFill, 0xFF222E3E},
        {"dictation.noticeBorder", t.dictation.noticeBorder, 0xFF3A4655},
        {"dictation.noticeText", t.dictation.noticeText, 0xFFEEF3FA},
        {"sidebar.background", t.sidebar.background, 0xFF101822},
        {"sidebar.selected", t.sidebar.selected, 0xFF22364F},
        {"sidebar.selectedBorder", t.sidebar.selectedBorder, 0xFF365579},
        {"sidebar.accent", t.sidebar.accent, 0xFF65A2FA},
        {"sidebar.hover", t.sidebar.hover, 0xFF1B2A3D},
        {"sidebar.line", t.sidebar.line, 0xFF3A4D66},
        {"sidebar.rule", t.sidebar.rule, 0xFF222F40},
        {"sidebar.name", t.sidebar.name, 0xFFEEF3FA},
        {"sidebar.role", t.sidebar.role, 0xFF7F8EA1},
        {"sidebar.task", t.sidebar.task, 0xFFA9B8CA},
        {"sidebar.taskHovered", t.sidebar.taskHovered, 0xFFE4ECF6},
        {"sidebar.head", t.sidebar.head, 0xFF6F8299},
        {"sidebar.badge", t.sidebar.badge, 0xFF233246},
        {"sidebar.badgeGlyph", t.sidebar.badgeGlyph, 0xFF8FB4E0},
        {"sidebar.options", t.sidebar.options, 0xFFAEC8E6},
        {"sidebar.optionsHovered", t.sidebar.optionsHovered, 0xFF2A3E5A},
        {"connectionDialog.divider", t.connectionDialog.divider, 0xFF33475F},
        {"connectionDialog.tonalFill", t.connectionDialog.tonalFill, 0xFF2A4A72},
        {"connectionDialog.tonalText", t.connectionDialog.tonalText, 0xFFDCEAFF},
        {"connectionDialog.tonalFillHovered", t.connectionDialog.tonalFillHovered, 0xFF335886},
        {"scripts.plain", t.scripts.plain, 0xFFE7EFF8},
        {"scripts.comment", t.scripts.comment, 0xFF7F95AD},
        {"scripts.string", t.scripts.string, 0xFF9FD8A8},
        {"scripts.key", t.scripts.key, 0xFF9DC0E6},
        {"scripts.number", t.scripts.number, 0xFFE8B86D},
        {"scripts.keyword", t.scripts.keyword, 0xFFC79BFF},
        {"scripts.call", t.scripts.call, 0xFF78ADF5},
        {"scripts.editorFill", t.scripts.editorFill, 0xFF0C131C},
        {"scripts.editorBorder", t.scripts.editorBorder, 0xFF2C3B4D},
        {"scripts.tabRule", t.scripts.tabRule, 0xFF2C3B4D},
        {"scripts.tabAccent", t.scripts.tabAccent, 0xFF5B9CFF},
        {"scripts.tabCurrent", t.scripts.tabCurrent, 0xFFEEF3FA},
        {"scripts.tabOther", t.scripts.tabOther, 0xFF8A9AAE},
        {"scripts.tabCount", t.scripts.tabCount, 0xFF9CACBF},
        {"scripts.secretSet", t.scripts.secretSet, 0xFF6FCF97},
        {"scripts.secretMissing", t.scripts.secretMissing, 0xFFE8B86D},
        {"scripts.noneText", t.scripts.noneText, 0xFF7F8EA1},
        {"templateDialog.help", t.templateDialog.help, 0xFF8A9AAE},
        {"templateDialog.helpLink", t.templateDialog.helpLink, 0xFF8CC4FF},
        {"templateDialog.searchGlyph", t.templateDialog.searchGlyph, 0xFF9CACBF},
        {"updateDialog.chipShownFill", t.updateDialog.chipShownFill, 0xFF21344A},
        {"updateDialog.chipShownText", t.updateDialog.chipShownText, 0xFFEEF3FA},
        {"updateDialog.chipText", t.updateDialog.chipText, 0xFF9CACBF},
        {"updateDialog.editHover", t.updateDialog.editHover, 0xFF27405E},
        {"updateDialog.deleteHover", t.updateDialog.deleteHover, 0xFF4A2530},
        {"screen.background", s.background, 0xFF0B1118},
        {"screen.text", s.text, 0xFFC9D6E5},
        {"screen.strong", s.strong, 0xFFEEF3FA},
        {"screen.label", s.label, 0xFF9FB0C4},
        {"screen.under", s.under, 0xFF7F8EA1},
        {"screen.error", s.error, 0xFFFF6B6B},
        {"screen.dim", s.dim, 0xFF6B7A8D},
        {"screen.field", s.field, 0xFF121B26},
        {"screen.outline", s.outline, 0xFF2B3B4E},
        {"screen.accent", s.accent, 0xFF3CD6E8},
        {"screen.button", s.button, 0xFF1F6F8B},
        {"screen.buttonDisabled", s.buttonDisabled, 0xFF1A2633},
        {"screen.row", s.row, 0xFF111A24},
        {"screen.rowOutline", s.rowOutline, 0xFF1F2C3B},
    };
}

// Each row is judged channel by channel, not by a total, so a colour may be 3 away in red, green
// and blue at once and still pass. For "primary", recorded as 0xFF5B9CFF, red may lie in 88 to 94,
// green in 153 to 159 and blue in 252 to 255.
TEST(ThemeColours, NoColourAViewShowsMovesByMoreThanThreeInAChannel) {
    const auto kept = keptColours();
    // A row dropped from the table would otherwise just go unchecked while the test passed. The
    // count must change together with the rows; it is an assertion, so a wrong count ends the test
    // before any colour is compared.
    ASSERT_EQ(kept.size(), 223u);
    for (const auto& colour : kept) {
        // The four checks below read the same for every row, so without the name a failure would
        // show two numbers and not say whose they are. The trace lasts for one turn of the loop.
        SCOPED_TRACE(colour.name);
        // Opacity gets no leeway: "veil" must stay at 0xF2, which is 242, and the rows recorded
        // with 0xFF must stay fully opaque.
        EXPECT_EQ(colour.now.alpha(), qAlpha(colour.before));
        // Both sides are signed ints, so a channel that went down gives a negative difference and
        // abs measures it like a rise. These are expectations, not assertions, so one run reports
        // every channel that is out, in every row.
        EXPECT_LE(std::abs(colour.now.red() - qRed(colour.before)), 3);
        EXPECT_LE(std::abs(colour.now.green() - qGreen(colour.before)), 3);
        EXPECT_LE(std::abs(colour.now.blue() - qBlue(colour.before)), 3);
    }
}

// Other checks look for these to the digit: the selected tab's fill in a grab of the window,
// the wordmark's teal dot, the light text.
TEST(ThemeColours, ColoursOtherChecksLookForStayExact) {
    // These colours also have rows in the table, but there a value of (36, 52, 74) would still
    // pass for the recorded (33, 52, 74). Here equality leaves no room. QColor also compares the
    // opacity and the colour model, and three-argument construction gives an opaque RGB colour, so
    // the theme's value must be that too.
    const ThemeColors t;
    const ScreenColors s;
    EXPECT_EQ(t.raised, QColor(0x21, 0x34, 0x4A));
    // The same fill as the raised one, pinned separately because it is a member of its own: within
    // the table's leeway the two could drift apart.
    EXPECT_EQ(t.updateDialog.chipShownFill, QColor(0x21, 0x34, 0x4A));
    EXPECT_EQ(t.secondary, QColor(0x3C, 0xD6, 0xE8));
    // The teal is held by both types, so each copy is pinned; changing one of them alone fails
    // here.
    EXPECT_EQ(s.accent, QColor(0x3C, 0xD6, 0xE8));
    EXPECT_EQ(t.onSurface, QColor(0xEE, 0xF3, 0xFA));
    // The light text is likewise held twice, here as the strong text of the screen colours.
    EXPECT_EQ(s.strong, QColor(0xEE, 0xF3, 0xFA));
}

// The size and the distinctness are checked apart: the size alone would accept the same colour
// under two names, and distinctness alone would accept a palette that had grown.
TEST(ThemeColours, ThePaletteNamesFortyFourDistinctColours) {
    EXPECT_EQ(palette::all.size(), 44u);
    // Keyed by the packed number because a set needs an order, which QRgb has as an unsigned
    // integer and QColor does not offer.
    std::set<QRgb> distinct;
    for (const auto& colour : palette::all) {
        // Opacity belongs to the use and not to the name: "linkFill" is recorded with the red,
        // green and blue of "primary" at opacity 0x1F. The check also matters to the set below,
        // since rgb() leaves opacity out and two entries differing only in that would count as
        // one.
        EXPECT_EQ(colour.alpha(), 255);
        distinct.insert(colour.rgb());
    }
    // Measured against the palette's own size, not the number 44, so it still answers the question
    // of duplicates when the count above has failed. With two alike among 44 entries the set holds
    // 43 and this fails.
    EXPECT_EQ(distinct.size(), palette::all.size());
}

// Every colour a view shows is a named colour (perhaps with an opacity) or a mix of two named
// colours at a plain fraction, never a fraction fitted to hit an old value.
TEST(ThemeColours, EveryColourIsANamedOneOrAPlainMixOfTwo) {
    // The tenths and the quarters. Each fraction has its counterpart in the list, as 0.3 has 0.7,
    // and 0 and 1 are absent because they would only give the two ends, which are named colours
    // already. Every fraction added here lets more colours through and so weakens the test.
    const double plain[] = {0.1, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.9};
    // Collected once, before the rows are walked, so that each row costs one lookup. With 44 named
    // colours there are 44 times 44 times 11, or 21,296, mixes and the 44 colours themselves; the
    // set keeps fewer wherever results coincide.
    std::set<QRgb> made;
    for (const auto& from : palette::all) {
        // Puts the named colour in as it is, without relying on how a mix of a colour with itself
        // rounds.
        made.insert(from.rgb());
        // Runs over the whole palette again, so each pair comes up in both orders and it does not
        // matter from which end mixed counts its fraction.
        for (const auto& to : palette::all)
            for (double at : plain) made.insert(mixed(from, to, at).rgb());
    }
    // The same rows as in the check on movement, but with the opposite question: that one asks how
    // far a colour is from its record, this one whether it can be made from the palette at all. A
    // new or changed colour has to satisfy both.
    for (const auto& colour : keptColours()) {
        SCOPED_TRACE(colour.name);
        // The match is exact, with no leeway of 3: a channel nudged by one fails unless some other
        // mix happens to give that very colour. rgb() reports full opacity whatever the colour
        // has, so a translucent one such as "photoTint" is looked up by its red, green and blue
        // alone, and its opacity is left to the check on movement.
        EXPECT_TRUE(made.contains(colour.now.rgb()));
    }
}

}  // namespace theme_colours_test
}  // namespace velka::app
