/*
 * Lets a person add a bot or edit one: a plain state object holds the choices and rules, and a Qt
 * widget shows them. A pick in a drop-down goes to the state through one of its setters, and
 * redraw() then pushes the whole state back into the widgets; typed text goes to the state too,
 * but only the model's text refreshes anything, namely the hints. The lists of command lines and
 * machines arrive later through load(), so the state has to give usable items and values before
 * they come. submit() asks validate() first and closes the handle with result() only when no rule
 * is broken.
 */
#include "dialogs/add_bot_dialog.hpp"

#include "components/choice_menu.hpp"
#include "components/install_ai.hpp"
#include "components/layouts.hpp"
#include "dialogs/body_in.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/growing_text.hpp"
#include "fields/fields.hpp"
#include "model/bots.hpp"
#include "theme/theme_colors.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

// ---- the dialog's state and rules ----

namespace {

// Compares as QString because the strings are UTF-8: folding them byte by byte would miss letters
// outside ASCII.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string trimmed(const std::string& text) { return trimmedText(QString::fromStdString(text)).toStdString(); }

std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// A machine's name for the drop-down and the hints: its "name", else its "id".
std::string machineName(const Json& machine) {
    if (auto name = optText(machine, "name")) return *name;
    return textOr(machine, "id");
}

// Ollama is a flag on the machine itself, while the command lines are flags inside its "clis"
// object. A machine without that object, or with something else in its place, counts as having no
// command line.
bool hasAi(const Json& machine, const std::string& id) {
    if (id == "ollama") return isTrue(machine, "ollama");
    if (!machine.is_object() || !machine.contains("clis") || !machine["clis"].is_object()) return false;
    return isTrue(machine["clis"], id);
}

}  // namespace

// Reads one row of the loaded list. A row without a label is shown by its id, and model entries
// that are not objects are skipped.
CliChoice CliChoice::fromJson(const Json& json) {
    CliChoice choice;
    choice.id = textOr(json, "id");
    choice.label = textOr(json, "label", choice.id);
    choice.verified = isTrue(json, "verified");
    choice.installed = isTrue(json, "installed");
    for (const auto& model : listOr(json, "models"))
        if (model.is_object()) choice.models.push_back(ProviderModel{textOr(model, "id"), textOr(model, "name")});
    return choice;
}

// Fills the choices from the bot being edited, or for a new bot from the Chief's settings where
// there is a Chief. It ends by recording the current source as settled, which stops the first
// settleModel() from replacing the model taken over here.
BotDialogState::BotDialogState(const AddBotInputs& inputs) : _inputs(inputs) {
    const auto& roles = _inputs.roles;
    if (const auto& bot = _inputs.editing) {
        _name = bot->name;
        _brief = bot->brief;
        _categoryId = bot->categoryId;
        // A bot stores its role by name but the dialog works by id, so the name is looked up among
        // the roles of the bot's category. When no role there has that name, the default role
        // stays chosen.
        _roleId = defaultRole(roles).id;
        for (const auto& role : rolesIn(roles, bot->categoryId))
            if (role.name == bot->role) {
                _roleId = role.id;
                break;
            }
        _machineId = bot->machineId;
        _avatar = botImageId(bot->avatar);
        _runner = bot->runner;
        // A bot that runs through the API or locally may have no command line stored. Giving it
        // one here means the drop-down has a value if the runner is switched to a CLI.
        _cliId = bot->cli.empty() ? std::string("claude-code") : bot->cli;
        _providerId = bot->provider;
        _model = bot->model;
    } else {
        // A new bot starts as a copy of how the Chief runs: runner, command line, provider and
        // model. Without a Chief it starts on the CLI runner with claude-code, the first provider
        // and no model.
        const auto& chief = _inputs.chief;
        _categoryId = _inputs.defaultCategory;
        _runner = chief ? chief->runner : Runner::cli;
        _cliId = chief && !chief->cli.empty() ? chief->cli : std::string("claude-code");
        if (chief && !chief->provider.empty()) _providerId = chief->provider;
        else if (!_inputs.providers.empty()) _providerId = _inputs.providers.front().id;
        _model = chief ? chief->model : std::string();
        // The robot is the default role's although no role has been picked: the role stays open,
        // and validate() asks for it before saving.
        _avatar = defaultRobotFor(defaultRole(roles).id);
    }
    // The stored model is kept when the dialog opens.
    _settledSource = source();
}

// The role is dropped because the roles on offer depend on the category, and one from the old
// category may not exist in the new. validate() then refuses to save until a role is picked again.
void BotDialogState::chooseCategory(std::string categoryId) {
    _categoryId = std::move(categoryId);
    _roleId.clear();
}

void BotDialogState::chooseRole(std::string roleId) {
    _roleId = std::move(roleId);
    // A new bot's robot follows its role until the person picks one; an edited bot keeps its own.
    if (!editing()) _avatar = defaultRobotFor(_roleId);
}

void BotDialogState::chooseRunner(Runner runner) {
    _runner = runner;
    settleModel();
}

// An empty id is ignored, so the earlier command line stands and source() keeps naming a real
// choice.
void BotDialogState::chooseCli(std::string cliId) {
    if (cliId.empty()) return;
    _cliId = std::move(cliId);
    settleModel();
}

// Unlike the runner and the command line, a provider pick replaces the model at once, even when
// the provider has no known models or is the one already chosen. Marking the source as settled
// keeps settleModel() from doing the same work again.
void BotDialogState::chooseProvider(std::string providerId) {
    if (providerId.empty()) return;
    _providerId = std::move(providerId);
    _model = defaultModelFor(_providerId);
    _settledSource = source();
}

