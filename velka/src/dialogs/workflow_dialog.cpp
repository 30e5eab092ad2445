/*
 * Shows one workflow of the board in a framed dialog and lets the person choose a plug-in for each
 * role it needs. Construction starts a load; its answer reaches takeLoad, which stores the
 * workflow or an error and calls redraw, and redraw writes the frame's texts and has showBody
 * refill the body. A choice in a drop-down goes through bind, and an accepted one loads the list
 * again instead of editing the stored workflow, so the body follows the board's answer. Answers
 * may come after the dialog is gone or closed, so they test a QPointer and the handle first.
 * Nothing is drawn until makeFrame has made the frame.
 */
#include "dialogs/workflow_dialog.hpp"

#include "components/flow_layout.hpp"
#include "components/layouts.hpp"
#include "dialogs/body_in.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/result_or.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

namespace {
namespace workflow_view {

QString shown(const std::string& text) { return QString::fromStdString(text); }

QWidget* spaceOf(int height) {
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

// A piece's tag that never grows past the line it stands on: a long name is cut in its middle
// with an ellipsis, and what follows it (" — missing") always shows. The whole text stays the
// tag's to be heard and shown on hover.
class PieceTag final : public QLabel {
public:
    // Takes over a label made by tag() for its looks alone: font, sheet and size policy are copied
    // and the label is deleted, so the caller must not use it afterwards. The sheet's QLabel
    // selector also matches this subclass, which is why the copy still applies.
    PieceTag(QLabel* look, QString name, QString after) : _name(std::move(name)), _after(std::move(after)) {
        setObjectName(QStringLiteral("piece"));
        setTextFormat(Qt::PlainText);
        setFont(look->font());
        setStyleSheet(look->styleSheet());
        setSizePolicy(look->sizePolicy());
        delete look;
        setText(_name + _after);
        // Set from the whole text, because text() may later hold only the cut form.
        setAccessibleName(_name + _after);
    }
    // Taking the current text's width from the label's own hint leaves the sheet's padding and
    // border. The least width is that frame, one ellipsis and the suffix, however long the name
    // is: a frame of 16, an ellipsis of 10 and a suffix of 50 give 76.
    QSize minimumSizeHint() const override {
        const QSize full = QLabel::minimumSizeHint();
        const int frame = full.width() - fontMetrics().horizontalAdvance(text());
        return {frame + fontMetrics().horizontalAdvance(QStringLiteral("…") + _after), full.height()};
    }
    // Swaps the width of the text shown now for that of the whole text, plus one spare pixel. Were
    // the hint to follow the cut text, a tag once narrowed would never ask for its full width
    // again.
    QSize sizeHint() const override {
        const QSize full = QLabel::sizeHint();
        return {full.width() - fontMetrics().horizontalAdvance(text()) + fontMetrics().horizontalAdvance(_name + _after) + 1,
                full.height()};
    }

protected:
    // Gives the name what the frame and the suffix leave: at a width of 120, a frame of 16 and a
    // suffix of 50 leave 54. A negative room counts as 0. The hints above do not depend on how the
    // name was cut, so changing the text here does not change the size the tag asks for.
    void resizeEvent(QResizeEvent* event) override {
        const int frame = QLabel::sizeHint().width() - fontMetrics().horizontalAdvance(text());
        const int room = width() - frame - fontMetrics().horizontalAdvance(_after);
        const QString name = fontMetrics().horizontalAdvance(_name) <= room
                                 ? _name
                                 : fontMetrics().elidedText(_name, Qt::ElideMiddle, std::max(0, room));
        // A tip that is already there is kept, such as the one partLine gives a missing piece.
        if (name != _name && toolTip().isEmpty()) setToolTip(_name + _after);
        // Setting a label's text asks for a new layout, so an unchanged text is left alone to keep
        // resizing from setting off more of it.
        if (text() != name + _after) setText(name + _after);
        QLabel::resizeEvent(event);
    }

private:
    QString _name;
    QString _after;
};

// One kind of piece: its label beside "none" or its names as tags, a missing one in warning.
QWidget* partLine(const QString& label, const std::vector<std::string>& names, const std::vector<std::string>& missing,
                  const ThemeColors& colors) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("part"));
    line->setAccessibleName(label);
    auto* row = rowIn(line);
    auto* title = new QLabel(label);
    title->setFixedWidth(90);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; font-weight: 700; background: transparent; }"));
    row->addWidget(title, 0, Qt::AlignTop);
    if (names.empty()) {
        auto* none = new QLabel(QStringLiteral("none"));
        none->setObjectName(QStringLiteral("none"));
        none->setStyleSheet(QStringLiteral("QLabel { color: %1; font-style: italic; font-size: 12px; background: transparent; }")
                                .arg(sheetColor(colors.scripts.noneText)));
        row->addWidget(none, 1, Qt::AlignTop);
        return line;
    }
    auto* tags = new QWidget;
    auto* flow = new FlowLayout(tags, 6, 6);
    for (const auto& name : names) {
        // A piece is missing when its name stands in both lists; a name found only in `missing`
        // gets no tag.
        const bool gone = std::find(missing.begin(), missing.end(), name) != missing.end();
        // The inner tag has no text and no parent: it only lends its looks, and PieceTag deletes
        // it.
        auto* piece = new PieceTag(tag(QString(), gone ? TagTone::warn : TagTone::plain, nullptr, colors), shown(name),
                                   gone ? QStringLiteral(" — missing") : QString());
        if (gone) piece->setToolTip(QStringLiteral("Not on this board"));
        flow->addWidget(piece);
    }
    row->addWidget(tags, 1);
    return line;
}

}  // namespace workflow_view
}  // namespace

QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, WorkflowOperations operations) {
    // The builder takes its captures by reference and moves the id and the operations out of them,
    // so it must run while this call is still on the stack, and only once.
    QFuture<std::optional<bool>> closed = showFramedDialog<bool>(context, [&](DialogHandle<bool> handle) -> QWidget* {
        auto* dialog = new WorkflowDialog(handle, std::move(workflowId), std::move(operations));
        return dialog->makeFrame(handle.context());
    });
    // The bool is only there because a framed dialog has a result type; Close dismisses the handle
    // without a value, and whatever comes is dropped.
    return closed.then([](std::optional<bool>) {});
}

// Builds the fixed parts of the body and starts the load last, when those parts exist. The answer
// may come before or after makeFrame: redraw does nothing without a frame, and makeFrame redraws
// once it has one.
WorkflowDialog::WorkflowDialog(DialogHandle<bool> handle, std::string workflowId, WorkflowOperations operations,
                               QWidget* parent)
    : QWidget(parent), _handle(std::move(handle)), _id(std::move(workflowId)), _operations(std::move(operations)) {
    setObjectName(QStringLiteral("workflowDialog"));
    _column = columnIn(this);
    // The body's parts are made once and shown as the workflow is read.
    _body = new QWidget;
    _bodyColumn = columnIn(_body);
    _loadingHint = hint(QStringLiteral("Reading…"));
    _bodyColumn->addWidget(_loadingHint);
    _needsHeading = new QWidget;
    auto* heading = new QVBoxLayout(_needsHeading);
    heading->setContentsMargins(0, 0, 0, 8);
    auto* needs = new QLabel(QStringLiteral("Needs"));
    needs->setStyleSheet(QStringLiteral("QLabel { font-size: 13px; font-weight: 700; background: transparent; }"));
    heading->addWidget(needs);
    _bodyColumn->addWidget(_needsHeading);
    _nothingNeeded = hint(QStringLiteral("Nothing beyond its own pieces."));
    _bodyColumn->addWidget(_nothingNeeded);
    auto* needsBox = new QWidget;
    auto* needsColumn = columnIn(needsBox);
    // The member starts on a null layout and gets its real column here, which has to happen before
    // showBody first uses it.
    _needs = KeyedRows<QWidget>(needsColumn);
    _bodyColumn->addWidget(needsBox);
    _rest = new QWidget;
    _bodyColumn->addWidget(_rest);
    _column->addWidget(_body);
    load();
}

DialogFrame* WorkflowDialog::makeFrame(QWidget* parent) {
    // The button keeps its own copy of the handle, so closing does not go through this widget.
    auto* close = outlinedButton(QStringLiteral("Close"), [handle = _handle] { handle.dismiss(); });
    _frame = new DialogFrame({.title = QStringLiteral("Workflow"),
                              .body = this,
                              .actions = {close},
                              .width = 600,
                              .scrollable = true},
                             parent);
    // Comes after the frame has taken the body, since a scroll area switches auto-fill on for the
    // widget it is given.
    setAutoFillBackground(false);
    redraw();
    return _frame;
}

WorkflowDialog* WorkflowDialog::in(QWidget* widget) { return bodyIn<WorkflowDialog>(widget); }

