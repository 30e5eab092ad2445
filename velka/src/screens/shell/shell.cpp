#include "screens/shell/shell.hpp"

#include "components/board.hpp"
#include "components/chat_panel.hpp"
#include "components/sidebar.hpp"
#include "components/sidebar_divider.hpp"
#include "components/split_pane.hpp"
#include "components/zoomed_panel.hpp"
#include "flows/asks.hpp"
#include "flows/board_flows.hpp"
#include "flows/openers.hpp"
#include "flows/run_status.hpp"
#include "model/settings.hpp"
#include "screens/setup_screen.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace velka::app {

namespace {

QString shellText(const std::string& text) { return QString::fromStdString(text); }

// Takes the widget out at once and deletes it once the event that led here is over: a button
// inside may be the one whose click replaced it.
void dropShellPart(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The board's name as the banners and the joining view say it.
std::string shownBoardName(Scope& scope, const char* without) {
    const auto address = scope.read(boardAddressProvider).value;
    if (!address || !*address) return without;
    if (!(*address)->boardName.empty()) return (*address)->boardName;
    return (*address)->address;
}

// Rows of widgets that wrap at the width they are given.
class ShellFlowLayout final : public QLayout {
public:
    ShellFlowLayout(QWidget* parent, int across, int down) : QLayout(parent), _across(across), _down(down) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~ShellFlowLayout() override {
        while (auto* item = takeAt(0)) delete item;
    }

    void addItem(QLayoutItem* item) override { _items.push_back(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? _items[std::size_t(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        auto* item = _items[std::size_t(index)];
        _items.erase(_items.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (auto* item : _items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int place(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int row = 0;
        for (auto* item : _items) {
            if (item->isEmpty()) continue;
            QSize hint = item->sizeHint();
            hint.setWidth(std::min(hint.width(), std::max(rect.width(), 1)));
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += row + _down;
                row = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + _across;
            row = std::max(row, hint.height());
        }
        return y + row - rect.y();
    }

    int _across;
    int _down;
    std::vector<QLayoutItem*> _items;
};

// A green dot whose glow breathes for as long as it is shown.
class ShellPulse final : public QWidget {
public:
    explicit ShellPulse(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("pulse"));
        setFixedSize(14, 14);
        _breath = new QVariantAnimation(this);
        _breath->setStartValue(0.0);
        _breath->setEndValue(1.0);
        _breath->setDuration(1600);
        // Forth and back: the direction turns at each end.
        connect(_breath, &QVariantAnimation::finished, this, [this] {
            _breath->setDirection(_breath->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                       : QAbstractAnimation::Forward);
            _breath->start();
        });
        connect(_breath, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent*) override { _breath->start(); }
    void hideEvent(QHideEvent*) override { _breath->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double glow = _breath->currentValue().toDouble();
        QColor halo(0x3d, 0xd6, 0x8c);
        halo.setAlphaF(0.15 + 0.35 * glow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(rect().center() + QPointF(0.5, 0.5), 3 + 4 * glow, 3 + 4 * glow);
        painter.setBrush(QColor(0x3d, 0xd6, 0x8c));
        painter.drawEllipse(rect().center() + QPointF(0.5, 0.5), 3.5, 3.5);
    }

private:
    QVariantAnimation* _breath;
};

// A turning arc while something is under way.
class ShellSpinner final : public QWidget {
public:
    explicit ShellSpinner(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("spinner"));
        setFixedSize(26, 26);
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(1000);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
            _angle = angle.toDouble();
            update();
        });
        turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x5B, 0x9C, 0xFF), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(rect().adjusted(2, 2, -2, -2), int(-_angle * 16), 270 * 16);
    }

private:
    double _angle = 0;
};

// One tab of the top bar: a category, or the settings glyph.
class ShellTab final : public QWidget {
public:
    ShellTab(QString label, bool icon, std::function<void()> tap, std::function<void(int)> move, QWidget* parent = nullptr)
        : QWidget(parent), _label(std::move(label)), _icon(icon), _tap(std::move(tap)), _move(std::move(move)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(_label);
        QFont shown = font();
        shown.setPixelSize(_icon ? 16 : 13);
        shown.setWeight(QFont::DemiBold);
        setFont(shown);
    }

    const QString& label() const { return _label; }
    bool selected() const { return _selected; }
    void setSelected(bool selected) {
        _selected = selected;
        update();
    }

    QSize sizeHint() const override {
        const int text = fontMetrics().horizontalAdvance(_label);
        return QSize(text + (_icon ? 20 : 28), 32);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap) _tap();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Only the category tabs take keys.
        if (!_move) return QWidget::keyPressEvent(event);
        switch (event->key()) {
            case Qt::Key_Right: return _move(+1);
            case Qt::Key_Left: return _move(-1);
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                if (_tap) _tap();
                return;
            default: QWidget::keyPressEvent(event);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Qt::transparent;
        QColor text(0x9C, 0xAC, 0xBF);
        if (_selected) {
            fill = QColor(0x21, 0x34, 0x4A);
            text = QColor(0xEE, 0xF3, 0xFA);
        } else if (_hovered) {
            fill = QColor(0x1B, 0x28, 0x38);
            text = QColor(0xD6, 0xDF, 0xEA);
        }
        painter.setPen(hasFocus() ? QPen(QColor(0x5B, 0x9C, 0xFF), 1) : QPen(Qt::NoPen));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(text);
        painter.drawText(rect(), Qt::AlignCenter, _label);
    }

private:
    QString _label;
    bool _icon;
    std::function<void()> _tap;
    std::function<void(int)> _move;
    bool _selected = false;
    bool _hovered = false;
};

// The category tabs and the settings tab.
class ShellTopbar final : public QWidget {
public:
    explicit ShellTopbar(Scope& scope, QWidget* parent = nullptr) : QWidget(parent), _scope(scope) {
        setObjectName(QStringLiteral("topbar"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#topbar { border-bottom: 1px solid #2C3B4D; }"));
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
        _tabs = new QWidget(scroller);
        _tabsRow = new QHBoxLayout(_tabs);
        _tabsRow->setContentsMargins(0, 0, 0, 0);
        _tabsRow->setSpacing(6);
        scroller->setWidget(_tabs);
        row->addWidget(scroller, 1);
        auto* settings = new ShellTab(QStringLiteral("\u2699"), true, [this] { _scope.read(openersProvider)->openSettings(this); },
                                      nullptr, this);
        settings->setObjectName(QStringLiteral("settingsTab"));
        settings->setToolTip(QStringLiteral("Settings"));
        settings->setFocusPolicy(Qt::TabFocus);
        row->addWidget(settings);
        _watches.push_back(_scope.watch(categoriesProvider, this, [this](const auto&) { rebuild(); }));
        _watches.push_back(_scope.watch(currentBoardProvider, this, [this](const auto&) { select(); }));
        rebuild();
    }

private:
    struct Entry {
        std::string id;
        std::string name;
    };

    std::vector<Entry> entries() const {
        std::vector<Entry> shown{{"all", "All"}};
        const auto categories = _scope.read(categoriesProvider);
        if (categories.value) {
            for (const auto& category : *categories.value) shown.push_back({category.id, category.name});
        } else {
            // Stand-ins while the board's categories are not loaded.
            shown.push_back({"work", "Work"});
            shown.push_back({"personal", "Personal"});
        }
        return shown;
    }

    void rebuild() {
        const auto shown = entries();
        if (!_tabButtons.empty() && std::equal(shown.begin(), shown.end(), _entries.begin(), _entries.end(),
                                               [](const Entry& a, const Entry& b) { return a.id == b.id && a.name == b.name; }))
            return;
        for (auto* tab : _tabButtons) delete tab;
        _tabButtons.clear();
        while (auto* item = _tabsRow->takeAt(0)) delete item;
        _entries = shown;
        for (std::size_t index = 0; index < _entries.size(); ++index) {
            const std::string id = _entries[index].id;
            auto* tab = new ShellTab(
                shellText(_entries[index].name), false, [this, id] { _scope.notifier(currentBoardProvider).show(id); },
                [this, index](int step) { moveFrom(index, step); }, _tabs);
            tab->setObjectName(QStringLiteral("tab:") + shellText(id));
            _tabsRow->addWidget(tab);
            _tabButtons.push_back(tab);
        }
        _tabsRow->addStretch(1);
        select();
    }

    void moveFrom(std::size_t index, int step) {
        const int count = int(_entries.size());
        const auto next = std::size_t((int(index) + step + count) % count);
        _scope.notifier(currentBoardProvider).show(_entries[next].id);
        if (next < _tabButtons.size()) _tabButtons[next]->setFocus(Qt::TabFocusReason);
    }

    void select() {
        const std::string current = _scope.read(currentBoardProvider);
        for (std::size_t index = 0; index < _tabButtons.size(); ++index)
            _tabButtons[index]->setSelected(_entries[index].id == current);
    }

    Scope& _scope;
    QWidget* _tabs = nullptr;
    QHBoxLayout* _tabsRow = nullptr;
    std::vector<Entry> _entries;
    std::vector<ShellTab*> _tabButtons;
    std::vector<Subscription> _watches;
};

// A box across the width: its title, its text and an outlined button, flowing and wrapping.
QWidget* shellBanner(const QString& name, const QColor& background, const QColor& border, const QColor& text,
                     const QString& title, const QString& body, const QString& actionLabel, std::function<void()> action) {
    auto* banner = new QWidget;
    banner->setObjectName(name);
    banner->setAttribute(Qt::WA_StyledBackground);
    banner->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }"
                                         " QLabel { color: %4; background: transparent; }"
                                         " QPushButton { color: %4; background: transparent; border: 1px solid %3;"
                                         " border-radius: 8px; padding: 4px 12px; font-size: 13px; }")
                              .arg(name, background.name(), border.name(), text.name()));
    auto* flow = new ShellFlowLayout(banner, 10, 6);
    flow->setContentsMargins(14, 10, 14, 10);
    auto* heading = new QLabel(title, banner);
    heading->setObjectName(QStringLiteral("bannerTitle"));
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    auto* line = new QLabel(body, banner);
    line->setObjectName(QStringLiteral("bannerText"));
    auto* button = new QPushButton(actionLabel, banner);
    button->setObjectName(QStringLiteral("bannerAction"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, banner, [action] { action(); });
    flow->addWidget(heading);
    flow->addWidget(line);
    flow->addWidget(button);
    return banner;
}

// The offline banner, else the vault banner, and the runs lines.
class ShellBanners final : public QWidget {
public:
    explicit ShellBanners(Scope& scope, QWidget* parent = nullptr) : QWidget(parent), _scope(scope) {
        setObjectName(QStringLiteral("banners"));
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(12, 0, 12, 0);
        _column->setSpacing(8);
        auto again = [this](const auto&) { redraw(); };
        _watches.push_back(_scope.watch(lostSinceProvider, this, again));
        _watches.push_back(_scope.watch(unsentProvider, this, again));
        _watches.push_back(_scope.watch(vaultStatusProvider, this, again));
        _watches.push_back(_scope.watch(runsNowProvider, this, again));
        _watches.push_back(_scope.watch(botsProvider, this, again));
        _watches.push_back(_scope.watch(tasksProvider, this, again));
        _watches.push_back(_scope.watch(boardAddressProvider, this, again));
        redraw();
    }

private:
    void redraw() {
        while (auto* item = _column->takeAt(0)) {
            dropShellPart(item->widget());
            delete item;
        }
        const auto lost = _scope.read(lostSinceProvider);
        if (lost) {
            _column->addWidget(offlineBanner(*lost));
        } else {
            const auto vault = _scope.read(vaultStatusProvider).value;
            if (vault && isTrue(*vault, "locked") && isTrue(*vault, "exists")) _column->addWidget(vaultBanner());
            const auto runs = _scope.read(runsNowProvider);
            if (!runs.runs.empty() || !runs.held.empty()) _column->addWidget(runLines(runs));
        }
        _column->setContentsMargins(12, _column->count() ? 8 : 0, 12, _column->count() ? 4 : 0);
    }

    QWidget* offlineBanner(Instant since) {
        std::string text = "since " + shell_detail::_clock(since) + " \u00b7 trying again on its own";
        const auto unsent = _scope.read(unsentProvider).size();
        if (unsent > 0)
            text += " \u00b7 " + std::to_string(unsent) + " message" + (unsent > 1 ? "s" : "") + " will send when it is back";
        return shellBanner(QStringLiteral("offlineBanner"), QColor(0x33, 0x27, 0x12), QColor(0x7a, 0x5a, 0x1e),
                           QColor(0xF5, 0xC9, 0x6B), shellText(shownBoardName(_scope, "The board") + " is offline"), shellText(text),
                           QStringLiteral("Retry now"), [this] { _scope.read(boardFlowsProvider)->retryNow(); });
    }

    QWidget* vaultBanner() {
        return shellBanner(QStringLiteral("vaultBanner"), QColor(0x2a, 0x22, 0x3f), QColor(0x5e, 0x4a, 0x8f),
                           QColor(0xD2, 0xC2, 0xFF), QStringLiteral("The board's vault is locked"),
                           QStringLiteral("Plugins and their credentials are unavailable until it is unlocked."),
                           QStringLiteral("Unlock"), [this] { _scope.read(openersProvider)->ensureVaultOpen(this); });
    }

    QWidget* runLines(const RunsNow& runs) {
        auto* lines = new QWidget;
        lines->setObjectName(QStringLiteral("runLines"));
        auto* flow = new ShellFlowLayout(lines, 18, 4);
        const auto flows = _scope.read(boardFlowsProvider);
        const auto bots = flows->bots();
        const auto tasks = flows->tasks();
        const auto heldTasks = _scope.read(tasksProvider).valueOr({});
        auto numberOf = [](const std::vector<Task>& list, const std::string& id, const char* fallback) {
            for (const auto& task : list)
                if (task.id == id) return task.number;
            return std::string(fallback);
        };
        for (std::size_t index = 0; index < runs.runs.size(); ++index) {
            const auto& run = runs.runs[index];
            std::string botName = "A bot";
            for (const auto& bot : bots)
                if (bot.id == run.botId) botName = bot.name;
            std::string text = botName + " is working on " + numberOf(tasks, run.taskId, "a task");
            if (runs.runs.size() > 1 && !run.machineId.empty()) text += " on " + run.machineId;
            text += " \u00b7 ";
            text += run.minutes >= 1 ? std::to_string(run.minutes) + " min" : std::string("just started");
            if (index + 1 == runs.runs.size() && !runs.waiting.empty())
                text += " \u00b7 " + std::to_string(runs.waiting.size()) + " waiting";
            auto* line = new QWidget(lines);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(new ShellPulse(line));
            auto* label = new QLabel(shellText(text), line);
            label->setObjectName(QStringLiteral("runLine"));
            row->addWidget(label);
            flow->addWidget(line);
        }
        for (const auto& held : runs.held) {
            std::string text = numberOf(heldTasks, held.taskId, "A task") + " is waiting ";
            text += held.reason.empty() ? "for " + held.machineId + ", which is offline" : "\u2014 " + held.reason;
            auto* label = new QLabel(shellText(text), lines);
            label->setObjectName(QStringLiteral("heldLine"));
            label->setStyleSheet(QStringLiteral("color: #9CACBF;"));
            flow->addWidget(label);
        }
        return lines;
    }

    Scope& _scope;
    QVBoxLayout* _column = nullptr;
    std::vector<Subscription> _watches;
};

// The dark layer that says the board is being joined, or has turned this machine away.
class ShellJoining final : public QWidget {
public:
    ShellJoining(Scope& scope, std::string refusal, QWidget* parent = nullptr)
        : QWidget(parent), _scope(scope), _refusal(std::move(refusal)) {
        setObjectName(QStringLiteral("joining"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#joining { background: rgba(21, 30, 42, 242); }"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(24, 24, 24, 24);
        outer->addStretch(1);
        if (_refusal.empty()) outer->addWidget(new ShellSpinner(this), 0, Qt::AlignHCenter);
        _title = new QLabel(this);
        _title->setObjectName(QStringLiteral("joiningTitle"));
        _title->setAlignment(Qt::AlignCenter);
        _title->setProperty("role", QStringLiteral("titleLarge"));
        QFont titleFont = _title->font();
        titleFont.setPixelSize(20);
        titleFont.setWeight(QFont::Bold);
        _title->setFont(titleFont);
        outer->addWidget(_title, 0, Qt::AlignHCenter);
        _text = new QLabel(this);
        _text->setObjectName(QStringLiteral("joiningText"));
        _text->setAlignment(Qt::AlignCenter);
        _text->setWordWrap(true);
        // At most 330 wide; a wrapping label is given its width, so its lines are not cut.
        _text->setFixedWidth(330);
        _text->setStyleSheet(QStringLiteral("color: #9CACBF;"));
        outer->addWidget(_text, 0, Qt::AlignHCenter);
        auto* again = new QPushButton(QStringLiteral("Sign in again"), this);
        again->setObjectName(QStringLiteral("signInAgain"));
        again->setProperty("kind", QStringLiteral("text"));
        again->setCursor(Qt::PointingHandCursor);
        again->setStyleSheet(QStringLiteral("QPushButton { color: #5B9CFF; background: transparent; border: none; padding: 8px; }"));
        connect(again, &QPushButton::clicked, this, [this] { _scope.notifier(boardAddressProvider).forget(); });
        outer->addWidget(again, 0, Qt::AlignHCenter);
        outer->addStretch(1);
        auto again_ = [this](const auto&) { redraw(); };
        _watches.push_back(_scope.watch(connectionStatusProvider, this, again_));
        _watches.push_back(_scope.watch(boardAddressProvider, this, again_));
        _watches.push_back(_scope.watch(machineIdProvider, this, again_));
        redraw();
    }

private:
    void redraw() {
        const bool waiting = _scope.read(connectionStatusProvider).state == ConnectionState::waiting;
        const std::string name = shownBoardName(_scope, "the board");
        if (!_refusal.empty()) {
            _title->setText(QStringLiteral("Turned away"));
            _text->setText(shellText(_refusal));
        } else if (waiting) {
            const auto id = _scope.read(machineIdProvider).value;
            _title->setText(QStringLiteral("Waiting to be let in"));
            _text->setText(shellText("Somebody on " + name +
                              " has to accept this one. It appears in their chat, and this computer is called " +
                              (id ? *id : std::string("this computer")) + "."));
        } else {
            _title->setText(shellText("Connecting to " + name));
            _text->setText(QStringLiteral("Reaching the computer that holds the tasks."));
        }
    }

    Scope& _scope;
    std::string _refusal;
    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    std::vector<Subscription> _watches;
};

// Over what it covers while the board refuses this machine, or while a board never reached is
// being joined; otherwise hidden, letting everything through.
class ShellJoiningOverlay final : public QWidget {
public:
    ShellJoiningOverlay(Scope& scope, QWidget* covered, QWidget* parent = nullptr)
        : QWidget(parent), _scope(scope), _covered(covered) {
        setObjectName(QStringLiteral("joiningOverlay"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        auto again = [this](const auto&) { redraw(); };
        _watches.push_back(_scope.watch(connectionStatusProvider, this, again));
        _watches.push_back(_scope.watch(reachedOnceProvider, this, again));
        redraw();
    }

private:
    void redraw() {
        const auto status = _scope.read(connectionStatusProvider);
        const bool reached = _scope.read(reachedOnceProvider);
        const bool joining = !reached && (status.state == ConnectionState::connecting ||
                                          status.state == ConnectionState::waiting);
        const bool shown = !status.message.empty() || joining;
        if (shown && (!_joining || _message != status.message)) {
            dropShellPart(_joining);
            _message = status.message;
            _joining = new ShellJoining(_scope, _message, this);
            _layout->addWidget(_joining);
        } else if (!shown && _joining) {
            dropShellPart(_joining);
            _joining = nullptr;
        }
        if (_covered) _covered->setEnabled(!shown);
        setVisible(shown);
        if (shown) raise();
    }

    Scope& _scope;
    QPointer<QWidget> _covered;
    QVBoxLayout* _layout = nullptr;
    QPointer<ShellJoining> _joining;
    std::string _message;
    std::vector<Subscription> _watches;
};

// The chat panel, whose actions go to the openers.
QWidget* shellChat(Scope& scope) {
    auto* holder = new QWidget;
    QPointer<QWidget> context = holder;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ChatPanel(
        [&scope, context](const Opens& target) { scope.read(openersProvider)->openTarget(context, target); },
        [&scope, context](std::optional<UpdateKind> kind) { scope.read(openersProvider)->openSettings(context, kind); },
        holder));
    return holder;
}

// Stacks widgets in one cell, the last on top.
QWidget* shellStacked(std::initializer_list<QWidget*> layers) {
    auto* stack = new QWidget;
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (auto* layer : layers) grid->addWidget(layer, 0, 0);
    return stack;
}

QWidget* shellColumn(std::initializer_list<std::pair<QWidget*, int>> parts) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& [part, stretch] : parts) layout->addWidget(part, stretch);
    return column;
}

// The working screen.
class ShellBody final : public QWidget {
public:
    explicit ShellBody(Scope& scope, QWidget* parent = nullptr) : QWidget(parent), _scope(scope) {
        setObjectName(QStringLiteral("shellBody"));
        setFocusPolicy(Qt::StrongFocus);
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(0);
        // Zoom keys are seen before the control under the focus can take them.
        qApp->installEventFilter(this);
        _watches.push_back(_scope.watch(asksProvider, this, [this](const auto&) { attachAsks(); }));
        _watches.push_back(_scope.keep(lostSinceProvider));
        _watches.push_back(_scope.watch(zoomsProvider, this, [this](const auto&) { applyZooms(); }));
        _watches.push_back(_scope.watch(sidebarWidthProvider, this, [this](const auto&) { placeSidebar(); }));
        // Laid out at once at the size it will have, not at a child's default size first.
        if (parent) resize(parent->size());
        build();
        QMetaObject::invokeMethod(this, [self = QPointer<QWidget>(this)] {
            if (self) self->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
    }
    ~ShellBody() override { qApp->removeEventFilter(this); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (wide() != _wide) build();
        else placeSidebar();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == this || isAncestorOf(widget)) && zoomKey(*static_cast<QKeyEvent*>(event))) return true;
            return false;
        }
        if (event->type() == QEvent::Enter && _wide) {
            if (watched == _sidebarBox.data()) _target = ZoomPanel::bots;
            else if (watched == _boardPanel.data()) _target = ZoomPanel::board;
            else if (watched == _chatPanel.data()) _target = ZoomPanel::chat;
        }
        return false;
    }

private:
    bool wide() const { return width() >= shell_detail::kWideFrom; }

    double zoomOf(ZoomPanel panel) const {
        const auto zooms = _scope.read(zoomsProvider);
        const auto found = zooms.find(panel);
        return found == zooms.end() ? 1.0 : found->second;
    }

    bool zoomKey(const QKeyEvent& key) {
        const auto held = key.modifiers();
        if (!(held & (Qt::ControlModifier | Qt::MetaModifier)) || (held & Qt::AltModifier)) return false;
        const QString typed = key.text();
        double step = 0;
        if (key.key() == Qt::Key_Equal || key.key() == Qt::Key_Plus || typed == "+" || typed == "=") step = 0.1;
        else if (key.key() == Qt::Key_Minus || key.key() == Qt::Key_Underscore || typed == "-" || typed == "_") step = -0.1;
        if (step == 0) return false;
        _scope.notifier(zoomsProvider).step(_target, step);
        return true;
    }

    void attachAsks() {
        if (auto asks = _scope.read(asksProvider)) asks->attach(this);
    }

    void applyZooms() {
        if (_botsPanel) _botsPanel->setZoom(zoomOf(ZoomPanel::bots));
        if (_boardPanel) _boardPanel->setZoom(zoomOf(ZoomPanel::board));
        if (_chatPanel) _chatPanel->setZoom(zoomOf(ZoomPanel::chat));
    }

    void placeSidebar() {
        if (!_wide || !_sidebarBox) return;
        const double total = width();
        const auto saved = _scope.read(sidebarWidthProvider);
        const double chosen = saved ? *saved : shell_detail::defaultSidebarWidth(total);
        const double shown = std::clamp(chosen, 0.0, std::max(0.0, total - SidebarDivider::kWidth));
        _sidebarBox->setProperty("sidebarWidth", shown);
        _sidebarBox->setFixedWidth(int(std::floor(shown)));
        if (_divider) _divider->setWidth(chosen);
    }

    void build() {
        _wide = wide();
        dropShellPart(_root);
        _botsPanel = new ZoomedPanel(zoomOf(ZoomPanel::bots), new Sidebar);
        _botsPanel->setObjectName(QStringLiteral("botsZoom"));
        _boardPanel = new ZoomedPanel(zoomOf(ZoomPanel::board), new Board);
        _boardPanel->setObjectName(QStringLiteral("boardZoom"));
        _chatPanel = new ZoomedPanel(zoomOf(ZoomPanel::chat), shellChat(_scope));
        _chatPanel->setObjectName(QStringLiteral("chatZoom"));
        _root = _wide ? wideLayout() : narrowLayout();
        _root->setObjectName(_wide ? QStringLiteral("wide") : QStringLiteral("narrow"));
        _layout->addWidget(_root);
        placeSidebar();
        attachAsks();
    }

    QWidget* wideLayout() {
        auto* root = new QWidget;
        auto* row = new QHBoxLayout(root);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _sidebarBox = new QWidget;
        _sidebarBox->setObjectName(QStringLiteral("sidebarBox"));
        auto* box = new QVBoxLayout(_sidebarBox);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(_botsPanel);
        row->addWidget(_sidebarBox);
        _divider = new SidebarDivider(0, [this](double width) { _scope.notifier(sidebarWidthProvider).set(width); });
        row->addWidget(_divider);
        auto* column = shellColumn({{new ShellBanners(_scope), 0},
                                    {new ShellTopbar(_scope), 0},
                                    {new SplitPane(_boardPanel, _chatPanel), 1}});
        row->addWidget(shellStacked({column, new ShellJoiningOverlay(_scope, column)}), 1);
        // The pointer chooses the panel the zoom keys act on, without being taken from it.
        for (QWidget* panel : {_sidebarBox.data(), static_cast<QWidget*>(_boardPanel), static_cast<QWidget*>(_chatPanel)})
            panel->installEventFilter(this);
        return root;
    }

    QWidget* narrowLayout() {
        _sidebarBox = nullptr;
        _divider = nullptr;
        auto* pages = new QStackedWidget;
        pages->setObjectName(QStringLiteral("narrowPages"));
        pages->addWidget(_botsPanel);
        pages->addWidget(shellColumn({{new ShellBanners(_scope), 0}, {new ShellTopbar(_scope), 0}, {_boardPanel, 1}}));
        pages->addWidget(_chatPanel);
        pages->setCurrentIndex(_tab);
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("navigation"));
        bar->setFixedHeight(56);
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("#navigation { background: #1A2533; border-top: 1px solid #2C3B4D; }"
                                          " QPushButton { background: transparent; border: none; color: #9CACBF;"
                                          " font-size: 12px; padding: 0; }"
                                          " QPushButton:checked { color: #5B9CFF; }"));
        auto* buttons = new QHBoxLayout(bar);
        buttons->setContentsMargins(0, 0, 0, 0);
        const std::pair<QString, QString> destinations[] = {{QStringLiteral("\u2687"), QStringLiteral("Team")},
                                                            {QStringLiteral("\u25a5"), QStringLiteral("Board")},
                                                            {QStringLiteral("\u2709"), QStringLiteral("Chat")}};
        std::vector<QPushButton*> group;
        for (int index = 0; index < 3; ++index) {
            auto* button = new QPushButton(destinations[index].first + "\n" + destinations[index].second, bar);
            button->setObjectName(QStringLiteral("nav:") + destinations[index].second);
            button->setCheckable(true);
            button->setChecked(index == _tab);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            buttons->addWidget(button);
            group.push_back(button);
        }
        for (int index = 0; index < 3; ++index)
            connect(group[std::size_t(index)], &QPushButton::clicked, pages, [this, pages, group, index] {
                _tab = index;
                pages->setCurrentIndex(index);
                for (int other = 0; other < 3; ++other) group[std::size_t(other)]->setChecked(other == index);
            });
        return shellColumn({{shellStacked({pages, new ShellJoiningOverlay(_scope, pages)}), 1}, {bar, 0}});
    }

    Scope& _scope;
    QVBoxLayout* _layout = nullptr;
    QPointer<QWidget> _root;
    bool _wide = true;
    ZoomPanel _target = ZoomPanel::board;
    int _tab = 1;
    QPointer<QWidget> _sidebarBox;
    QPointer<SidebarDivider> _divider;
    QPointer<ZoomedPanel> _botsPanel;
    QPointer<ZoomedPanel> _boardPanel;
    QPointer<ZoomedPanel> _chatPanel;
    std::vector<Subscription> _watches;
};

}  // namespace

std::string shell_detail::_clock(Instant at) {
    const auto local = toLocal(at);
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return std::to_string(hour) + ":" + twoDigits(local.minute) + (local.hour < 12 ? " AM" : " PM");
}

double shell_detail::defaultSidebarWidth(double windowWidth) {
    if (windowWidth >= 1550) return 250;
    if (windowWidth > 1150) return 236;
    return 216;
}

Shell::Shell(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("shell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto again = [this](const auto&) { chooseFace(); };
    _watches.push_back(_scope.watch(columnsProvider, this, again));
    _watches.push_back(_scope.watch(botsProvider, this, again));
    _watches.push_back(_scope.watch(reachedOnceProvider, this, again));
    _watches.push_back(_scope.watch(setupNeededProvider, this, again));
    chooseFace();
}

Shell::~Shell() {
    // The faces go before the watches that keep what they read.
    delete _current.data();
}

void Shell::chooseFace() {
    const bool loaded = _scope.read(columnsProvider).hasValue() && _scope.read(botsProvider).hasValue();
    const auto setup = _scope.read(setupNeededProvider);
    Face face = Face::joining;
    if (!loaded && !_scope.read(reachedOnceProvider)) face = Face::joining;
    else if (setup.hasValue()) face = *setup.value ? Face::setup : Face::body;
    if (_shown && face == _face) return;
    _face = face;
    _shown = true;
    dropShellPart(_current);
    switch (face) {
        case Face::joining: _current = new ShellJoining(_scope, ""); break;
        case Face::setup: _current = new SetupScreen(_scope); break;
        case Face::body: _current = new ShellBody(_scope, this); break;
    }
    layout()->addWidget(_current);
}

}  // namespace velka::app