// Replaces the three lists together, since the board's id decides how the machines are read. It
// can run more than once, and each time gives settleModel() another chance to finish a change that
// was waiting for the command lines.
void BotDialogState::loaded(std::vector<CliChoice> clis, std::vector<Json> machines, std::string boardMachineId) {
    _clis = std::move(clis);
    _machines = std::move(machines);
    _boardMachineId = std::move(boardMachineId);
    settleModel();
}

// Keeps the model in step with where it runs, acting only when the source differs from the last
// settled one. Example: settled on "cli:a" with model "m", a switch to "cli:b" clears the model
// once b is in the list. If b is not there yet, the model stays and the source remains unsettled,
// so going back to a leaves "m" untouched.
void BotDialogState::settleModel() {
    const std::string now = source();
    if (_settledSource == now) return;
    switch (_runner) {
        // The local runner uses no model field, so the text is left alone, but the source counts
        // as settled. A later return to a CLI is therefore a change and clears the model.
        case Runner::local: _settledSource = now; return;
        case Runner::cli:
            // Until the command line is in the loaded list nothing changes: the check is made
            // again after loading.
            if (!chosenCli()) return;
            _settledSource = now;
            _model.clear();
            return;
        case Runner::api:
            // With no known models there is nothing to choose a default from, so the text stays as
            // it is and the source stays unsettled.
            if (modelsFor(_providerId).empty()) return;
            _settledSource = now;
            _model = defaultModelFor(_providerId);
            return;
    }
}

// Goes by the name the bot had when the dialog opened, not by what is typed, so the limits on the
// Chief do not come and go while the name is edited.
bool BotDialogState::editingChief() const { return _inputs.editing && _inputs.editing->name == kChiefName; }

// The board's own machine and "no machine" are one choice, written as an empty id. It matches the
// server item that machineItems() puts first.
std::string BotDialogState::shownMachineId() const {
    return _machineId == _boardMachineId ? std::string() : _machineId;
}

// An empty or unknown id falls back to the default role, so callers get a role in either case. For
// an ordinary bot validate() has to refuse the empty id before result() relies on this.
Role BotDialogState::role() const {
    for (const auto& role : _inputs.roles)
        if (role.id == _roleId) return role;
    return defaultRole(_inputs.roles);
}

// Empty until the lists are loaded, and afterwards too if the chosen id is not among them. Callers
// use that to tell "not known yet" from "known but not installed".
std::optional<CliChoice> BotDialogState::chosenCli() const {
    for (const auto& cli : _clis)
        if (cli.id == _cliId) return cli;
    return std::nullopt;
}

// A key for what the model text belongs to. The prefix keeps a command line and a provider with
// the same id apart: "cli:x" and "api:x" are different sources.
std::string BotDialogState::source() const {
    switch (_runner) {
        case Runner::local: return "local";
        case Runner::cli: return "cli:" + _cliId;
        case Runner::api: return "api:" + _providerId;
    }
    return {};
}

std::vector<std::string> BotDialogState::knownModelIds() const {
    std::vector<std::string> ids;
    for (const auto& model : modelChoices()) ids.push_back(model.id);
    return ids;
}

// The machine whose installed tools the hints judge. A chosen machine is returned even when it is
// offline, and one that is not in the list gives nothing. With the server chosen, the first online
// machine that is not the board is used: for the board, an offline A and an online B, that is B.
std::optional<Json> BotDialogState::targetMachine() const {
    const std::string shown = shownMachineId();
    if (!shown.empty()) {
        for (const auto& machine : _machines)
            if (textOr(machine, "id") == shown) return machine;
        return std::nullopt;
    }
    for (const auto& machine : _machines)
        if (isTrue(machine, "online") && !isTrue(machine, "board") && textOr(machine, "id") != _boardMachineId)
            return machine;
    return std::nullopt;
}

// Gives the id of the AI the bot needs and the target lacks. Nothing is returned for the API
// runner, which needs no tool on the machine, or when there is no target to judge.
std::optional<std::string> BotDialogState::missingAi(const std::optional<Json>& target) const {
    if (!target) return std::nullopt;
    switch (_runner) {
        case Runner::api: return std::nullopt;
        case Runner::local:
            if (hasAi(*target, "ollama")) return std::nullopt;
            return std::string("ollama");
        case Runner::cli:
            if (hasAi(*target, _cliId)) return std::nullopt;
            return _cliId;
    }
    return std::nullopt;
}

// Falls back to the id itself, so a hint can still name a command line that is not in the loaded
// list.
std::string BotDialogState::aiLabel(const std::string& id) const {
    if (id == "ollama") return "Ollama";
    for (const auto& cli : _clis)
        if (cli.id == id) return cli.label;
    return id;
}

// The Chief has the single category "all", which result() also writes. For other bots "Choose one"
// stays in the list after a pick, so the category can be emptied again; validate() then refuses to
// save.
std::vector<BotDialogItem> BotDialogState::categoryItems() const {
    if (editingChief()) return {{"all", "All"}};
    std::vector<BotDialogItem> items{{"", "Choose one"}};
    for (const auto& category : _inputs.categories) items.push_back({category.id, category.name});
    return items;
}

// "Choose one" is offered only while no role is chosen, so the drop-down has an item for the empty
// value but a picked role cannot be taken back to nothing.
std::vector<BotDialogItem> BotDialogState::roleItems() const {
    if (!editingChief() && _categoryId.empty()) return {{"", "Choose a category first"}};
    std::vector<BotDialogItem> items;
    if (_roleId.empty()) items.push_back({"", "Choose one"});
    const auto roles = editingChief() ? _inputs.roles : openRolesIn(_inputs.roles, _categoryId);
    for (const auto& role : roles) items.push_back({role.id, role.name});
    return items;
}