// Asks for the whole list and picks this workflow out of it by id. It runs at construction and
// again after each accepted bind, and it ends in takeLoad whether or not there is a board. An
// operation the opener left empty counts as having no board.
void WorkflowDialog::load() {
    auto asked = _operations.list ? _operations.list() : std::nullopt;
    QPointer<WorkflowDialog> self(this);
    if (!asked) {
        // Without a board there is no list; answered once the dialog stands.
        QMetaObject::invokeMethod(this, [self] { if (self) self->takeLoad(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    const std::string id = _id;
    asked->then(this, [self, id](QFuture<std::vector<WorkflowRow>> answer) {
        if (!self) return;
        // A failed list is an empty one.
        std::vector<WorkflowRow> rows = resultOr(std::move(answer));
        std::optional<WorkflowRow> found;
        // The first row with the id wins. It is moved out of the list, and the loop ends there, so
        // the emptied row is not read again.
        for (auto& row : rows)
            if (row.id == id) {
                found = std::move(row);
                break;
            }
        self->takeLoad(std::move(found));
    });
}

// Takes the outcome of a load, where none means no board, a failed list or an unknown id. None
// also clears a workflow shown before, and either outcome replaces an earlier "Not saved.". The
// loading flag falls here and load does not raise it again, so a reload after a bind keeps the
// rows on screen. Once the dialog is closed the answer is dropped and not counted.
void WorkflowDialog::takeLoad(std::optional<WorkflowRow> workflow) {
    if (!_handle.open()) return;
    _workflow = std::move(workflow);
    _loading = false;
    _error = _workflow ? QString() : QStringLiteral("That workflow is not on the board.");
    ++_loads;
    redraw();
}

// Does nothing before a workflow is loaded. An accepted choice is not written into the stored
// workflow: load fetches the list again and takeLoad shows it. A refused one leaves the stored
// workflow as it was, so redrawing presents the former choice again.
void WorkflowDialog::bind(const std::string& role, const std::string& pluginId) {
    if (!_workflow) return;
    auto asked = _operations.bind ? _operations.bind(_workflow->id, role, pluginId) : std::nullopt;
    if (!asked) return;
    QPointer<WorkflowDialog> self(this);
    asked->then(this, [self](QFuture<bool> answer) {
        if (!self) return;
        // A failure counts as a refusal.
        if (resultOr(std::move(answer), false)) return self->load();
        if (!self->_handle.open()) return;
        self->_error = QStringLiteral("Not saved.");
        // The drop-down goes back to the choice the board still holds.
        self->redraw();
    });
}

// Safe to repeat at any state of the load: with no workflow it falls back to the general title and
// subtitle.
void WorkflowDialog::redraw() {
    if (!_frame) return;
    const QString title = _workflow ? workflow_view::shown(_workflow->name) : QStringLiteral("Workflow");
    _frame->titleLabel()->setText(title);
    _frame->setAccessibleName(title);
    _frame->setSubtitle(_workflow && !_workflow->description.empty()
                            ? workflow_view::shown(_workflow->description)
                            : QStringLiteral("The pieces of the board that do one job together, and what that job needs."));
    _frame->setError(_error);
    showBody();
    // Runs after showBody has changed the contents. Each layout from the body up to the frame
    // drops its cached sizes, since one left in between would go on giving the old height.
    for (QWidget* up = this; up; up = up->parentWidget()) {
        if (up->layout()) up->layout()->invalidate();
        up->updateGeometry();
        if (up == _frame) break;
    }
}

// Fills the body from the stored workflow, or empties it when there is none. The fixed parts are
// only shown or hidden, the rows of plug-ins are kept by role, and the read-only remainder is
// built anew.
void WorkflowDialog::showBody() {
    const ThemeColors& colors = themeColors();
    _loadingHint->setVisible(_loading);
    // Points into the stored workflow and is null while loading or without one. The fill callback
    // below reads through it, so it is good for this call only.
    const WorkflowRow* flow = !_loading && _workflow ? &*_workflow : nullptr;
    _needsHeading->setVisible(flow);
    _nothingNeeded->setVisible(flow && flow->plugins.empty() && flow->secrets.empty());
    // Each plug-in the workflow needs keeps its drop-down, kept by the role it fills: the one
    // just chosen keeps the keys while the board's answer is shown in it.
    std::vector<std::string> roles;
    if (flow)
        for (const WorkflowPlugin& need : flow->plugins) roles.push_back(need.role);
    QPointer<WorkflowDialog> self(this);
    // The first callback builds a blank block and the second writes a need into it. Whatever
    // depends on the need belongs in the second, because a kept block is filled again without
    // being built again.
    _needs.show(
        roles,
        [self, &colors](std::size_t) {
            auto* block = new QWidget;
            auto* column = new QVBoxLayout(block);
            column->setContentsMargins(0, 0, 0, 10);
            column->setSpacing(0);
            // The role is read from the block when the person chooses, not captured when the block
            // is made. The block contains the drop-down, so it is still there when the drop-down
            // calls back.
            auto* pick = Pick::make<std::string>(std::nullopt, {}, std::function<void(std::string)>([self, block](std::string chosen) {
                if (self) self->bind(block->property("role").toString().toStdString(), chosen);
            }));
            pick->setObjectName(QStringLiteral("binding"));
            // The label and hint are single spaces, not empty: labelled makes no hint label for an
            // empty hint, and the fill step looks that label up by name and writes to it.
            column->addWidget(labelled({.label = QStringLiteral(" "), .child = pick, .hint = QStringLiteral(" ")}, nullptr, colors));
            return block;
        },
        [flow](QWidget& block, std::size_t i) {
            const WorkflowPlugin& need = flow->plugins[i];
            block.setProperty("role", workflow_view::shown(need.role));
            std::vector<PickItem<std::string>> items;
            // Words the empty choice by what it leads to. With the one candidate "mail" and
            // nothing chosen it reads "Use the only one: mail"; with two candidates, or once one
            // is chosen, it reads "Not chosen". Its value is the empty string in both cases, which
            // bind passes on as no plug-in.
            const bool onlyOne = need.candidates.size() == 1 && need.chosen.empty();
            items.push_back({std::string(), onlyOne ? QStringLiteral("Use the only one: ") + workflow_view::shown(need.candidates.front())
                                                    : QStringLiteral("Not chosen")});
            for (const auto& candidate : need.candidates) items.push_back({candidate, workflow_view::shown(candidate)});
            auto* pick = block.findChild<Pick*>(QStringLiteral("binding"));
            pick->present<std::string>(need.chosen, std::move(items));
            pick->setAccessibleName(workflow_view::shown(need.label));
            auto* hintLine = block.findChild<QLabel*>(QStringLiteral("fieldHint"));
            // The title label has no object name, so it is found as the first label that is not
            // the hint.
            for (auto* label : block.findChildren<QLabel*>())
                if (label != hintLine) {
                    // A long need wraps within the card rather than widening it.
                    label->setWordWrap(true);
                    label->setText(workflow_view::shown(need.label) + QStringLiteral("  (") + workflow_view::shown(need.kind) +
                                   QStringLiteral(" plugin, called ") + workflow_view::shown(need.role) +
                                   QStringLiteral(" in its scripts)"));
                    break;
                }
            hintLine->setText(need.using_.empty()
                                  ? workflow_view::shown(need.problem) + QStringLiteral(". Add one under Settings → Plugins.")
                                  : QStringLiteral("Using ") + workflow_view::shown(need.using_));
        });
    // The rest is only read: it is written anew.
    QWidget* rest = new QWidget;
    auto* column = columnIn(rest);
    if (flow) {
        for (const WorkflowSecret& secret : flow->secrets) {
            const QColor tone = secret.set ? colors.scripts.secretSet : colors.scripts.secretMissing;
            auto* line = hint(QString());
            line->setObjectName(QStringLiteral("secret"));
            // Only the state is coloured, which takes rich text in place of the plain text hint()
            // sets; the secret's name must therefore be escaped.
            line->setTextFormat(Qt::RichText);
            // The three values go in by one arg call, so a "%2" inside a secret's name is not
            // taken for a placeholder.
            line->setText(QStringLiteral("%1: <span style=\"color:%2\">%3</span>")
                              .arg(workflow_view::shown(secret.ref).toHtmlEscaped(), sheetColor(tone),
                                   secret.set ? QStringLiteral("set") : QStringLiteral("not set — add it under Settings → Secrets")));
            // Said in plain words, since the label's own text contains markup.
            line->setAccessibleName(workflow_view::shown(secret.ref) + QStringLiteral(": ") +
                                    (secret.set ? QStringLiteral("set") : QStringLiteral("not set — add it under Settings → Secrets")));
            column->addWidget(line);
            column->addWidget(workflow_view::spaceOf(4));
        }
        column->addWidget(groupName(QStringLiteral("Made of")));
        const WorkflowMissing& missing = flow->missing;
        const std::pair<QString, std::pair<const std::vector<std::string>*, const std::vector<std::string>*>> parts[] = {
            {QStringLiteral("Scripts"), {&flow->scripts, &missing.scripts}},
            {QStringLiteral("Recordings"), {&flow->recordings, &missing.recordings}},
            {QStringLiteral("Skills"), {&flow->skills, &missing.skills}},
            {QStringLiteral("Bots"), {&flow->bots, &missing.bots}},
            {QStringLiteral("Tasks"), {&flow->tasks, &missing.tasks}},
            {QStringLiteral("Watchers"), {&flow->watchers, &missing.watchers}},
        };
        for (const auto& [label, lists] : parts) {
            // Watchers are left out when there are none, while the other kinds keep their line and
            // say "none".
            if (label == QStringLiteral("Watchers") && lists.first->empty()) continue;
            column->addWidget(workflow_view::partLine(label, *lists.first, *lists.second, colors));
            column->addWidget(workflow_view::spaceOf(8));
        }
    }
    _bodyColumn->replaceWidget(_rest, rest);
    // The old part disappears at once but is deleted only from the event loop, so an event still
    // being handled inside it can finish.
    _rest->hide();
    _rest->setParent(nullptr);
    _rest->deleteLater();
    _rest = rest;
    _rest->show();
}

}  // namespace velka::app
