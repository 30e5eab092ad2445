#pragma once
// The workflow dialog: one workflow of the board, what it needs, what it is made of and which
// of its pieces the board lacks. Each plug-in role its scripts call is bound here to one of the
// board's plug-ins ("workflows:bind"); the dialog returns nothing.

#include "components/keyed_rows.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/vault_dialog.hpp"
#include "formats/script_listings.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace velka::app {

class Scope;

// Opens the dialog on the workflow over the window of `context`; completes when it closes.
QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, BoardApiSource api);
// The same with the board API of the scope's board at the moment of each request.
QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope);

class WorkflowDialog final : public QWidget {
    Q_OBJECT

public:
    WorkflowDialog(DialogHandle<bool> handle, std::string workflowId, BoardApiSource api, QWidget* parent = nullptr);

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
    std::shared_ptr<BoardApi> api() const { return _api ? _api() : nullptr; }

    DialogHandle<bool> _handle;
    std::string _id;
    BoardApiSource _api;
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