// The server comes first under the empty id that shownMachineId() uses, then the clients. Until
// the machines are loaded it is just "the server"; afterwards it carries the board machine's name.
std::vector<BotDialogItem> BotDialogState::machineItems() const {
    std::string server = "the server";
    for (const auto& machine : _machines)
        if (isTrue(machine, "board") || textOr(machine, "id") == _boardMachineId) {
            server = "server: " + machineName(machine);
            break;
        }
    std::vector<BotDialogItem> items{{"", server}};
    for (const auto& machine : _machines) {
        const std::string id = textOr(machine, "id");
        // The board already has the first item, and a machine without an id would share the
        // server's empty value and could not be told apart from it.
        if (id.empty() || id == _boardMachineId || isTrue(machine, "board")) continue;
        std::string name = "client: " + machineName(machine);
        if (isTrue(machine, "online")) {
            // Joins what the machine reports as missing: two entries "a" and "b" become "a, b"
            // after the dot. An offline machine is marked as offline instead.
            std::string missing;
            for (const auto& item : listOr(machine, "missing"))
                if (item.is_string()) missing += (missing.empty() ? "" : ", ") + item.get<std::string>();
            if (!missing.empty()) name += " \u00b7 " + missing;
        } else {
            name += " \u00b7 offline";
        }
        items.push_back({id, name});
    }
    // A chosen machine that is not in the list, also before the first load, still gets an item.
    // The drop-down can then show the current value, and saving without touching it keeps the
    // machine.
    const std::string shown = shownMachineId();
    if (!shown.empty() && std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.id == shown; }))
        items.push_back({shown, shown + " \u00b7 not connected"});
    return items;
}

// "Not installed" is tested before "untested", so a command line that is both shows only the more
// pressing one.
std::vector<BotDialogItem> BotDialogState::cliItems() const {
    std::vector<BotDialogItem> items;
    for (const auto& cli : _clis) {
        std::string name = cli.label;
        if (!cli.installed) name += " \u2014 not installed";
        else if (!cli.verified) name += " \u2014 untested here";
        items.push_back({cli.id, name});
    }
    // Before loading, or when the list lacks the chosen id, that id is added as its own label so
    // the drop-down has an item for its value.
    if (!chosenCli()) items.push_back({_cliId, _cliId});
    return items;
}

// A provider that providerById() does not know is listed by its id rather than left out.
std::vector<BotDialogItem> BotDialogState::providerItems() const {
    std::vector<BotDialogItem> items;
    for (const auto& provider : _inputs.providers) {
        const auto* known = providerById(provider.id);
        items.push_back({provider.id, known ? known->name : provider.id});
    }
    return items;
}

// Says what an empty model field leads to. For the API that is the provider's default model, or
// the words "model id" if it has none; otherwise it is the tool's own default, named by its label
// once the list is loaded.
std::string BotDialogState::modelPlaceholder() const {
    if (_runner == Runner::api) {
        const std::string fallback = defaultModelFor(_providerId);
        return fallback.empty() ? std::string("model id") : fallback;
    }
    const auto cli = chosenCli();
    return (cli ? cli->label : std::string("The tool")) + "'s own default";
}

// Feeds both the menu beside the model field and the check for unknown models in hints(), so a
// model picked from the menu does not raise that hint unless its id changes when trimmed.
std::vector<ProviderModel> BotDialogState::modelChoices() const {
    switch (_runner) {
        case Runner::local: return {};
        case Runner::api: return modelsFor(_providerId);
        case Runner::cli: {
            const auto cli = chosenCli();
            return cli ? cli->models : std::vector<ProviderModel>{};
        }
    }
    return {};
}

// Works out the hints afresh from the current choices. What the target lacks takes precedence over
// "not on any bot client", so those two do not appear together; the hints about an untested tool
// and an unknown model are decided on their own.
RunnerHints BotDialogState::hints() const {
    RunnerHints hints;
    const auto target = targetMachine();
    const auto cli = chosenCli();
    if (const auto missing = missingAi(target)) {
        const std::string label = aiLabel(*missing);
        hints.missing = label + " is not installed on " + machineName(*target) +
                        ", so this bot's tasks will fail until it is.";
        hints.installAi = *missing;
        hints.installLabel = label;
        // Only an online machine is offered for the install. When the target is offline, the AI is
        // still named but the list of machines stays empty.
        if (isTrue(*target, "online"))
            hints.installMachines.push_back(Json{{"id", textOr(*target, "id")}, {"name", machineName(*target)}});
    } else if (_runner == Runner::cli && cli && !cli->installed) {
        hints.notOnClient = cli->label + " is not on any bot client, so its tasks will fail until it is installed.";
    }
    if (_runner == Runner::cli && cli && cli->installed && !cli->verified)
        hints.untested = cli->label +
                         " is wired from its documented flags but has not been run against this board. Claude Code has.";
    // The text is trimmed as result() trims it, so a stray space around a known id raises no hint.
    // An empty field means the default and raises none either.
    const std::string model = trimmed(_model);
    const auto known = knownModelIds();
    if (_runner != Runner::local && !model.empty() && std::find(known.begin(), known.end(), model) == known.end()) {
        std::string text = "\u201c" + model +
                           "\u201d is not one this build knows, which is fine for a model newer than it. It is passed "
                           "on exactly as written, so it has to be the id ";
        if (_runner == Runner::cli) {
            text += (cli ? cli->label : std::string("the CLI")) + " takes";
        } else {
            const auto* provider = providerById(_providerId);
            text += (provider ? provider->name : std::string("the provider")) + " answers to";
        }
        text += " \u2014 ";
        // A command line may list a model without an id: the id to name is the first there is.
        const auto named = std::find_if(known.begin(), known.end(), [](const std::string& id) { return !id.empty(); });
        // With the known ids "" and "m-1" the sentence ends "m-1, not a display name."; with no
        // usable id it ends "not a display name."
        text += named == known.end() ? std::string("not ") : *named + ", not ";
        text += "a display name.";
        hints.unknownModel = text;
    }
    return hints;
}

