#include "dialogs/task_dialog.hpp"

#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "dialogs/body_in.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace velka::app {

namespace {

// The row of tab labels, each with its 2 px underline, over a 1 px rule; it scrolls sideways
// when the dialog is narrow.
class TabRule final : public QWidget {
public:
    explicit TabRule(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), themeColors().taskDialog.tabRule);
    }
};

QString tabSheet(bool current) {
    const TaskDialogColors colors = themeColors().taskDialog;
    return QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 0; padding: 8px 12px;"
                          " font-size: 12px; font-weight: 600; color: %1; border-bottom: 2px solid %2; }")
        .arg(sheetColor(current ? colors.tabCurrent : colors.tabOther),
             current ? sheetColor(colors.tabCurrentBorder) : QStringLiteral("transparent"));
}

}  // namespace

QFuture<std::optional<TaskDialogResult>> showTaskDialog(QWidget* context, TaskDialogInputs inputs) {
    return showFramedDialog<TaskDialogResult>(context, [&inputs](DialogHandle<TaskDialogResult> handle) -> QWidget* {
        auto* dialog = new TaskDialog(std::move(inputs), handle);
        return dialog->makeFrame(handle.context());
    });
}

TaskDialog::TaskDialog(TaskDialogInputs inputs, DialogHandle<TaskDialogResult> handle, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _handle(std::move(handle)), _state(TaskDialogState::start(_inputs)) {
    setObjectName(QStringLiteral("taskDialog"));
    if (_inputs.editing) _openedTitle = QString::fromStdString(_inputs.editing->title);

    auto* column = columnIn(this);

    // Made inside the dialog: a strip without a parent is a window for the moment, and a screen
    // reader's rule for plain windows would take it before it is heard as a tab list.
    auto* strip = new TabRule(this);
    hearAsPageTabList(strip, QStringLiteral("Task dialog tabs"));
    auto* stripRow = rowIn(strip);
    for (TaskTab tab : kTaskTabs) {
        auto* label = new PageTabButton(tabLabel(tab), strip);
        label->setCursor(Qt::PointingHandCursor);
        label->setFocusPolicy(Qt::TabFocus);
        label->setAccessibleName(tabLabel(tab));
        // Heard as a page tab, selected while it is the tab shown; pressed, it shows its tab.
        connect(label, &QPushButton::clicked, this, [this, tab] { showTab(tab); });
        stripRow->addWidget(label);
        _tabs[tab] = label;
    }
    stripRow->addStretch(1);
    auto* stripScroll = new QScrollArea;
    stripScroll->setWidget(strip);
    // The strip stands on the card's own colour.
    strip->setAutoFillBackground(false);
    stripScroll->setWidgetResizable(true);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stripScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stripScroll->viewport()->setAutoFillBackground(false);
    stripScroll->setFixedHeight(strip->sizeHint().height());
    column->addWidget(stripScroll);
    column->addSpacing(14);

    _pages = new TaskDialogPages(_state, _inputs,
                                 {.changed = [this] { refresh(); },
                                  .save = [this] { save(); },
                                  .resized = [this] { fitCard(); },
                                  .current = [this] { return current(); }},
                                 this);
    // The tabs stand in one stack as tall as the tallest of them, so the card keeps its height
    // and the tab strip its place whichever tab is shown: a click meant for the next tab never
    // lands outside a card that shrank.
    auto* stack = new QWidget;
    _stack = new QStackedLayout(stack);
    _stack->setContentsMargins(0, 0, 0, 0);
    for (TaskTab tab : kTaskTabs) _stack->addWidget(_pages->page(tab));
    column->addWidget(stack);

    if (_inputs.boardTasks && _inputs.boardTasks->follow && _inputs.editing)
        _tasksWatch = _inputs.boardTasks->follow(this, [this] { refresh(); });
    _pages->showCredentials();
    refresh();
    showTab(TaskTab::task);

    // Applied only while the dialog is still open.
    if (auto asked = _inputs.lists ? _inputs.lists() : std::nullopt) {
        QPointer<TaskDialog> self(this);
        asked->then(this, [self](TaskDialogLists lists) {
            if (self) self->takeLists(lists.clis, std::move(lists.watchers), std::move(lists.machines));
        });
    } else {
        _listsLoaded = true;
    }

    QTimer::singleShot(0, titleField(), [title = titleField()] { title->setFocus(Qt::OtherFocusReason); });
}

DialogFrame* TaskDialog::makeFrame(QWidget* parent) {
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setProperty("kind", QStringLiteral("outlined"));
    auto* saveButton = new QPushButton(QStringLiteral("Save"));
    saveButton->setProperty("kind", QStringLiteral("filled"));
    saveButton->setDefault(false);
    const bool adding = !_inputs.editing;
    DialogFrameSpec spec{
        .title = adding ? QStringLiteral("Add a task") : QString::fromStdString(_inputs.editing->number),
        .subtitle = adding ? QStringLiteral("Choose what needs doing and who should do it.") : _openedTitle,
        .body = this,
        .actions = {close, saveButton},
        .width = 680,
        .scrollable = true,
        .error = QString::fromStdString(_state.error),
    };
    _frame = new DialogFrame(std::move(spec), parent);
    // The frame's scroll view would paint the body in the window's colour; the card shows through.
    setAutoFillBackground(false);
    connect(close, &QPushButton::clicked, this, [handle = _handle] { handle.dismiss(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    return _frame;
}

TaskDialog* TaskDialog::in(QWidget* widget) { return bodyIn<TaskDialog>(widget); }

QPushButton* TaskDialog::tabButton(TaskTab tab) const {
    auto found = _tabs.find(tab);
    return found == _tabs.end() ? nullptr : found->second;
}

void TaskDialog::showTab(TaskTab tab) {
    _state.tab = tab;
    for (TaskTab each : kTaskTabs) {
        _tabs[each]->setStyleSheet(tabSheet(each == tab));
        _tabs[each]->setChecked(each == tab);
    }
    _stack->setCurrentWidget(_pages->page(tab));
    fitCard();
}

void TaskDialog::fitCard() {
    // The card is as tall as the tallest tab (up to the window's limit): the frame's scroll view
    // hears of a change of the body's height only when asked.
    if (auto* inner = layout()) inner->invalidate();
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        up->updateGeometry();
        if (up == _frame) break;
    }
}

std::optional<Task> TaskDialog::current() const {
    if (!_inputs.editing) return std::nullopt;
    if (!_inputs.boardTasks || !_inputs.boardTasks->find) return *_inputs.editing;
    return _inputs.boardTasks->find(_inputs.editing->id).value_or(*_inputs.editing);
}

void TaskDialog::change(const std::function<void(TaskDialogState&)>& edit) {
    edit(_state);
    refresh();
}

void TaskDialog::refresh() {
    _state = repairedColumn(std::move(_state), boardColumns(_state, _inputs));
    if (_frame) _frame->setError(QString::fromStdString(_state.error));
    _pages->show();
    fitCard();
}

void TaskDialog::takeLists(const std::vector<Json>& clis, std::vector<Json> watchers, std::vector<Json> machines) {
    if (!_handle.open()) return;
    _state = withLists(std::move(_state), clis, std::move(watchers), std::move(machines));
    _listsLoaded = true;
    refresh();
}

void TaskDialog::save() {
    const auto outcome = submitTask(_state, _inputs, current());
    if (std::holds_alternative<BlankTitle>(outcome)) {
        showTab(TaskTab::task);
        titleField()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (const auto* refused = std::get_if<Refused>(&outcome)) {
        change([&refused](TaskDialogState& state) { state.error = refused->error; });
        showTab(TaskTab::task);
        return;
    }
    _handle.close(std::get<TaskDialogResult>(outcome));
}

}  // namespace velka::app
