#pragma once
// The bot dialog: adds a bot to the board or edits one — its name, avatar, category, role,
// the machine that runs its tasks, what it is expert at, and what runs its tasks (a coding
// command line, a hosted model API or the local model server) with which model. It reads the
// board's command lines and machines itself and loads them again whenever an install ends;
// everything else comes from its caller. It writes nothing: it closes with a `NewBot`.

#include "base/json.hpp"
#include "model/providers.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include "components/install_ai.hpp"
#include "dialogs/dialog_frame.hpp"
#include "flows/board_flows.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace velka::app {

class Pick;

// The dialog's result: the fields of the bot it fills, as the board flows take them.
using NewBot = BotFields;

// One row of the board's command-line list ("clis:list") as the dialog reads it.
struct CliChoice {
    std::string id;
    std::string label;
    bool verified = false;
    bool installed = false;
    std::vector<ProviderModel> models;

    static CliChoice fromJson(const Json& json);
    bool operator==(const CliChoice&) const = default;
};

// The lists the dialog offers beyond what it is opened with, as the board gives them: the
// command-line tools ("clis:list"), the machines, and the board's own machine.
struct BotDialogLists {
    std::vector<Json> clis;
    std::vector<Json> machines;
    Json board = Json::object();
};

struct AddBotInputs {
    // The board's categories, in board order.
    std::vector<Category> categories;
    // The chief of staff: only a template for a new bot's runner, command line, provider, model.
    std::optional<Bot> chief;
    // Where a new bot starts: "" while the board view shows every category.
    std::string defaultCategory;
    // Every bot's name, the chief's included.
    std::vector<std::string> botNames;
    // The configured model providers; empty while not loaded.
    std::vector<ProviderSettings> providers;
    // The board's roles.
    std::vector<Role> roles;
    // The bot to edit; none when adding.
    std::optional<Bot> editing;
    // The board has no bots yet.
    bool firstRun = false;
    // The board's installs; none: nothing can be installed.
    std::optional<InstallOperations> installs;
    // Asks the board for the lists; none (or an answer of none: no board is there) loads
    // nothing.
    std::function<std::optional<QFuture<BotDialogLists>>()> lists;
};

// A choice of a drop-down: its id and the name shown.
struct BotDialogItem {
    std::string id;
    std::string name;
    bool operator==(const BotDialogItem&) const = default;
};

// The hints under the runner row, each "" when it is not shown.
struct RunnerHints {
    // Something the target machine lacks, with what the install control is offered.
    std::string missing;
    std::string installAi;
    std::string installLabel;
    std::vector<Json> installMachines;
    // A command line no bot client has.
    std::string notOnClient;
    // A command line installed but not tried against the board.
    std::string untested;
    // A model id the build does not know.
    std::string unknownModel;
};

// The dialog's working state and every rule it follows, apart from its views.
class BotDialogState {
public:
    explicit BotDialogState(const AddBotInputs& inputs);

    // ---- what the person changes ----
    void setName(std::string name) { _name = std::move(name); }
    void setBrief(std::string brief) { _brief = std::move(brief); }
    void setModel(std::string model) { _model = std::move(model); }
    // Also clears the role.
    void chooseCategory(std::string categoryId);
    // While adding, the robot follows the role.
    void chooseRole(std::string roleId);
    void chooseMachine(std::string machineId) { _machineId = std::move(machineId); }
    void chooseAvatar(std::string avatar) { _avatar = std::move(avatar); }
    void chooseRunner(Runner runner);
    void chooseCli(std::string cliId);
    // Also sets the model to the provider's default.
    void chooseProvider(std::string providerId);
    // The three lists as loaded; then the model settles.
    void loaded(std::vector<CliChoice> clis, std::vector<Json> machines, std::string boardMachineId);
    // Resets the model when its source changed since it was last set.
    void settleModel();

    // ---- what it holds ----
    const std::string& name() const { return _name; }
    const std::string& brief() const { return _brief; }
    const std::string& model() const { return _model; }
    const std::string& categoryId() const { return _categoryId; }
    const std::string& roleId() const { return _roleId; }
    const std::string& machineId() const { return _machineId; }
    const std::string& avatar() const { return _avatar; }
    Runner runner() const { return _runner; }
    const std::string& cliId() const { return _cliId; }
    const std::string& providerId() const { return _providerId; }
    const std::string& settledSource() const { return _settledSource; }
    const std::vector<CliChoice>& clis() const { return _clis; }
    const std::vector<Json>& machines() const { return _machines; }
    const AddBotInputs& inputs() const { return _inputs; }

