/*
 * Turns the theme's colours and font names into what Qt takes: a palette, a default font and style
 * sheets. Each sheet is a text with named holes, filled from a list of name and value pairs, so a
 * hole and its pair must be spelled alike. velkaTheme asks Qt for the installed fonts and so needs
 * the application object first; its result goes to applyTheme, which sets palette, font and sheet
 * together. The sheet for the screens before a board is built from its own colours and only
 * returned, not applied.
 */
#include "theme/theme.hpp"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace velka::app {

namespace {

// The first family of the list that is installed, else the last.
QString themeFamily(const QStringList& wanted) {
    const QStringList families = QFontDatabase::families();
    // The match ignores case, and the name is returned as the list spells it, not as the system
    // does.
    for (const auto& family : wanted)
        if (families.contains(family, Qt::CaseInsensitive)) return family;
    // This last name is returned even when it is not installed, and the list must hold at least
    // one name.
    return wanted.back();
}

// Opacity is dropped here: a colour with alpha 0x1F comes out as if it were opaque. A colour that
// needs its alpha goes through sheetColor instead.
QString themeHex(const QColor& colour) { return colour.name(QColor::HexRgb).toUpper(); }

// The sheet with each "%name" hole filled; longer names first, so "%row" never fills the start
// of "%rowOutline".
QString filledSheet(QString sheet, std::vector<std::pair<QString, QString>> values) {
    // The list is the function's own copy, so callers may write their pairs in any order. Were
    // "button" filled before "buttonDisabled", the longer hole would turn into a colour with
    // "Disabled" stuck to its end, and that declaration would be broken.
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Each pass covers the whole sheet, also the text put in by earlier passes, so a value must
    // not itself contain a "%" followed by one of the names. A hole without a pair stays in the
    // sheet as it is, with no error raised here.
    for (const auto& [name, value] : values) sheet.replace(u'%' + name, value);
    return sheet;
}

}  // namespace

Theme velkaTheme() {
    // The colours and the line height come from their members' defaults; only the three font
    // families are worked out below.
    Theme theme;
    theme.bodyFamily = themeFamily({"DM Sans", "DejaVu Sans", "Sans Serif"});
    // The body's family must be settled before this line, since this list and the next both end
    // with it: without Manrope, the titles use whatever the body got.
    theme.titleFamily = themeFamily({"Manrope", theme.bodyFamily});
    theme.glyphFamily = themeFamily({"DejaVu Sans", theme.bodyFamily});
    return theme;
}

