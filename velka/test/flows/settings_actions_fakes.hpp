#pragma once
// What the settings actions' tests put in place of the openers: each call noted as a line
// ("editColumn review in work"), the delete question answered as the test says, and, where a
// test needs the board to change, the category and column dialogs' results written through
// the board flows as the real dialogs' openers write them.
#include "flows/board_flows.hpp"
#include "openers/openers.hpp"
#include "state/chat_state.hpp"

#include "flows_on_engine.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velka::testing {

class NotingOpeners : public app::Openers {
public:
    using Openers::Openers;

    std::vector<std::string> calls;
    // The questions asked, as the extra sentence, "|" and what is deleted.
    std::vector<std::string> questions;
    bool yes = true;
    bool vaultOpens = true;
    // What the category and column dialogs answer, when the test sets them.
    std::function<QFuture<void>(std::optional<Category>)> categoryDialog;
    std::function<QFuture<void>(std::optional<Column>, std::optional<std::string>)> columnDialog;

    QFuture<void> openBot(QWidget*, Bot bot) override { return note("openBot " + bot.id); }
    QFuture<void> addBot(QWidget*) override { return note("addBot"); }
    QFuture<void> editRole(QWidget*, std::optional<Role> role) override { return note("editRole " + idOr(role)); }
    QFuture<void> editSkill(QWidget*, std::optional<Skill> skill) override { return note("editSkill " + idOr(skill)); }
    QFuture<void> editColumn(QWidget*, std::optional<Column> column, std::optional<std::string> category) override {
        note("editColumn " + idOr(column) + " in " + category.value_or("none"));
        return columnDialog ? columnDialog(std::move(column), std::move(category)) : QtFuture::makeReadyFuture();
    }
    QFuture<void> editCategory(QWidget*, std::optional<Category> category) override {
        note("editCategory " + idOr(category));
        return categoryDialog ? categoryDialog(std::move(category)) : QtFuture::makeReadyFuture();
    }
    QFuture<void> openScript(QWidget*, std::string id) override { return note("openScript " + id); }
    QFuture<void> openMe(QWidget*) override { return note("openMe"); }
    QFuture<void> openConnection(QWidget*) override { return note("openConnection"); }
    QFuture<void> openTask(QWidget*, Task task) override { return note("openTask " + task.id); }
    QFuture<void> newTask(QWidget*) override { return note("newTask"); }
    QFuture<bool> openServerSettings(QWidget*, std::string id) override {
        note("openServerSettings " + id);
        return QtFuture::makeReadyFuture(true);
    }
    QFuture<void> pickServer(QWidget*) override { return note("pickServer"); }
    QFuture<void> setSecret(QWidget*, Json entry) override { return note("setSecret " + entry.value("ref", std::string())); }
    QFuture<void> openWorkflow(QWidget*, std::string id) override { return note("openWorkflow " + id); }
    QFuture<bool> ensureVaultOpen(QWidget*) override {
        note("ensureVaultOpen");
        return QtFuture::makeReadyFuture(vaultOpens);
    }
    QFuture<bool> confirmDelete(QWidget*, std::optional<std::string> extra, std::string what) override {
        questions.push_back(extra.value_or("") + "|" + what);
        return QtFuture::makeReadyFuture(yes);
    }

private:
    QFuture<void> note(std::string call) {
        calls.push_back(std::move(call));
        return QtFuture::makeReadyFuture();
    }
    template <typename T>
    static std::string idOr(const std::optional<T>& item) {
        return item ? item->id : std::string("new");
    }
};

// Puts the noting openers in the scope before anything reads the real ones.
inline std::shared_ptr<NotingOpeners> noteOpeners(app::Scope& scope) {
    auto openers = std::make_shared<NotingOpeners>(scope);
    scope.overrideWith(app::openersProvider, app::Provider<std::shared_ptr<app::Openers>>::with(
                                                 [openers](app::Ref&) -> std::shared_ptr<app::Openers> { return openers; }));
    return openers;
}

// The chat's system lines so far, oldest first.
inline std::vector<std::string> systemLines(app::Scope& scope) {
    std::vector<std::string> lines;
    for (const auto& message : scope.read(app::chatProvider).messages)
        if (message.authorType == MessageAuthorType::system) lines.push_back(message.text);
    return lines;
}

inline std::size_t systemLinesCount(app::Scope& scope) { return systemLines(scope).size(); }

// A board client that answers some requests itself, by name and first argument, as a board
// that refuses them would; the rest go to the real board.
class AnsweringClient final : public ForwardingClient {
public:
    AnsweringClient(std::unique_ptr<BoardClient> inner, std::map<std::pair<std::string, std::string>, Json> answers)
        : ForwardingClient(std::move(inner)), _answers(std::move(answers)) {}
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        const std::string first = args.is_array() && !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        if (auto found = _answers.find({op, first}); found != _answers.end()) co_return found->second;
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }

private:
    std::map<std::pair<std::string, std::string>, Json> _answers;
};

}  // namespace velka::testing
