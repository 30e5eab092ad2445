#include "openers/asks.hpp"

#include "api/board_api.hpp"
#include "api/talk_ops.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/credentials_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/secret_dialog.hpp"
#include "openers/openers.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QCoreApplication>
#include <QFuture>

#include <algorithm>

namespace velka::app {

namespace {

// What stands for a secret the person gave, in the bot's thanks.
constexpr const char* kHiddenValue = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

std::string textForm(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// The value a closed dialog gave, or none when it was dismissed or its window went away.
template <typename T>
std::optional<T> settledValue(const QFuture<std::optional<T>>& done) {
    if (done.isCanceled() || done.resultCount() == 0) return std::nullopt;
    return *done.constBegin();
}

template <typename Map>
Json mapJson(const Map& values) {
    Json out = Json::object();
    for (const auto& [name, value] : values) out[name] = value;
    return out;
}

std::vector<TemplateField> templateFields(const std::vector<Json>& maps) {
    std::vector<TemplateField> fields;
    for (const auto& map : maps) {
        // A field the board sent malformed is left out rather than failing the whole ask.
        try {
            fields.push_back(TemplateField::fromJson(map));
        } catch (const std::exception&) {
        }
    }
    return fields;
}

}  // namespace

std::string BoardAsk::text(std::string_view key) const { return textForm(valueAt(_data, key)); }

std::map<std::string, std::string> BoardAsk::strings(std::string_view key) const {
    std::map<std::string, std::string> out;
    const Json& value = valueAt(_data, key);
    if (!value.is_object()) return out;
    for (const auto& [name, entry] : value.items()) out[name] = textForm(entry);
    return out;
}

std::vector<Json> BoardAsk::list(std::string_view key) const {
    std::vector<Json> out;
    const Json& value = valueAt(_data, key);
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_object()) out.push_back(item);
    return out;
}

Json detailsAnswer(const std::vector<DetailAnswer>& answers) {
    std::string shown;
    Json secrets = Json::array();
    for (const auto& answer : answers) {
        if (!shown.empty()) shown += "\n";
        if (answer.secret && !answer.value.empty()) {
            shown += answer.label + ": " + kHiddenValue;
            secrets.push_back(answer.value);
            continue;
        }
        shown += answer.label + ": " + answer.value;
        if (answer.assumed) shown += " (your assumption)";
    }
    std::string given = shown;
    if (!secrets.empty())
        given += std::string("\n\n(") + (secrets.size() == 1 ? "That secret was" : "Those secrets were") +
                 " given but kept from you \u2014 ask for it on the task's credentials, where the board seals it in "
                 "the vault, and carry on.)";
    return Json{{"shown", shown}, {"given", given}, {"secrets", secrets}};
}

AsksController::AsksController(Scope* scope, std::shared_ptr<BoardApi> api, std::string board)
    : _scope(scope), _api(std::move(api)), _board(std::move(board)) {
    if (!_api) return;
    // Both subscriptions end before the controller goes (`dispose` in the destructor).
    _stopAsk = _api->on("board:ask", [this](const Json& data) {
        if (data.is_object()) take(data);
    });
    _stopAsked = _api->on("board:asked", [this](const Json& data) {
        if (data.is_object()) taken(textOr(data, "id"));
    });
}

AsksController::~AsksController() { dispose(); }

void AsksController::askPending() {
    if (!_api) return;
    std::weak_ptr<bool> alive = _alive;
    // Its answer is taken on the interface's thread; a failure shows nothing.
    _api->asks().pending().then(qApp, [this, alive](QFuture<std::vector<Json>> done) {
        if (alive.expired() || done.isCanceled() || done.resultCount() == 0) return;
        for (const auto& ask : *done.constBegin())
            if (ask.is_object()) take(ask);
    }).onFailed(qApp, [] {});
}

void AsksController::dispose() {
    if (auto stop = std::exchange(_stopAsk, nullptr)) stop();
    if (auto stop = std::exchange(_stopAsked, nullptr)) stop();
}

void AsksController::attach(QWidget* context) {
    _context = context;
    if (!_context || _queued.empty()) return;
    auto waiting = std::move(_queued);
    _queued.clear();
    for (auto& ask : waiting) take(std::move(ask));
}

void AsksController::take(Json ask) {
    const BoardAsk read(ask);
    if (read.boardId() != _board) return;
    if (!_context) {
        // The same ask may come by its event and by the waiting list before any view shows.
        const bool waits = std::any_of(_queued.begin(), _queued.end(),
                                       [&](const Json& queued) { return BoardAsk(queued).id() == read.id(); });
        if (!waits) _queued.push_back(std::move(ask));
        return;
    }
    const auto showing = this->showing();
    if (std::find(showing.begin(), showing.end(), read.id()) != showing.end()) return;
    show(_context, ask);
}

std::vector<std::string> AsksController::showing() const {
    std::vector<std::string> ids;
    for (const auto& shown : _showing) ids.push_back(shown.id);
    return ids;
}

template <typename Result>
void AsksController::showDialog(QWidget* context, const std::string& id, const std::function<QFuture<Result>()>& open,
                                std::function<Json(const QFuture<Result>&)> answerOf) {
    _showing.push_back({id, nullptr});
    DialogLayer& layer = DialogLayer::of(context);
    const int before = layer.count();
    QFuture<Result> shown = open();
    // The route the layer opened for this dialog is its handle: whatever opens over it later,
    // an answer from elsewhere closes this one and no other.
    if (layer.count() > before)
        for (auto& held : _showing)
            if (held.id == id) held.route = layer.top();
    // The controller stays until its dialogs close, so an answer still goes out after the
    // category or the connection changed.
    auto self = shared_from_this();
    auto settle = [self, id, answerOf = std::move(answerOf)](QFuture<Result> done) {
        self->closed(id);
        self->answer(id, answerOf(done));
    };
    shown.then(qApp, settle).onCanceled(qApp, [self, id] {
        self->closed(id);
        self->answer(id, nullptr);
    });
}

void AsksController::show(QWidget* context, const Json& data) {
    const BoardAsk ask(data);
    const std::string id = ask.id();
    const std::string kind = ask.kind();
    if (kind == "secret") {
        TemplateValues known;
        for (auto& [name, value] : ask.strings("values")) known.emplace(name, value);
        auto fields = templateFields(ask.list("fields"));
        const QString title = QString::fromStdString(ask.text("title"));
        showDialog<std::optional<TemplateValues>>(
            context, id, [&] { return showSecretDialog(context, fields, title, known); },
            [](const auto& done) {
                const auto values = settledValue(done);
                return values ? mapJson(*values) : Json(nullptr);
            });
    } else if (kind == "confirm") {
        const std::string extra = ask.text("extra");
        const auto said = extra.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(extra));
        const QString what = QString::fromStdString(ask.text("what"));
        showDialog<bool>(
            context, id, [&] { return showConfirmDialog(context, said, what); },
            [](const QFuture<bool>& done) {
                return Json(!done.isCanceled() && done.resultCount() > 0 && *done.constBegin());
            });
    } else if (kind == "details") {
        DetailRequest request;
        request.botName = textOr(data, "botName");
        request.title = textOr(data, "title");
        for (const auto& field : ask.list("fields"))
            request.fields.push_back({textOr(field, "name"), textOr(field, "label"), textOr(field, "hint")});
        showDialog<std::optional<std::vector<DetailAnswer>>>(
            context, id, [&] { return showDetailsDialog(context, request); },
            [](const auto& done) {
                const auto answers = settledValue(done);
                return answers ? detailsAnswer(*answers) : Json(nullptr);
            });
    } else if (kind == "credentials") {
        CredentialTarget target;
        target.name = textOr(data, "name");
        for (const auto& needed : ask.list("needed"))
            target.needed.push_back({textOr(needed, "name"), textOr(needed, "label"), isTrue(needed, "secret")});
        showDialog<std::optional<CredentialValues>>(
            context, id, [&] { return showCredentialsDialog(context, target); },
            [](const auto& done) {
                const auto values = settledValue(done);
                return values ? mapJson(*values) : Json(nullptr);
            });
    } else if (kind == "form") {
        // The board only needs to hear that the form was taken up; the form itself follows.
        answer(id, true);
        TemplateValues known;
        for (auto& [name, value] : ask.strings("known")) known.emplace(name, value);
        if (_scope && context) (void)buildFromTemplateId(_scope, context, ask.text("templateId"), std::move(known));
    } else if (kind == "vault") {
        answer(id, true);
        if (_scope && context)
            if (auto openers = _scope->read(openersProvider)) (void)openers->ensureVaultOpen(context);
    }
    // An ask of a kind this window does not know is left to a window that does.
}

