/*
 * Lays out the working screen and carries its panels from one layout to the other. The constructor
 * makes the panels once and lays them out; a resize across the width limit runs layOut again,
 * which builds a new frame, moves the same panels into it and only then drops the old frame.
 * Watches on the scope bring in changed zooms, sidebar width and asks. An event filter on the
 * application catches the zoom keys and notes which panel the pointer enters.
 */
#include "screens/shell/shell_body.hpp"

#include "components/board.hpp"
#include "components/chat_panel.hpp"
#include "components/drop_later.hpp"
#include "components/layouts.hpp"
#include "components/sidebar.hpp"
#include "components/sidebar_divider.hpp"
#include "components/split_pane.hpp"
#include "components/tab_strip.hpp"
#include "components/zoomed_panel.hpp"
#include "flows/run_status.hpp"
#include "openers/asks.hpp"
#include "openers/openers.hpp"
#include "screens/shell/shell.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/board_state.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace velka::app {

namespace {

// Stacks widgets in one cell, the last on top.
QWidget* stacked(std::initializer_list<QWidget*> layers) {
    auto* stack = new QWidget;
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Every layer goes into row 0, column 0, so they all get the same rectangle and later ones are
    // painted over earlier ones.
    for (auto* layer : layers) grid->addWidget(layer, 0, 0);
    return stack;
}

QWidget* column(std::initializer_list<std::pair<QWidget*, int>> parts) {
    auto* column = new QWidget;
    auto* layout = columnIn(column);
    for (const auto& [part, stretch] : parts) layout->addWidget(part, stretch);
    return column;
}

}  // namespace

ShellBody::ShellBody(Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("shellBody"));
    setFocusPolicy(Qt::StrongFocus);
    _layout = columnIn(this);
    // Zoom keys are seen before the control under the focus can take them.
    qApp->installEventFilter(this);
    _watches.push_back(_scope.watch(asksProvider, this, [this](const auto&) { attachAsks(); }));
    // Has no callback, unlike its neighbours: the screen holds this provider but does nothing
    // itself when it changes.
    _watches.push_back(_scope.keep(lostSinceProvider));
    _watches.push_back(_scope.watch(zoomsProvider, this, [this](const auto&) { applyZooms(); }));
    _watches.push_back(_scope.watch(sidebarWidthProvider, this, [this](const auto&) { placeSidebar(); }));
    // Laid out at once at the size it will have, not at a child's default size first.
    if (parent) resize(parent->size());
    // The panels must exist before layOut, which places them without making them. The resize just
    // above cannot run layOut too early, because Qt holds back the resize event of a hidden widget
    // until it is shown, while width() already gives the new value.
    makePanels();
    layOut();
    // Focus is asked for from the event loop, after the caller has had the chance to put this
    // widget in its own layout.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<QWidget>(this)] {
            if (self) self->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

ShellBody::~ShellBody() { qApp->removeEventFilter(this); }

void ShellBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // layOut ends by placing the sidebar itself, so the other branch is only for a resize that
    // stays on the same side of the limit.
    if (wide() != _wide) layOut();
    else placeSidebar();
}

bool ShellBody::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // The filter sees the key presses of the whole application, so only those meant for this
        // screen or a widget inside it count. isAncestorOf is false across windows, which leaves
        // keys typed in a separate dialog alone. Returning true for a zoom key stops it from
        // reaching the control.
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && (widget == this || isAncestorOf(widget)) && zoomKey(*static_cast<QKeyEvent*>(event));
    }
    // Panels are told apart by identity. The sidebar is matched by its box, which wideLayout makes
    // anew each time, and not by the panel inside it. The event itself goes on to the widget as
    // usual.
    if (event->type() == QEvent::Enter && _wide) {
        if (watched == _sidebarBox.data()) _target = ZoomPanel::bots;
        else if (watched == _boardPanel.data()) _target = ZoomPanel::board;
        else if (watched == _chatPanel.data()) _target = ZoomPanel::chat;
    }
    return false;
}

bool ShellBody::wide() const { return width() >= shell_detail::kWideFrom; }

double ShellBody::zoomOf(ZoomPanel panel) const {
    const auto zooms = _scope.read(zoomsProvider);
    const auto found = zooms.find(panel);
    // A panel without an entry is shown at its natural size.
    return found == zooms.end() ? 1.0 : found->second;
}

bool ShellBody::zoomKey(const QKeyEvent& key) {
    const auto held = key.modifiers();
    // Control or Meta must be held, and Alt must not. On Windows the AltGr key arrives as Control
    // with Alt, so without the second test a character typed with it could be taken for a zoom
    // key.
    if (!(held & (Qt::ControlModifier | Qt::MetaModifier)) || (held & Qt::AltModifier)) return false;
    const QString typed = key.text();
    double step = 0;
    // Both the key code and the typed text are tried, so a keyboard that has plus or minus
    // elsewhere works too. Equals and underscore count because they share keys with plus and minus
    // on common layouts, which spares the person the Shift key.
    if (key.key() == Qt::Key_Equal || key.key() == Qt::Key_Plus || typed == "+" || typed == "=") step = 0.1;
    else if (key.key() == Qt::Key_Minus || key.key() == Qt::Key_Underscore || typed == "-" || typed == "_") step = -0.1;
    if (step == 0) return false;
    _scope.notifier(zoomsProvider).step(_target, step);
    return true;
}