// Returns the message of the first rule broken, or nothing when the bot may be saved. The name is
// checked before the category, and the category before the role, which cannot be chosen without
// it.
std::optional<std::string> BotDialogState::validate() const {
    const std::string name = trimmed(_name);
    if (name.empty()) return "Give the bot a name.";
    // The bot's own name is in the list of names too, so a match with it is let through. Editing
    // "Argus" to "argus" passes, while changing it to another bot's name in any letter case does
    // not. For a new bot this is empty.
    const std::string current = _inputs.editing ? _inputs.editing->name : std::string();
    for (const auto& other : _inputs.botNames)
        if (sameIgnoringCase(other, name) && !sameIgnoringCase(other, current)) return "A bot with that name already exists.";
    // The Chief's name is reserved even when the list of names does not hold it; only the bot that
    // already has the Chief's name may keep it.
    if (lowered(name) == "velka" && current != kChiefName) return "Velka is the Chief of Staff and cannot be reused.";
    // The Chief skips both checks because result() writes its category as "all" and its role falls
    // back to the default.
    if (!editingChief() && _categoryId.empty()) return "Choose a category for this bot.";
    if (!editingChief() && _roleId.empty()) return "Choose a role for this bot.";
    return std::nullopt;
}

// Call only after validate() has returned nothing: an empty role would otherwise quietly become
// the default one. The provider and the command line are both written whichever runner is chosen,
// so the unused one is kept for a later switch. The start and done columns come from the role, not
// from the person.
NewBot BotDialogState::result() const {
    const Role chosen = role();
    const bool chief = editingChief();
    return NewBot{.name = trimmed(_name),
                  .role = chosen.name,
                  .categoryId = chief ? std::string("all") : _categoryId,
                  .brief = trimmed(_brief),
                  .avatar = _avatar,
                  .provider = _providerId,
                  .model = trimmed(_model),
                  .runner = _runner,
                  .cli = _cliId,
                  .machineId = chief ? std::string() : shownMachineId(),
                  .startColumnId = chosen.start,
                  .doneColumnId = chosen.done};
}

// ---- the dialog's views ----

namespace {

constexpr int kDialogWidth = 640;
constexpr int kPortraitSmall = 24;
constexpr int kPortraitMenu = 26;
constexpr int kPortraitRadius = 6;
constexpr int kHintGap = 8;

// Both texts hold characters outside ASCII, so they have to be read with fromUtf8.
const char* const kChiefHint = "Chief of Staff is Velka\u2019s alone and cannot be changed, and Velka runs where the "
                               "board is.";
const char* const kBriefPlaceholder =
    "What this bot knows that the others of its role do not \u2014 the service it looks after, the codebase it has "
    "read, the way it works. Written to the bot: \"You know the billing service end to end, and you check its "
    "migrations before anything else.\"";

// Made without a value or items; redraw() fills it. The one name serves tests and style rules as
// the object name and screen readers as the accessible name.
Pick* botPickOf(const QString& name, std::function<void(std::string)> chosen) {
    auto* pick = Pick::make<std::string>(std::nullopt, {}, std::move(chosen));
    pick->setObjectName(name);
    pick->setAccessibleName(name);
    return pick;
}

void presentBotItems(Pick& pick, const std::string& value, const std::vector<BotDialogItem>& items, bool enabled) {
    std::vector<PickItem<std::string>> choices;
    for (const auto& item : items) choices.push_back({item.id, QString::fromStdString(item.name)});
    pick.present<std::string>(value, std::move(choices), enabled);
}

// A robot's portrait, square, covering its box, with rounded corners; the tile colour when its
// asset is absent.
QPixmap portraitOf(const std::string& avatar, int size) {
    // Assets are found beside the executable, so the result does not depend on the folder the
    // program was started from.
    const QString file = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QString::fromStdString(botImage(avatar).portrait()));
    QPixmap picture;
    // The cache is keyed by the full path and holds the picture at its own size, so the small and
    // the menu portrait share one entry. The plain tile is not cached: it depends on the size and
    // the theme, and the file is tried again next time.
    if (!QPixmapCache::find(file, &picture)) {
        picture.load(file);
        if (!picture.isNull()) QPixmapCache::insert(file, picture);
    }
    if (picture.isNull()) {
        picture = QPixmap(size, size);
        picture.fill(themeColors().avatarTile);
    }
    return picture;
}

// Draws at twice the pixels and marks the picture with a ratio of 2, so it stays sharp on dense
// screens. The painter still works in the logical size: for 24 the picture has 48 by 48 pixels and
// the coordinates run from 0 to 24.
QPixmap roundedPortrait(const std::string& avatar, int size) {
    const QPixmap picture = portraitOf(avatar, size);
    const qreal ratio = 2;
    QPixmap out(QSize(size, size) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, size, size), kPortraitRadius, kPortraitRadius);
    painter.setClipPath(corners);
    // Scales to cover the box and centres the rest outside it. A 200 by 100 picture in a box of 24
    // becomes 48 by 24 and is drawn from x = -12, so the clip cuts 12 off each side.
    const QSize cover = picture.size().scaled(QSize(size, size), Qt::KeepAspectRatioByExpanding);
    painter.drawPixmap(QRect(QPoint((size - cover.width()) / 2, (size - cover.height()) / 2), cover), picture);
    return out;
}

