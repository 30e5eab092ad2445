#include "screens/shell/top_bar.hpp"

#include "components/tab_strip.hpp"
#include "theme/theme.hpp"

#include <QHBoxLayout>
#include <QScrollArea>

namespace velka::app {

namespace {

TabColors topBarColors() {
    const ThemeColors c;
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
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#topbar { border-bottom: 1px solid %1; }").arg(sheetColor(ThemeColors{}.outline)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidgetResizable(true);
    scroller->setFixedHeight(40);
    scroller->setStyleSheet(QStringLiteral("background: transparent;"));
    _strip = new TabStrip(QStringLiteral("Categories"), scroller);
    _strip->setObjectName(QStringLiteral("categoryTabs"));
    _row = new QHBoxLayout(_strip);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(6);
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
    if (!_tabs.empty() && entries == _entries) return;
    for (auto* tab : _tabs) delete tab;
    _tabs.clear();
    while (auto* item = _row->takeAt(0)) delete item;
    _entries = std::move(entries);
    const auto colors = topBarColors();
    for (std::size_t index = 0; index < _entries.size(); ++index) {
        const auto id = QString::fromStdString(_entries[index].id);
        const auto name = QString::fromStdString(_entries[index].name);
        auto* tab = new TabButton(TabButton::Kind::tab, name, name, colors, _strip);
        tab->setObjectName(QStringLiteral("tab:") + id);
        tab->onTap([this, id] { Q_EMIT tabChosen(id); });
        tab->onMove([this, index](int step) { moveFrom(index, step); });
        _row->addWidget(tab);
        _tabs.push_back(tab);
    }
    _row->addStretch(1);
    select();
}

void TopBar::setCurrent(const std::string& id) {
    _current = id;
    select();
}

void TopBar::moveFrom(std::size_t index, int step) {
    const int count = static_cast<int>(_entries.size());
    const auto next = static_cast<std::size_t>((static_cast<int>(index) + step + count) % count);
    Q_EMIT tabChosen(QString::fromStdString(_entries[next].id));
    if (next < _tabs.size()) _tabs[next]->setFocus(Qt::TabFocusReason);
}

void TopBar::select() {
    for (std::size_t index = 0; index < _tabs.size(); ++index) _tabs[index]->setSelected(_entries[index].id == _current);
}

}  // namespace velka::app
