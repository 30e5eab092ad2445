// Every section of the settings dialog, opened through the openers as the shell opens it, over
// a real engine holding scripts, secrets, plug-ins and known machines: each shows its rows, and
// while the dialog stays open the board and the window stay quiet (a read announces no change,
// and the dialog reads a section again only for a change of what it shows). The Account row
// opens the connection dialog. The task and bot dialogs read the board's machines without
// making any window load its columns again.
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/update_dialog.hpp"
#include "flows/settings_flows.hpp"
#include "openers/openers.hpp"

#include "another_client.hpp"
#include "dialog_window.hpp"
#include "flows/settings_on_engine.hpp"
#include "update_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace settings_sections_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::DialogWindow;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::kDeadlineMs;
using velka::testing::outcomeOf;
using velka::testing::UpdateView;

// Every "board:changed" this window hears, by its request, in order.
class ChangesHeard {
public:
    explicit ChangesHeard(BoardApi& api)
        : _end(api.on("board:changed", [this](const Json& payload) { ops.push_back(textOr(payload, "op")); })) {}
    ~ChangesHeard() {
        if (_end) _end();
    }
    std::size_t count(const std::string& op) const { return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op)); }

    std::vector<std::string> ops;

private:
    EndSubscription _end;
};

// The marker: a request whose family no section and no list of the window shows.
constexpr const char* kMarker = "history:add";

// Sends the marker and waits until its change is heard back. Every change the board announced
// before it has been heard by then: one connection keeps the board's order.
bool roundTrip(FlowsWorld& world, ChangesHeard& heard, const std::string& text) {
    const std::size_t before = heard.count(kMarker);
    auto answered = world.api()->call(kMarker, Json::array({text}));
    return world.waitFor([&] { return answered.isFinished() && heard.count(kMarker) > before; });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : ", ") + line;
    return text;
}

// What the window heard and sent, the markers aside, over `rounds` round trips of the marker.
struct Window {
    std::vector<std::string> changes;
    std::vector<std::string> requests;
};

Window quietWindow(FlowsWorld& world, ChangesHeard& heard, int rounds) {
    world.sent->clear();
    const std::size_t from = heard.ops.size();
    for (int round = 0; round < rounds; ++round)
        EXPECT_TRUE(roundTrip(world, heard, "marker " + std::to_string(round))) << "round " << round;
    Window window;
    for (std::size_t i = from; i < heard.ops.size(); ++i)
        if (heard.ops[i] != kMarker) window.changes.push_back(heard.ops[i]);
    for (const auto& request : world.sent->named(""))
        if (request.op != kMarker) window.requests.push_back(request.op);
    return window;
}

// The rows of a section as the dialog shows them: "row-" or "fixed-" and the id, the title.
std::vector<std::string> shownRows(UpdateView& view) {
    std::vector<std::string> lines;
    for (const auto& name : view.cells()) {
        auto* row = view.cell(name)->findChild<ListRow*>();
        lines.push_back(name + "|" + (row ? row->titleLabel()->text().toStdString() : std::string()));
    }
    return lines;
}

std::vector<std::string> rowsOf(const std::vector<UpdateItem>& rows) {
    std::vector<std::string> lines;
    // The dialog stands the fixed rows after the others.
    for (const auto& row : rows)
        if (!row.note || row.note->empty()) lines.push_back("row-" + row.id + "|" + row.title);
    for (const auto& row : rows)
        if (row.note && !row.note->empty()) lines.push_back("fixed-" + row.id + "|" + row.title);
    return lines;
}