// A text field ending in a menu of the models the board knows.
class ModelField final : public QWidget {
public:
    ModelField(std::function<void(std::string)> onChanged, QWidget* parent)
        : QWidget(parent), _onChanged(std::move(onChanged)) {
        setObjectName(QStringLiteral("modelField"));
        auto* row = rowIn(this, 4);
        _line = new QLineEdit(this);
        _line->setObjectName(QStringLiteral("model"));
        _line->setAccessibleName(QStringLiteral("Model"));
        _line->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        _line->setStyleSheet(QStringLiteral("QLineEdit { padding: 10px 4px 10px 11px; }"));
        row->addWidget(_line, 1);
        _menu = new QToolButton(this);
        _menu->setObjectName(QStringLiteral("modelMenu"));
        _menu->setText(QStringLiteral("\u25be"));
        _menu->setToolTip(QStringLiteral("Models the board knows"));
        _menu->setAccessibleName(QStringLiteral("Models the board knows"));
        _menu->setCursor(Qt::PointingHandCursor);
        row->addWidget(_menu);
        // textEdited reports only what the person types, not setText(), so text set by present()
        // does not come back as a change.
        connect(_line, &QLineEdit::textEdited, this, [this](const QString& text) { _onChanged(text.toStdString()); });
        connect(_menu, &QToolButton::clicked, this, [this] { openMenu(); });
    }

    QLineEdit* line() const { return _line; }
    void present(const std::string& text, const std::string& placeholder, std::vector<ProviderModel> models) {
        // Setting the same text again would move the cursor to the end while the person is typing,
        // so equal text is left alone.
        if (_line->text().toStdString() != text) _line->setText(QString::fromStdString(text));
        _line->setPlaceholderText(QString::fromStdString(placeholder));
        _models = std::move(models);
        _menu->setVisible(!_models.empty());
    }

private:
    // The entries are built in the order of _models, so the chosen index leads back to the model.
    // The menu answers later: by then the field may be gone or may hold a shorter list, hence both
    // checks before the index is used.
    void openMenu() {
        std::vector<ChoiceEntry> entries;
        for (const auto& model : _models)
            entries.push_back({.label = QString::fromStdString(model.name),
                               .detail = QString::fromStdString(model.id)});
        QPointer<ModelField> self(this);
        showChoiceMenu(_line, std::move(entries)).then(this, [self](std::optional<int> chosen) {
            if (!self || !chosen || std::size_t(*chosen) >= self->_models.size()) return;
            const std::string id = self->_models[std::size_t(*chosen)].id;
            // setText() does not raise textEdited, so the owner is told by hand.
            self->_line->setText(QString::fromStdString(id));
            self->_onChanged(id);
        });
    }

    std::function<void(std::string)> _onChanged;
    QLineEdit* _line = nullptr;
    QToolButton* _menu = nullptr;
    std::vector<ProviderModel> _models;
};

}  // namespace