// Runs when the provider changes and again at the end of each layOut, so the asks are attached
// anew once a new frame stands.
void ShellBody::attachAsks() {
    if (auto asks = _scope.read(asksProvider)) asks->attach(this);
}

void ShellBody::applyZooms() {
    if (_botsPanel) _botsPanel->setZoom(zoomOf(ZoomPanel::bots));
    if (_boardPanel) _boardPanel->setZoom(zoomOf(ZoomPanel::board));
    if (_chatPanel) _chatPanel->setZoom(zoomOf(ZoomPanel::chat));
}

// Does nothing in the narrow layout, where the panel fills a page and has no width of its own.
void ShellBody::placeSidebar() {
    if (!_wide || !_sidebarBox) return;
    const double total = width();
    const auto saved = _scope.read(sidebarWidthProvider);
    const double chosen = saved ? *saved : shell_detail::defaultSidebarWidth(total);
    // Only the shown width is limited, and the saved one is left as it is: a choice too wide for a
    // small window comes back when the window grows. The inner max keeps the upper bound from
    // falling under 0, since std::clamp is undefined when its bounds are reversed.
    const double shown = std::clamp(chosen, 0.0, std::max(0.0, total - SidebarDivider::kWidth));
    _sidebarBox->setProperty("sidebarWidth", shown);
    // Widgets take whole pixels, so 236.8 is laid out as 236 while the property keeps the
    // fraction.
    _sidebarBox->setFixedWidth(int(std::floor(shown)));
    // The divider is told the chosen width, not the limited one.
    if (_divider) _divider->setWidth(chosen);
}

// The chat panel, whose actions go to the openers.
QWidget* ShellBody::chat() {
    // The two actions are handed over before the chat panel exists, so they name its holder as the
    // widget to open from. It is kept in a QPointer, which turns null when the holder is
    // destroyed.
    auto* holder = new QWidget;
    QPointer<QWidget> context = holder;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    Scope& scope = _scope;
    layout->addWidget(makeChatPanel(
        scope, [&scope, context](const Opens& target) { scope.read(openersProvider)->openTarget(context, target); },
        [&scope, context](std::optional<UpdateKind> kind) { scope.read(openersProvider)->openSettings(context, kind); },
        holder));
    return holder;
}

// The panels, the banners and the top bar live as long as the screen; each layout only places
// them.
void ShellBody::makePanels() {
    _botsPanel = new ZoomedPanel(zoomOf(ZoomPanel::bots), makeSidebar(_scope, sidebarActions(_scope)), this);
    _botsPanel->setObjectName(QStringLiteral("botsZoom"));
    auto* board = new Board;
    wireBoard(_scope, *board);
    _boardPanel = new ZoomedPanel(zoomOf(ZoomPanel::board), board, this);
    _boardPanel->setObjectName(QStringLiteral("boardZoom"));
    _chatPanel = new ZoomedPanel(zoomOf(ZoomPanel::chat), chat(), this);
    _chatPanel->setObjectName(QStringLiteral("chatZoom"));
    _banners = new Banners(this);
    wireBanners(_scope, *_banners);
    _topBar = new TopBar(this);
    wireTopBar(_scope, *_topBar);
    // A child without a place in a layout would appear at the top left corner of the screen, so
    // the parts wait hidden. An explicit hide also outlasts being added to a layout, which is why
    // both layouts call show() on parts they place.
    for (QWidget* part : {static_cast<QWidget*>(_botsPanel), static_cast<QWidget*>(_boardPanel),
                          static_cast<QWidget*>(_chatPanel), static_cast<QWidget*>(_banners), static_cast<QWidget*>(_topBar)})
        part->hide();
}

void ShellBody::layOut() {
    // Set before the frame is built, because placeSidebar and the event filter go by _wide and not
    // by the current width.
    _wide = wide();
    // Moving a widget takes the focus from it: the control the person was using gets it back
    // once it stands in the new layout, where it is shown.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Focus held outside this screen is not disturbed by the move, so it is not taken over.
    if (focused && !isAncestorOf(focused)) focused = nullptr;
    QPointer<QWidget> old = _root;
    _root = _wide ? wideLayout() : narrowLayout();
    _root->setObjectName(_wide ? QStringLiteral("wide") : QStringLiteral("narrow"));
    // Only the old layout's own frame goes: the parts it held have moved into the new one.
    dropLater(old);
    _layout->addWidget(_root);
    // A layout shows a newly added child only from the event loop. The frame is shown now so that
    // the focus check below can find the control visible.
    if (isVisible()) _root->show();
    placeSidebar();
    attachAsks();
    // A control that landed on a narrow page other than the current one is not visible here, and
    // gets no focus.
    if (focused && focused->isVisibleTo(this)) focused->setFocus(Qt::OtherFocusReason);
}