TEST(SettingsSectionsOnTheEngine, EverySectionShowsItsRowsAndTheBoardStaysQuietWhileTheDialogIsOpen) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    velka::testing::SettingsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    ASSERT_EQ(velka::testing::seedScriptsAndPlugins(engine, *world.api()), "");
    auto settings = world.scope.read(settingsFlowsProvider);
    ChangesHeard heard(*world.api());

    DialogWindow window({1000, 1000});
    UpdateView view{window};
    auto closed = world.scope.read(openersProvider)->openSettings(&window.widget, UpdateKind::categories);
    ASSERT_EQ(window.title(), "Settings");

    for (const UpdateKind kind : allUpdateKinds()) {
        if (kind == UpdateKind::me) continue;
        SCOPED_TRACE(std::string(nameOf(kind)));
        if (view.shownChip() != nameOf(kind)) view.click(kind);
        // The rows the board holds, read apart from the dialog.
        const auto fresh = outcomeOf(settings->listForUpdate(kind));
        ASSERT_TRUE(fresh.value) << fresh.failure;
        const auto wanted = rowsOf(*fresh.value);
        EXPECT_TRUE(world.waitFor([&] { return view.hint() != "Reading…" && shownRows(view) == wanted; }))
            << "shows [" << joined(shownRows(view)) << "] hint \"" << view.hint().toStdString() << "\", the board holds ["
            << joined(wanted) << "]";
        // Opened and left alone, the dialog asks nothing more and the board announces nothing.
        const Window quiet = quietWindow(world, heard, 20);
        EXPECT_LE(quiet.changes.size(), 2u) << "heard: " << joined(quiet.changes);
        EXPECT_LE(quiet.requests.size(), 2u) << "sent: " << joined(quiet.requests);
    }

    // The sections the board's own reads once kept reading for ever hold what was seeded.
    auto holds = [&view](std::vector<std::string> wanted) {
        auto cells = view.cells();
        return std::all_of(wanted.begin(), wanted.end(),
                           [&cells](const std::string& cell) { return std::find(cells.begin(), cells.end(), cell) != cells.end(); });
    };
    view.click(UpdateKind::secrets);
    EXPECT_TRUE(world.waitFor([&] { return holds({"row-script.mail.token", "row-script.mail.key"}); })) << joined(view.cells());
    view.click(UpdateKind::plugins);
    EXPECT_TRUE(world.waitFor([&] { return holds({"row-imap_box", "fixed-notes"}); })) << joined(view.cells());
    view.click(UpdateKind::machines);
    ASSERT_TRUE(view.shows({"row-__this-board", "row-attic", "row-phone"})) << joined(view.cells());

    // Another client forgets a machine: the section shown reads again and drops its row, once.
    const Json forget = Json::array({Json::array({"machines:forget", Json::array({"phone"})})});
    world.sent->clear();
    if (velka::testing::pythonSpeaksWebSockets()) ASSERT_TRUE(velka::testing::askAsAnotherClient(engine.port(), forget));
    else ASSERT_EQ(outcomeOf(world.api()->call("machines:forget", Json::array({"phone"}))).value, Json(true));
    EXPECT_TRUE(view.shows({"row-__this-board", "row-attic"})) << joined(view.cells());
    const Window after = quietWindow(world, heard, 10);
    EXPECT_LE(after.requests.size(), 2u) << "sent: " << joined(after.requests);
    EXPECT_LE(world.sent->named("machines:known").size(), 2u);

    // The Account row opens the connection dialog over the settings.
    view.cell("row-__this-board")->findChild<ListRow*>()->tap();
    ASSERT_TRUE(world.waitFor([&] { return window.title() == "Account"; })) << window.title().toStdString();
    window.button(QStringLiteral("Close"))->click();
    ASSERT_TRUE(world.waitFor([&] { return window.title() == "Settings"; }));
    EXPECT_TRUE(view.shows({"row-__this-board", "row-attic"}));
    window.button(QStringLiteral("Close"))->click();
    EXPECT_TRUE(world.waitFor([&] { return closed.isFinished(); }));
}

// Opening the task or the bot dialog reads the board's machines; the read announces nothing, so
// no window loads its columns (or anything else) again.
TEST(SettingsSectionsOnTheEngine, TheTaskAndBotDialogsReadTheMachinesWithoutReloadingAnyList) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    ChangesHeard heard(*world.api());
    auto openers = world.scope.read(openersProvider);
    DialogWindow window({1100, 900});

    struct Opening {
        const char* name;
        std::function<QFuture<void>()> open;
    };
    const std::vector<Opening> openings = {
        {"the bot dialog", [&] { return openers->addBot(&window.widget); }},
        {"the task dialog", [&] { return openers->newTask(&window.widget); }},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.name);
        world.sent->clear();
        const std::size_t from = heard.ops.size();
        auto closed = opening.open();
        ASSERT_TRUE(world.waitFor([&] { return !world.sent->named("board:machines").empty(); }));
        // Everything the read could have set off has been heard and asked by the second trip.
        ASSERT_TRUE(roundTrip(world, heard, "after the machines"));
        ASSERT_TRUE(roundTrip(world, heard, "and once more"));
        const std::vector<std::string> changes(heard.ops.begin() + static_cast<std::ptrdiff_t>(from), heard.ops.end());
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "board:machines"), 0) << joined(changes);
        EXPECT_TRUE(world.sent->named("board:load").empty());
        EXPECT_TRUE(world.sent->named("board:me").empty());
        EXPECT_TRUE(world.sent->named("categories:load").empty());
        window.layer().dismissTop();
        ASSERT_TRUE(world.waitFor([&] { return closed.isFinished() && window.open() == 0; }));
    }
}

}  // namespace settings_sections_engine_test
