#include "screens/shell/banners.hpp"

#include "components/drop_later.hpp"
#include "components/flow_layout.hpp"
#include "components/layouts.hpp"
#include "components/plain_text.hpp"
#include "components/pulse.hpp"
#include "screens/shell/shell.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace velka::app {

namespace {

// Where a banner stands in the column: the offline and vault banners above the rest, the
// runs' lines below.
enum class Place { top, bottom };

// A banner stands in the column while it is wanted: made when it starts to be, dropped when
// it stops.
void standWhile(bool wanted, QPointer<QWidget>& banner, QVBoxLayout& column, Place place,
                const std::function<QWidget*()>& make) {
    if (wanted && !banner) {
        banner = make();
        column.insertWidget(place == Place::top ? 0 : -1, banner);
    } else if (!wanted && banner) {
        column.removeWidget(banner);
        dropLater(banner);
        banner = nullptr;
    }
}

struct BannerLook {
    QColor fill;
    QColor border;
    QColor text;
};

// A box across the width: its title, its text and an outlined button, flowing and wrapping
// inside the theme's padding.
QWidget* banner(const QString& name, const BannerLook& look, const QString& title, const QString& body,
                const QString& actionLabel, std::function<void()> action) {
    auto* box = new QWidget;
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setAccessibleName(title);
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                      " QLabel { color: %4; background: transparent; }"
                                      " QPushButton { color: %4; background: transparent; border: 1px solid %3;"
                                      " border-radius: 8px; padding: 4px 12px; font-size: 13px; }")
                           .arg(name, sheetColor(look.fill), sheetColor(look.border), sheetColor(look.text)));
    auto* flow = new FlowLayout(box, 10, 6);
    flow->setContentsMargins(14, 10, 14, 10);
    // The title names the board and the text may too: both are shown as written.
    auto* heading = plainLabel(title, box);
    heading->setObjectName(QStringLiteral("bannerTitle"));
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    auto* line = plainLabel(body, box);
    line->setObjectName(QStringLiteral("bannerText"));
    auto* button = new QPushButton(actionLabel, box);
    button->setObjectName(QStringLiteral("bannerAction"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, box, [action] { action(); });
    flow->addWidget(heading);
    flow->addWidget(line);
    flow->addWidget(button);
    return box;
}

}  // namespace

Banners::Banners(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("banners"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(12, 0, 12, 0);
    _column->setSpacing(8);
}

void Banners::setFacts(const BannerFacts& facts) {
    if (_drawn && facts == _facts) return;
    _facts = facts;
    _drawn = true;
    redraw();
}

void Banners::redraw() {
    // Each banner stays while it is wanted and changes its words in place: the button the
    // person is on keeps the keys while the runs' lines beside it change every few seconds.
    const bool offline = _facts.offline.has_value();
    standWhile(offline, _offline, *_column, Place::top, [this] { return offlineBanner(); });
    if (_offline) {
        _offline->findChild<QLabel*>(QStringLiteral("bannerTitle"))->setText(offlineTitle(*_facts.offline));
        _offline->findChild<QLabel*>(QStringLiteral("bannerText"))->setText(offlineText(*_facts.offline));
        _offline->setAccessibleName(offlineTitle(*_facts.offline));
    }
    const bool vault = !offline && _facts.vaultLocked;
    standWhile(vault, _vault, *_column, Place::top, [this] { return vaultBanner(); });
    // The lines are only read: new lines take the old ones' place.
    const bool runs = !offline && (!_facts.runLines.empty() || !_facts.heldLines.empty());
    const bool runsChanged = _facts.runLines != _shownRuns || _facts.heldLines != _shownHeld;
    const auto makeRuns = [this] { return runLines(); };
    if (runsChanged) standWhile(false, _runs, *_column, Place::bottom, makeRuns);
    standWhile(runs, _runs, *_column, Place::bottom, makeRuns);
    _shownRuns = runs ? _facts.runLines : std::vector<std::string>();
    _shownHeld = runs ? _facts.heldLines : std::vector<std::string>();
    for (QWidget* shown : {_offline.data(), _vault.data(), _runs.data()})
        if (shown) shown->show();
    _column->setContentsMargins(12, _column->count() ? 8 : 0, 12, _column->count() ? 4 : 0);
}

QString Banners::offlineTitle(const OfflineFacts& offline) {
    return QString::fromStdString(offline.boardName + " is offline");
}

QString Banners::offlineText(const OfflineFacts& offline) {
    std::string text = "since " + shell_detail::_clock(offline.since) + " \u00b7 trying again on its own";
    if (offline.unsent > 0)
        text += " \u00b7 " + std::to_string(offline.unsent) + " message" + (offline.unsent > 1 ? "s" : "") +
                " will send when it is back";
    return QString::fromStdString(text);
}

QWidget* Banners::offlineBanner() {
    const ThemeColors& c = themeColors();
    return banner(QStringLiteral("offlineBanner"), {c.warningFill, c.warningBorder, c.warningText},
                  offlineTitle(*_facts.offline), offlineText(*_facts.offline), QStringLiteral("Retry now"),
                  [this] { Q_EMIT retryAsked(); });
}

QWidget* Banners::vaultBanner() {
    const ThemeColors& c = themeColors();
    return banner(QStringLiteral("vaultBanner"), {c.lockedFill, c.lockedBorder, c.lockedText},
                  QStringLiteral("The board's vault is locked"),
                  QStringLiteral("Plugins and their credentials are unavailable until it is unlocked."),
                  QStringLiteral("Unlock"), [this] { Q_EMIT unlockAsked(); });
}

QWidget* Banners::runLines() {
    const ThemeColors& c = themeColors();
    auto* lines = new QWidget;
    lines->setObjectName(QStringLiteral("runLines"));
    auto* flow = new FlowLayout(lines, 18, 4);
    for (const auto& text : _facts.runLines) {
        auto* line = new QWidget(lines);
        auto* row = rowIn(line, 6);
        row->addWidget(new Pulse(c.running, line));
        // Bots' names and tasks' numbers are the board's: shown as written.
        auto* label = plainLabel(QString::fromStdString(text), line);
        label->setObjectName(QStringLiteral("runLine"));
        row->addWidget(label);
        flow->addWidget(line);
    }
    for (const auto& text : _facts.heldLines) {
        auto* label = plainLabel(QString::fromStdString(text), lines);
        label->setObjectName(QStringLiteral("heldLine"));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColor(c.muted)));
        flow->addWidget(label);
    }
    return lines;
}

}  // namespace velka::app