QWidget* ShellBody::wideLayout() {
    auto* root = new QWidget;
    auto* row = rowIn(root);
    _sidebarBox = new QWidget;
    _sidebarBox->setObjectName(QStringLiteral("sidebarBox"));
    auto* box = new QVBoxLayout(_sidebarBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_botsPanel);
    row->addWidget(_sidebarBox);
    // The starting 0 is replaced when layOut calls placeSidebar. A width the divider reports goes
    // to the provider, whose watch then moves the sidebar, so the saved value and the shown one
    // have a single path.
    _divider = new SidebarDivider(0, [this](double width) { _scope.notifier(sidebarWidthProvider).set(width); });
    row->addWidget(_divider);
    auto* main = column({{_banners, 0}, {_topBar, 0}, {new SplitPane(_boardPanel, _chatPanel), 1}});
    // Covers and disables only the part right of the divider, so the sidebar can still be used
    // while the overlay is up. Each layout makes its own overlay, which goes with its frame.
    auto* overlay = new JoiningOverlay(main);
    wireJoiningOverlay(_scope, *overlay);
    row->addWidget(stacked({main, overlay}), 1);
    // The pointer chooses the panel the zoom keys act on, without being taken from it.
    for (QWidget* panel : {_sidebarBox.data(), static_cast<QWidget*>(_boardPanel), static_cast<QWidget*>(_chatPanel)})
        panel->installEventFilter(this);
    // A page the narrow layout had put away is shown again.
    for (QWidget* part : {static_cast<QWidget*>(_botsPanel), static_cast<QWidget*>(_boardPanel),
                          static_cast<QWidget*>(_chatPanel), static_cast<QWidget*>(_banners), static_cast<QWidget*>(_topBar)})
        part->show();
    return root;
}

QWidget* ShellBody::narrowLayout() {
    // The box and the divider belong to the wide frame that is about to go, so they are forgotten
    // here and not left pointing at widgets on their way out.
    _sidebarBox = nullptr;
    _divider = nullptr;
    const ThemeColors& c = themeColors();
    auto* pages = new QStackedWidget;
    pages->setObjectName(QStringLiteral("narrowPages"));
    // These three sit together inside one page, so nothing else would undo their hiding. The other
    // two panels are pages themselves, which the stacked widget shows and hides.
    for (QWidget* part : {static_cast<QWidget*>(_banners), static_cast<QWidget*>(_topBar), static_cast<QWidget*>(_boardPanel)})
        part->show();
    // The order of the pages must match the destinations below: 0 is the team, 1 the board and 2
    // the chat. _tab holds such an index and outlives the layout, so a return from the wide layout
    // opens the page last chosen.
    pages->addWidget(_botsPanel);
    pages->addWidget(column({{_banners, 0}, {_topBar, 0}, {_boardPanel, 1}}));
    pages->addWidget(_chatPanel);
    pages->setCurrentIndex(_tab);
    auto* bar = new TabStrip(QStringLiteral("Pages"));
    bar->setObjectName(QStringLiteral("navigation"));
    bar->setFixedHeight(56);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#navigation { background: %1; border-top: 1px solid %2; }"
                                      " QPushButton { background: transparent; border: none; color: %3;"
                                      " font-size: 12px; padding: 0; }"
                                      " QPushButton:checked { color: %4; }")
                           .arg(sheetColor(c.bar), sheetColor(c.outline), sheetColor(c.muted), sheetColor(c.primary)));
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 0, 0, 0);
    const std::pair<QString, QString> destinations[] = {{QStringLiteral("\u2687"), QStringLiteral("Team")},
                                                        {QStringLiteral("\u25a5"), QStringLiteral("Board")},
                                                        {QStringLiteral("\u2709"), QStringLiteral("Chat")}};
    std::vector<PageButton*> group;
    for (int index = 0; index < 3; ++index) {
        auto* button = new PageButton(destinations[index].first, destinations[index].second, bar);
        button->setObjectName(QStringLiteral("nav:") + destinations[index].second);
        button->setChecked(index == _tab);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        buttons->addWidget(button);
        group.push_back(button);
    }
    for (int index = 0; index < 3; ++index)
        connect(group[std::size_t(index)], &QPushButton::clicked, pages, [this, pages, group, index] {
            _tab = index;
            pages->setCurrentIndex(index);
            // The checks are set on all three buttons, so a click on the page already shown leaves
            // its button checked too.
            for (int other = 0; other < 3; ++other) group[std::size_t(other)]->setChecked(other == index);
        });
    auto* overlay = new JoiningOverlay(pages);
    wireJoiningOverlay(_scope, *overlay);
    // The tab bar stays outside the overlay, so pages can still be switched while it covers them.
    return column({{stacked({pages, overlay}), 1}, {bar, 0}});
}

}  // namespace velka::app