// Builds each field once and connects it to the state. The first redraw() comes after all of them
// because it touches the drop-downs, the blocks and the hint column without asking whether they
// exist.
AddBotDialog::AddBotDialog(AddBotInputs inputs, DialogHandle<NewBot> handle, QWidget* parent)
    : QWidget(parent), _state(inputs), _handle(std::move(handle)) {
    setObjectName(QStringLiteral("addBotDialog"));
    const ThemeColors& colors = themeColors();
    auto* column = columnIn(this);
    // Its least height is its height at its width: wrapped hints measured at their narrowest
    // would make the card far taller than its fields.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    _nameField = dialogLine(QStringLiteral("e.g. Argus"), false, this);
    _nameField->setObjectName(QStringLiteral("botName"));
    _nameField->setAccessibleName(QStringLiteral("Bot name"));
    _nameField->setText(QString::fromStdString(_state.name()));
    // A name error may no longer hold once the name changes, so typing takes the message away; the
    // rules are checked again on saving.
    connect(_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
        _state.setName(text.toStdString());
        setError({});
    });
    connect(_nameField, &QLineEdit::returnPressed, this, [this] { submit(); });

    _avatarButton = new QPushButton(this);
    _avatarButton->setObjectName(QStringLiteral("avatarPick"));
    _avatarButton->setCursor(Qt::PointingHandCursor);
    _avatarButton->setIconSize(QSize(kPortraitSmall, kPortraitSmall));
    _avatarButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 10px; background: %1; "
                                                "border: 1px solid %2; border-radius: 8px; }")
                                     .arg(sheetColor(colors.field), sheetColor(colors.outline)));
    connect(_avatarButton, &QPushButton::clicked, this, [this] { openAvatarMenu(); });
    column->addWidget(new FieldRow({labelled({.label = QStringLiteral("Bot name"), .child = _nameField}),
                                    labelled({.label = QStringLiteral("Avatar"), .child = _avatarButton})},
                                   {3, 2}));

    // The drop-downs are made once, in reading order, and show each change of the state in
    // place: one the person is on keeps the keys, and one they have open stays open.
    QPointer<AddBotDialog> self(this);
    // Makes the handler of one drop-down: it passes the picked id to the given setter of the state
    // and redraws everything, because one pick can change the items of another, as the category
    // does for the roles. The handler may outlive the dialog, so it checks first.
    auto chosen = [self](void (BotDialogState::*choose)(std::string), bool clearsError) {
        return [self, choose, clearsError](std::string id) {
            if (!self) return;
            (self->_state.*choose)(std::move(id));
            if (clearsError) self->setError({});
            self->redraw();
        };
    };
    _categoryPick = botPickOf(QStringLiteral("Category"), chosen(&BotDialogState::chooseCategory, true));
    _rolePick = botPickOf(QStringLiteral("Role"), chosen(&BotDialogState::chooseRole, false));
    _machinePick = botPickOf(QStringLiteral("Machine"), chosen(&BotDialogState::chooseMachine, false));
    auto* placesRow = new FieldRow({labelled({.label = QStringLiteral("Category"), .child = _categoryPick}),
                                    labelled({.label = QStringLiteral("Role"), .child = _rolePick}),
                                    labelled({.label = QStringLiteral("Machine"), .child = _machinePick})});
    placesRow->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(17);
    column->addWidget(placesRow);
    // Added once and left alone: whether this is the Chief depends on the stored name, which
    // typing does not change.
    if (_state.editingChief()) {
        column->addSpacing(kHintGap);
        auto* chiefHint = hint(QString::fromUtf8(kChiefHint), std::nullopt, this, colors);
        chiefHint->setObjectName(QStringLiteral("chiefHint"));
        column->addWidget(chiefHint);
    }

    _briefField = new GrowingText(3, 6, this);
    _briefField->setObjectName(QStringLiteral("brief"));
    _briefField->setAccessibleName(QStringLiteral("What this one is expert at"));
    _briefField->setPlaceholderText(QString::fromUtf8(kBriefPlaceholder));
    // The text is set before the signal is connected, so filling the field does not count as an
    // edit.
    _briefField->setPlainText(QString::fromStdString(_state.brief()));
    connect(_briefField, &QPlainTextEdit::textChanged, this,
            [this] { _state.setBrief(_briefField->toPlainText().toStdString()); });
    column->addWidget(fieldBlock({.label = QStringLiteral("What this one is expert at"), .child = _briefField}, this, colors));

    _modelField = new ModelField(
        [this](std::string text) {
            _state.setModel(std::move(text));
            // Only the hints follow the text; the field keeps its focus.
            redrawHints();
        },
        this);
    _modelBlock = labelled({.label = QStringLiteral("Model"), .child = _modelField});
    // Stands in for the second field and the model field when the runner has neither. Its 9 in the
    // row's figures below is the 5 and 4 of those two together, so the runner field keeps its
    // share when they change places.
    _emptyRunner = new QWidget(this);
    _emptyRunnerLayout = columnIn(_emptyRunner);
    _emptyRunnerLayout->addSpacing(20);
    _emptyRunnerText = emptyField({}, _emptyRunner, colors);
    _emptyRunnerText->setObjectName(QStringLiteral("runnerEmpty"));
    _emptyRunnerLayout->addWidget(_emptyRunnerText);
    column->addSpacing(17);
    _runnerPick = Pick::make<Runner>(std::nullopt, {}, std::function<void(Runner)>([self](Runner runner) {
        if (!self) return;
        self->_state.chooseRunner(runner);
        self->redraw();
    }));
    _runnerPick->setObjectName(QStringLiteral("Runner"));
    _runnerPick->setAccessibleName(QStringLiteral("Runs its tasks through"));
    _cliPick = botPickOf(QStringLiteral("Which one"), chosen(&BotDialogState::chooseCli, false));
    _providerPick = botPickOf(QStringLiteral("Provider"), chosen(&BotDialogState::chooseProvider, false));
    // The second field is the command line or the provider, whichever the runner needs: both
    // stand in one place, one of them hidden.
    auto* second = new QWidget(this);
    auto* secondColumn = columnIn(second);
    _cliBlock = labelled({.label = QStringLiteral("Which one"), .child = _cliPick});
    _providerBlock = labelled({.label = QStringLiteral("Provider"), .child = _providerPick});
    secondColumn->addWidget(_cliBlock);
    secondColumn->addWidget(_providerBlock);
    _second = second;
    // "Which one" is the widest: its items say what is not installed or untested.
    column->addWidget(new FieldRow({labelled({.label = QStringLiteral("Runs its tasks through"), .child = _runnerPick}),
                                    second, _modelBlock, _emptyRunner},
                                   {4, 5, 4, 9}));
    // Starts empty; redrawHints() puts labels and the install control in and takes them out.
    auto* hints = new QWidget(this);
    hints->setObjectName(QStringLiteral("runnerHints"));
    _hints = columnIn(hints);
    column->addWidget(hints);
    // Room the card has to spare stays below the fields, not between them.
    column->addStretch(1);

    // Draws from the inputs alone so the dialog is complete before any list arrives; load() below
    // redraws it with the lists.
    redraw();
    // A finished install changes what the machines report, so the lists are asked for again and
    // the hint about the missing AI can go.
    if (_state.inputs().installs) {
        onInstallFinished(this, *_state.inputs().installs, [self = QPointer<AddBotDialog>(this)] {
            if (self) self->load();
        });
    }
    load();
    // After the first frame the name takes the focus.
    QTimer::singleShot(0, _nameField, [name = QPointer<QLineEdit>(_nameField)] {
        if (name) name->setFocus(Qt::OtherFocusReason);
    });
}

AddBotDialog* AddBotDialog::in(QWidget* widget) { return bodyIn<AddBotDialog>(widget); }

