/*
 * Lays out a row of scrollable tabs and a settings button, and turns taps and key moves into
 * signals. Choosing a tab only emits tabChosen: the mark moves when the owner answers with
 * setCurrent, so the owner holds the choice. setTabs and setCurrent may come in either order,
 * since both end in select, which matches the stored id against the stored entries.
 */
#include "screens/shell/top_bar.hpp"

#include "components/layouts.hpp"
#include "components/tab_strip.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QScrollArea>

namespace velka::app {

namespace {

TabColors topBarColors() {
    const ThemeColors& c = themeColors();
    return {.text = c.muted,
            .selectedText = c.onSurface,
            .selectedFill = c.raised,
            .hoveredText = c.hoverText,
            .hoveredFill = c.hover,
            .focus = c.primary};
}

}  // namespace

TopBar::TopBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("topbar"));
    // A plain QWidget subclass paints no style sheet border without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#topbar { border-bottom: 1px solid %1; }").arg(sheetColor(themeColors().outline)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The strip fills the free width, and scrolls sideways only once its tabs need more than that.
    scroller->setWidgetResizable(true);
    scroller->setFixedHeight(40);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    _strip = new TabStrip(QStringLiteral("Categories"), scroller);
    _strip->setObjectName(QStringLiteral("categoryTabs"));
    _row = rowIn(_strip, 6);
    _row->addStretch(1);
    // Replaces the member's null start, as the row the tabs go into exists only from here on.
    _tabs = KeyedRows<TabButton>(_row);
    scroller->setWidget(_strip);
    row->addWidget(scroller, 1);
    auto* settings = new TabButton(TabButton::Kind::button, QStringLiteral("\u2699"), QStringLiteral("Settings"),
                                   topBarColors(), this);
    settings->setObjectName(QStringLiteral("settingsTab"));
    settings->setToolTip(QStringLiteral("Settings"));
    settings->setFocusPolicy(Qt::TabFocus);
    settings->onTap([this] { Q_EMIT settingsAsked(); });
    row->addWidget(settings);
}

void TopBar::setTabs(std::vector<TabEntry> entries) {
    // The flag lets a first call with an empty list through, which would otherwise equal the empty
    // starting entries and be skipped.
    if (_tabsShown && entries == _entries) return;
    _tabsShown = true;
    _entries = std::move(entries);
    // Kept by category: the tab the keys are on stays while categories come, go or are renamed.
    std::vector<std::string> keys;
    for (const auto& entry : _entries) keys.push_back(entry.id);
    const auto colors = topBarColors();
    _tabs.show(
        keys,
        [this, &colors](std::size_t index) {
            const auto id = QString::fromStdString(_entries[index].id);
            auto* tab = new TabButton(TabButton::Kind::tab, QString(), QString(), colors, _strip);
            tab->setObjectName(QStringLiteral("tab:") + id);
            // Holds the id and not the index, since a kept tab can change its place.
            tab->onTap([this, id] { Q_EMIT tabChosen(id); });
            tab->onMove([this, id](int step) { moveFrom(id.toStdString(), step); });
            return tab;
        },
        [this](TabButton& tab, std::size_t index) {
            const auto name = QString::fromStdString(_entries[index].name);
            tab.setLabel(name, name);
        });
    select();
}

void TopBar::setCurrent(const std::string& id) {
    _current = id;
    select();
}

// Wraps round at both ends: of four tabs, step -1 from index 0 gives (0 - 1 + 4) % 4 = 3, and step
// 1 from index 3 gives 0. An unknown id does nothing, and neither does an empty list, so the
// remainder is not taken with a count of zero.
void TopBar::moveFrom(const std::string& id, int step) {
    const int count = static_cast<int>(_entries.size());
    int index = 0;
    while (index < count && _entries[static_cast<std::size_t>(index)].id != id) ++index;
    if (index == count) return;
    const auto next = static_cast<std::size_t>((index + step + count) % count);
    Q_EMIT tabChosen(QString::fromStdString(_entries[next].id));
    if (auto* tab = _tabs.find(_entries[next].id)) tab->setFocus(Qt::TabFocusReason);
}

void TopBar::select() {
    for (const auto& entry : _entries)
        if (auto* tab = _tabs.find(entry.id)) tab->setSelected(entry.id == _current);
}

}  // namespace velka::app