QString themeStyleSheet(const Theme& theme) {
    const auto& c = theme.colors;
    // Between equally specific rules Qt takes the later one, so the general QWidget rule stands
    // first and the rules for labels, buttons and menus can override its 14 pixels. Selectors on
    // role, kind or pick read properties of the widget; one changed after the widget was styled
    // has no effect on its look until the widget is polished again.
    const QString sheet = QStringLiteral(R"(
QWidget { color: %text; font-family: "%body"; font-size: 14px; }
QMainWindow, QDialog#page, QWidget#page { background: %background; }
QLabel[role="bodyMedium"] { font-size: 13px; }
QLabel[role="bodySmall"] { font-size: 11px; color: %muted; }
QLabel[role="labelLarge"] { font-size: 12px; font-weight: 600; }
QLabel[role="labelMedium"] { font-size: 11px; font-weight: 600; }
QLabel[role="labelSmall"] { font-size: 10px; color: %muted; }
QLabel[role="headline"] { font-family: "%title"; font-size: 24px; font-weight: 700; }
QLabel[role="titleLarge"] { font-family: "%title"; font-size: 20px; font-weight: 700; }
QLabel[role="titleMedium"] { font-family: "%title"; font-size: 15px; font-weight: 700; }
QLabel[role="titleSmall"] { font-family: "%title"; font-size: 13px; font-weight: 700; }
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox {
  background: %field; border: 1px solid %outline; border-radius: 8px; padding: 10px 11px;
  selection-background-color: %primary; selection-color: %onPrimary; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus { border-color: %primary; }
QComboBox[pick="true"]::drop-down { border: none; background: transparent; width: 24px; }
QPushButton { font-size: 13px; border-radius: 8px; padding: 10px 14px; }
QPushButton[kind="filled"] { background: %primary; color: %onPrimary; font-weight: 600; border: none; }
QPushButton[kind="outlined"] { background: transparent; color: %text; border: 1px solid %outline; }
QPushButton[kind="text"] { background: transparent; color: %muted; border: none; }
QDialog { background: %surface; border-radius: 14px; font-size: 13px; }
QMenu { background: %raised; border-radius: 8px; font-size: 12px; }
QToolTip { background: %raised; color: %text; border: none; border-radius: 6px; font-size: 11px; }
QCheckBox::indicator:unchecked { background: %field; border: 1px solid %outline; }
QCheckBox::indicator:checked { background: %primary; border: 1px solid %primary; }
QScrollBar:vertical { width: 6px; background: transparent; }
QScrollBar:horizontal { height: 6px; background: transparent; }
QScrollBar::handle { background: %outline; border-radius: 3px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %outline; max-height: 1px; margin: 0; }
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled {
  color: %disabledText; background: %background; }
QPushButton[kind="filled"]:disabled { background: %outline; border-color: %outline; color: %muted; }
QPushButton[kind="outlined"]:disabled, QPushButton[kind="text"]:disabled { color: %disabledText; }
QCheckBox:disabled, QRadioButton:disabled { color: %disabledText; }
QMenu::item:disabled { color: %disabledText; }
)");
    // What cannot be used now reads so: dimmer than any enabled text.
    return filledSheet(sheet, {{"background", themeHex(c.background)},
                               {"disabledText", themeHex(c.menuDisabled)},
                               {"text", themeHex(c.onSurface)},
                               {"muted", themeHex(c.muted)},
                               {"field", themeHex(c.field)},
                               {"outline", themeHex(c.outline)},
                               {"primary", themeHex(c.primary)},
                               {"onPrimary", themeHex(c.onPrimary)},
                               {"surface", themeHex(c.surface)},
                               {"raised", themeHex(c.raised)},
                               {"body", theme.bodyFamily},
                               {"title", theme.titleFamily}});
}

QString sheetColor(const QColor& colour) {
    if (colour.alpha() == 255) return themeHex(colour);
    // The accent with alpha 0x1F gives "rgba(91, 156, 255, 31)": alpha is written from 0 to 255
    // like the other channels, not as a fraction.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

QString screenStyleSheet(const ScreenColors& c) {
    // A flat button's rule is as specific as the plain :disabled one and comes later, so its
    // accent text would win on a disabled button; that is why flat buttons have a :disabled rule
    // of their own. A ticked row changes only the border's colour and keeps the fill, width and
    // radius of the row rule. 8226 is the character code of the bullet shown in place of a
    // password's letters.
    const QString sheet = QStringLiteral(R"(
QWidget#screenBackground { background: %background; }
QWidget#screenColumn { background: transparent; }
QLabel { color: %text; }
QLabel[role="title"] { color: %strong; font-size: 26px; font-weight: 600; }
QLabel[role="heading"] { color: %strong; font-size: 17px; font-weight: 600; }
QLabel[role="label"] { color: %label; font-size: 12px; }
QLabel[role="under"] { color: %under; font-size: 11px; }
QLabel[role="error"] { color: %error; }
QLabel[role="dim"] { color: %dim; }
QLineEdit { background: %field; color: %strong; border: 1px solid %outline; border-radius: 8px;
            padding: 8px 10px; lineedit-password-character: 8226; }
QLineEdit:focus { border-color: %accent; }
QLineEdit:disabled { color: %dim; }
QPushButton { background: %button; color: %strong; border: none; border-radius: 8px; padding: 9px 16px; }
QPushButton:disabled { background: %buttonDisabled; color: %dim; }
QPushButton[flat="true"] { background: transparent; color: %accent; padding: 2px 4px; }
QPushButton[flat="true"]:disabled { color: %dim; }
QPushButton[outlined="true"] { background: transparent; color: %text; border: 1px solid %outline; }
QCheckBox { color: %strong; }
QComboBox { background: %field; color: %strong; border: 1px solid %outline; border-radius: 6px; padding: 4px 8px; }
QFrame[role="row"] { background: %row; border: 1px solid %rowOutline; border-radius: 10px; }
QFrame[role="row"][ticked="true"] { border-color: %accent; }
)");
    // The names here must cover the holes above; a new hole needs its pair in this list.
    return filledSheet(sheet, {{"background", themeHex(c.background)},
                               {"rowOutline", themeHex(c.rowOutline)},
                               {"row", themeHex(c.row)},
                               {"buttonDisabled", themeHex(c.buttonDisabled)},
                               {"button", themeHex(c.button)},
                               {"text", themeHex(c.text)},
                               {"strong", themeHex(c.strong)},
                               {"label", themeHex(c.label)},
                               {"under", themeHex(c.under)},
                               {"error", themeHex(c.error)},
                               {"dim", themeHex(c.dim)},
                               {"field", themeHex(c.field)},
                               {"outline", themeHex(c.outline)},
                               {"accent", themeHex(c.accent)}});
}

void applyTheme(QApplication& application, const Theme& theme) {
    const auto& c = theme.colors;
    QPalette palette;
    // A role set without a group holds for active, inactive and disabled widgets alike, so the
    // dimmer look of disabled controls comes from the sheet's :disabled rules and not from this
    // palette.
    palette.setColor(QPalette::Window, c.background);
    palette.setColor(QPalette::Base, c.field);
    palette.setColor(QPalette::AlternateBase, c.surface);
    palette.setColor(QPalette::WindowText, c.onSurface);
    palette.setColor(QPalette::Text, c.onSurface);
    palette.setColor(QPalette::ButtonText, c.onSurface);
    palette.setColor(QPalette::Button, c.surface);
    palette.setColor(QPalette::Highlight, c.primary);
    palette.setColor(QPalette::HighlightedText, c.onPrimary);
    palette.setColor(QPalette::ToolTipBase, c.raised);
    palette.setColor(QPalette::ToolTipText, c.onSurface);
    palette.setColor(QPalette::PlaceholderText, c.muted);
    palette.setColor(QPalette::Link, c.primary);
    palette.setColor(QPalette::Mid, c.outline);
    application.setPalette(palette);
    QFont body(theme.bodyFamily);
    // In pixels, to agree with the 14px of the sheet's QWidget rule; change both together, or text
    // drawn in the default font will differ in size from styled text.
    body.setPixelSize(14);
    application.setFont(body);
    // This sheet reaches all the application's widgets, but where a widget or its parent has a
    // sheet of its own, that one wins any conflict, however specific the rule here is.
    application.setStyleSheet(themeStyleSheet(theme));
}

}  // namespace velka::app