// Wraps the dialog in its card, with itself as the body, and keeps the frame so that setError()
// can reach it. The close button holds its own copy of the handle, while the save button needs the
// living dialog and checks for it.
DialogFrame* AddBotDialog::makeFrame(QWidget* parent) {
    const auto& inputs = _state.inputs();
    auto* close = outlinedButton(QStringLiteral("Close"), [handle = _handle] { handle.dismiss(); });
    close->setObjectName(QStringLiteral("botClose"));
    auto* save = filledButton(QStringLiteral("Save"), [self = QPointer<AddBotDialog>(this)] {
        if (self) self->submit();
    });
    save->setObjectName(QStringLiteral("botSave"));
    // Editing is tested first, so an edited bot gets the edit title even on a first run; the
    // subtitle below follows the same order.
    QString title = inputs.editing ? QStringLiteral("Edit ") + QString::fromStdString(inputs.editing->name)
                    : inputs.firstRun ? QStringLiteral("Add your first bot")
                                      : QStringLiteral("Add a bot");
    QString subtitle = inputs.firstRun && !inputs.editing
                           ? QStringLiteral("Your AI team is empty. Create a bot to get started, and it will be saved "
                                            "on the board.")
                           : QStringLiteral("A name, what kind of worker it is, and the model that runs it.");
    _frame = new DialogFrame({.title = title,
                              .subtitle = subtitle,
                              .body = this,
                              .actions = {close, save},
                              .width = kDialogWidth,
                              .scrollable = true},
                             parent);
    // A QScrollArea turns this on for the widget it is given, so it has to be turned off after the
    // frame is built; the card's own background then shows through.
    setAutoFillBackground(false);
    return _frame;
}

// The height depends on the width because the hints wrap, so it is asked for at the real width
// instead of taken from the layout's general hint. A width of 100 or less is read as not laid out
// yet.
QSize AddBotDialog::sizeHint() const {
    QSize wanted = QWidget::sizeHint();
    // Before the card laid it out, the body's width is the card's less its padding.
    const int width = this->width() > 100 ? this->width() : kDialogWidth - 2 * DialogFrame::kPadding;
    if (layout() && layout()->hasHeightForWidth()) wanted.setHeight(layout()->totalHeightForWidth(width));
    return wanted;
}

// Asks for the full height so the fields are not squeezed together when room is short, and for no
// width, which leaves that to the card.
QSize AddBotDialog::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Called on every key press in the name field, so an unchanged message stops here. Before
// makeFrame() has run there is no frame, and the text is only remembered.
void AddBotDialog::setError(const QString& error) {
    if (error == _error) return;
    _error = error;
    if (_frame) _frame->setError(error);
}

// The way out for both the save button and the return key in the name field. Whichever rule is
// broken, the focus goes to the name, and the dialog stays open with what was entered.
void AddBotDialog::submit() {
    if (auto error = _state.validate()) {
        setError(QString::fromStdString(*error));
        _nameField->setFocus(Qt::OtherFocusReason);
        return;
    }
    _handle.close(_state.result());
}

// Runs on opening and again after each finished install. Without a source of lists, or when the
// source has nothing to ask, it returns a finished future and the dialog goes on with what it has.
QFuture<void> AddBotDialog::load() {
    auto asked = _state.inputs().lists ? _state.inputs().lists() : std::nullopt;
    if (!asked) return QtFuture::makeReadyFuture();
    // Counts the requests made, while _loaded counts the answers taken in. They differ while one
    // is under way, and stay apart when an answer was dropped.
    ++_loads;
    QPointer<AddBotDialog> self(this);
    return asked->then(this, [self](BotDialogLists lists) {
        // An answer that arrives after the dialog closed is dropped.
        if (!self || !self->_handle.open()) return;
        std::vector<CliChoice> choices;
        for (const auto& row : lists.clis) choices.push_back(CliChoice::fromJson(row));
        self->_state.loaded(std::move(choices), std::move(lists.machines), textOr(lists.board, "id"));
        ++self->_loaded;
        self->redraw();
    });
}

// The entries follow the order of botImages(), which turns the chosen index back into an image.
// The mark goes by the id that botImage() gives for the stored avatar, the same lookup redraw()
// uses for the button.
void AddBotDialog::openAvatarMenu() {
    std::vector<ChoiceEntry> entries;
    const std::string current = botImage(_state.avatar()).id;
    for (const auto& image : botImages())
        entries.push_back({.label = QString::fromStdString(image.label),
                           .picture = roundedPortrait(image.id, kPortraitMenu),
                           .checked = image.id == current});
    QPointer<AddBotDialog> self(this);
    showChoiceMenu(_avatarButton, std::move(entries), kPortraitMenu).then(this, [self](std::optional<int> chosen) {
        if (!self || !chosen || std::size_t(*chosen) >= botImages().size()) return;
        self->_state.chooseAvatar(botImages()[std::size_t(*chosen)].id);
        self->redraw();
    });
}