    // ---- what it derives ----
    bool editing() const { return _inputs.editing.has_value(); }
    bool editingChief() const;
    std::string shownMachineId() const;
    Role role() const;
    std::optional<CliChoice> chosenCli() const;
    std::string source() const;
    std::vector<std::string> knownModelIds() const;
    std::optional<Json> targetMachine() const;
    // The id of what the machine lacks to run the bot's tasks; none when nothing.
    std::optional<std::string> missingAi(const std::optional<Json>& target) const;
    std::string aiLabel(const std::string& id) const;

    std::vector<BotDialogItem> categoryItems() const;
    bool categoryEnabled() const { return !editingChief(); }
    std::string categoryValue() const { return editingChief() ? std::string("all") : _categoryId; }
    std::vector<BotDialogItem> roleItems() const;
    bool roleEnabled() const { return !editingChief() && !_categoryId.empty(); }
    std::vector<BotDialogItem> machineItems() const;
    std::string machineValue() const { return editingChief() ? std::string() : shownMachineId(); }
    std::vector<BotDialogItem> cliItems() const;
    std::vector<BotDialogItem> providerItems() const;
    // The model field's placeholder and the models its menu offers.
    std::string modelPlaceholder() const;
    std::vector<ProviderModel> modelChoices() const;
    RunnerHints hints() const;

    // The first rule the fields break, or none.
    std::optional<std::string> validate() const;
    NewBot result() const;

private:
    AddBotInputs _inputs;
    std::string _name;
    std::string _brief;
    std::string _model;
    std::string _categoryId;
    std::string _roleId;
    std::string _machineId;
    std::string _avatar;
    Runner _runner = Runner::cli;
    std::string _cliId;
    std::string _providerId;
    std::vector<CliChoice> _clis;
    std::vector<Json> _machines;
    std::string _boardMachineId;
    std::string _settledSource;
};

// The dialog's body: its fields over the state, redrawn whenever the state changes.
class AddBotDialog final : public QWidget {
    Q_OBJECT

public:
    AddBotDialog(AddBotInputs inputs, DialogHandle<NewBot> handle, QWidget* parent = nullptr);

    // The dialog in or under the widget (its frame, the card, the layer); none when none is.
    static AddBotDialog* in(QWidget* widget);
    DialogFrame* makeFrame(QWidget* parent);

    const BotDialogState& state() const { return _state; }
    // The frame's error line.
    const QString& error() const { return _error; }
    // How many loads began, and how many landed while the dialog was open.
    int loads() const { return _loads; }
    int loaded() const { return _loaded; }
    // What "Save" and Enter in the name do.
    void submit();
    // Opens the avatar menu below its button.
    void openAvatarMenu();
    QPushButton* avatarButton() const { return _avatarButton; }
    // Loads the command lines, the machines and the board's machine again.
    QFuture<void> load();
    // As tall as its fields at its width (wrapped hints counted at that width, not narrower).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void setError(const QString& error);
    void redraw();
    void redrawHints();
    void askForRoom();

    BotDialogState _state;
    DialogHandle<NewBot> _handle;
    DialogFrame* _frame = nullptr;
    QString _error;
    int _loads = 0;
    int _loaded = 0;
    QLineEdit* _nameField = nullptr;
    QPushButton* _avatarButton = nullptr;
    QPlainTextEdit* _briefField = nullptr;
    QWidget* _modelField = nullptr;
    QWidget* _modelBlock = nullptr;
    QWidget* _emptyRunner = nullptr;
    QVBoxLayout* _emptyRunnerLayout = nullptr;
    QLabel* _emptyRunnerText = nullptr;
    Pick* _categoryPick = nullptr;
    Pick* _rolePick = nullptr;
    Pick* _machinePick = nullptr;
    Pick* _runnerPick = nullptr;
    Pick* _cliPick = nullptr;
    Pick* _providerPick = nullptr;
    QWidget* _cliBlock = nullptr;
    QWidget* _providerBlock = nullptr;
    QWidget* _second = nullptr;
    QVBoxLayout* _hints = nullptr;
    QLabel* _missingHint = nullptr;
    QLabel* _notOnClientHint = nullptr;
    QLabel* _untestedHint = nullptr;
    QLabel* _unknownModelHint = nullptr;
    QPointer<InstallAiControl> _install;
};

// Opens the bot dialog; gives the bot as saved, or nothing when it was closed without saving.
QFuture<std::optional<NewBot>> showAddBotDialog(QWidget* context, AddBotInputs inputs);

}  // namespace velka::app
