#pragma once
// The workflow dialog: one workflow of the board, what it needs, what it is made of and which
// of its pieces the board lacks. Each plug-in role its scripts call is bound here to one of the
// board's plug-ins ("workflows:bind"), through the operations its opener gives it; the dialog
// returns nothing.

#include "components/keyed_rows.hpp"
#include "dialogs/dialog_frame.hpp"
#include "formats/script_listings.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velka::app {

// What the workflow dialog asks of the board, made by its opener. Each call answers none when
// no board is there to ask.
struct WorkflowOperations {
    // "workflows:list": the board's workflows.
    std::function<std::optional<QFuture<std::vector<WorkflowRow>>>()> list;
    // "workflows:bind": the need's role bound to the plug-in ("" for none); true once kept.
    std::function<std::optional<QFuture<bool>>(std::string workflowId, std::string need, std::string pluginId)> bind;
};

// Opens the dialog on the workflow over the window of `context`; completes when it closes.
QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, WorkflowOperations operations);

class WorkflowDialog final : public QWidget {
    Q_OBJECT

public:
    WorkflowDialog(DialogHandle<bool> handle, std::string workflowId, WorkflowOperations operations,
                   QWidget* parent = nullptr);

    DialogFrame* makeFrame(QWidget* parent);
    static WorkflowDialog* in(QWidget* widget);

    const std::optional<WorkflowRow>& workflow() const { return _workflow; }
    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    // How many loads were answered.
    int loads() const { return _loads; }
    // Binds the need's role to the plug-in ("" for none), as a choice in its drop-down does.
    void bind(const std::string& role, const std::string& pluginId);

private:
    void load();
    void takeLoad(std::optional<WorkflowRow> workflow);
    void redraw();
    void showBody();

    DialogHandle<bool> _handle;
    std::string _id;
    WorkflowOperations _operations;
    std::optional<WorkflowRow> _workflow;
    QString _error;
    bool _loading = true;
    int _loads = 0;
    QPointer<DialogFrame> _frame;
    QVBoxLayout* _column = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyColumn = nullptr;
    QLabel* _loadingHint = nullptr;
    QWidget* _needsHeading = nullptr;
    QLabel* _nothingNeeded = nullptr;
    KeyedRows<QWidget> _needs{nullptr};
    QWidget* _rest = nullptr;
};

}  // namespace velka::app