void AsksController::closed(const std::string& id) {
    const auto at = std::find_if(_showing.begin(), _showing.end(), [&](const Shown& shown) { return shown.id == id; });
    if (at != _showing.end()) _showing.erase(at);
}

void AsksController::answer(const std::string& id, Json value) {
    if (_answeredElsewhere.erase(id) > 0) return;
    if (!_api) return;
    // The board's reply is not needed, and a failed answer leaves the board waiting until its
    // own time limit.
    _api->asks().answer(id, std::move(value)).onFailed(qApp, [] { return false; });
}

void AsksController::taken(const std::string& id) {
    const auto at = std::find_if(_showing.begin(), _showing.end(), [&](const Shown& shown) { return shown.id == id; });
    if (at == _showing.end()) return;
    QPointer<DialogRoute> route = at->route;
    _showing.erase(at);
    _answeredElsewhere.insert(id);
    // Only this ask's own dialog closes, wherever it stands among the open ones: a dialog the
    // person opened over it stays as it is.
    if (route) route->dismiss();
}

const Provider<std::shared_ptr<AsksController>> asksProvider(
    "asks", Lifetime::autoDispose, [](Ref& ref) -> std::shared_ptr<AsksController> {
        auto api = ref.watch(boardApiProvider);
        const std::string board = ref.watch(currentBoardProvider);
        if (!api) return nullptr;
        auto controller = std::make_shared<AsksController>(&ref.scope(), std::move(api), board);
        controller->askPending();
        ref.onDispose([held = std::weak_ptr<AsksController>(controller)] {
            if (auto controller = held.lock()) controller->dispose();
        });
        return controller;
    });

}  // namespace velka::app