// Shows the whole state in the existing widgets, so the order in which choices were made does not
// matter. Each handler changes the state first and then calls this; it reads nothing back from the
// widgets.
void AddBotDialog::redraw() {
    const BotImage robot = botImage(_state.avatar());
    _avatarButton->setIcon(QIcon(roundedPortrait(robot.id, kPortraitSmall)));
    _avatarButton->setText(QString::fromStdString(robot.label) + QStringLiteral("  \u25be"));
    _avatarButton->setToolTip(QStringLiteral("Avatar: ") + QString::fromStdString(robot.label));
    _avatarButton->setAccessibleName(_avatarButton->toolTip());

    presentBotItems(*_categoryPick, _state.categoryValue(), _state.categoryItems(), _state.categoryEnabled());
    presentBotItems(*_rolePick, _state.roleId(), _state.roleItems(), _state.roleEnabled());
    presentBotItems(*_machinePick, _state.machineValue(), _state.machineItems(), !_state.editingChief());
    _runnerPick->present<Runner>(_state.runner(), {{Runner::cli, QStringLiteral("A coding CLI")},
                                                   {Runner::api, QStringLiteral("The API")},
                                                   {Runner::local, QStringLiteral("Local AI")}});

    const Runner runner = _state.runner();
    // The API runner without providers has nothing to pick, so it is treated like the local
    // runner: both fields are hidden and a notice takes their place, here pointing to the
    // settings.
    const bool noProviders = runner == Runner::api && _state.inputs().providers.empty();
    presentBotItems(*_cliPick, _state.cliId(), _state.cliItems(), true);
    presentBotItems(*_providerPick, _state.providerId(), _state.providerItems(), true);
    _cliBlock->setVisible(runner == Runner::cli);
    _providerBlock->setVisible(runner == Runner::api && !noProviders);
    _second->setVisible(runner == Runner::cli || (runner == Runner::api && !noProviders));
    // The same condition as for the second field above, and the opposite of the notice below. The
    // three have to change together, or the row would show fields and notice at once, or neither.
    const bool hasModel = runner == Runner::cli || (runner == Runner::api && !noProviders);
    _modelBlock->setVisible(hasModel);
    // The cast is unchecked and relies on the constructor having put a ModelField here.
    static_cast<ModelField*>(_modelField)->present(_state.model(), _state.modelPlaceholder(), _state.modelChoices());
    _emptyRunner->setVisible(!hasModel);
    _emptyRunnerText->setText(runner == Runner::local
                                  ? QStringLiteral("No local runner yet \u2014 a bot set to this cannot take a task.")
                                  : QStringLiteral("No AI providers yet. Add one under Settings \u203a AI Providers."));
    redrawHints();
}

// Needed after each change to the hints, since they alter the body's height. It stops at the
// nearest scroll view above; before the dialog is in a card there is none, and only its own
// geometry is renewed.
void AddBotDialog::askForRoom() {
    updateGeometry();
    // The card sizes itself by its body's scroll view, which does not hear of a body that grew
    // or shrank by itself.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->updateGeometry();
            return;
        }
}

void AddBotDialog::redrawHints() {
    const RunnerHints hints = _state.hints();
    // Each hint stands, in its place among the others, while it has something to say; its
    // text changes in place.
    QLabel** order[] = {&_missingHint, &_notOnClientHint, &_untestedHint, &_unknownModelHint};
    // Creates, updates or removes one hint. The label is taken by reference because it has to be
    // the member itself: its address is compared with the entries of the list to find its place,
    // and it is emptied when the hint goes.
    auto show = [this, &order](QLabel*& label, const std::string& text, const char* name) {
        const QString shown = QString::fromStdString(text);
        if (!label && !text.empty()) {
            label = hint(shown, std::nullopt, nullptr, themeColors());
            label->setObjectName(QString::fromLatin1(name));
            label->setWordWrap(true);
            label->setContentsMargins(0, kHintGap, 0, 0);
            // The place is just after the last standing item that comes earlier in the order. With
            // the missing hint at 0, the install control at 1 and the untested hint at 2, the
            // unknown model hint gets 1, then 2, then 3.
            int at = 0;
            for (QLabel** before : order) {
                if (before == &label) break;
                if (*before) at = _hints->indexOf(*before) + 1;
                // The install control is not in the list of hints, but it belongs right after the
                // first of them and has to be counted there.
                if (before == &_missingHint && _install) at = _hints->indexOf(_install) + 1;
            }
            _hints->insertWidget(at, label);
            label->show();
        }
        if (!label) return;
        if (text.empty()) {
            // A hint is read, never worked in: one with nothing to say goes.
            _hints->removeWidget(label);
            // deleteLater() acts only when the event loop runs again. Hiding the label and taking
            // it from its parent removes it now, and the emptied pointer lets the next text make a
            // new label.
            label->hide();
            label->setParent(nullptr);
            label->deleteLater();
            label = nullptr;
            return;
        }
        if (label->text() != shown) label->setText(shown);
    };
    // The missing hint is settled first, because the places of the others and of the install
    // control are counted from it.
    show(_missingHint, hints.missing, "missingHint");
    show(_notOnClientHint, hints.notOnClient, "notOnClientHint");
    show(_untestedHint, hints.untested, "untestedHint");
    show(_unknownModelHint, hints.unknownModel, "unknownModelHint");
    // The install control keeps its own state while it stands for the same install.
    const bool keep = _install && !hints.installAi.empty() && _install->ai() == hints.installAi &&
                      _install->machines() == hints.installMachines;
    if (_install && !keep) {
        _hints->removeWidget(_install);
        _install->hide();
        _install->setParent(nullptr);
        _install->deleteLater();
        _install = nullptr;
    }
    // Without an installs object there is nothing to run an install with, so the hint stands
    // alone.
    if (!hints.installAi.empty() && !_install && _state.inputs().installs) {
        _install = new InstallAiControl(*_state.inputs().installs, hints.installAi,
                                        QString::fromStdString(hints.installLabel), hints.installMachines);
        // Under what the machine lacks, above the other hints.
        _hints->insertWidget(_missingHint ? _hints->indexOf(_missingHint) + 1 : 0, _install);
        _install->show();
    }
    askForRoom();
}

// The builder moves the inputs out of this function's own parameter, so it can run only once and
// has to run before this call returns. The frame, not the dialog, is handed back as the widget to
// show.
QFuture<std::optional<NewBot>> showAddBotDialog(QWidget* context, AddBotInputs inputs) {
    return showFramedDialog<NewBot>(context, [&inputs](DialogHandle<NewBot> handle) -> QWidget* {
        auto* dialog = new AddBotDialog(std::move(inputs), handle);
        return dialog->makeFrame(handle.context());
    });
}

}  // namespace velka::app
