/*
 * Converts a work order and the bot nested in it to JSON and back, the order's reader and writer
 * handing the "bot" object on to the bot's own pair. An optional value that is not set is left out
 * of the output instead of being written as null.
 */
#include "model/work.hpp"

namespace velka {

Json WorkerBot::toJson() const {
    Json out = Json::object();
    out["role"] = role;
    out["runner"] = runner;
    out["cli"] = cli;
    out["model"] = model;
    if (brief) out["brief"] = *brief;
    return out;
}

WorkerBot WorkerBot::fromJson(const Json& json) {
    WorkerBot bot;
    bot.role = strictText(json, "role", "");
    bot.runner = strictText(json, "runner", "cli");
    bot.cli = strictText(json, "cli", "claude-code");
    bot.model = strictText(json, "model", "");
    bot.brief = strictOptText(json, "brief");
    return bot;
}

Json Work::toJson() const {
    Json out = Json::object();
    out["runId"] = runId;
    out["machineId"] = machineId;
    out["taskId"] = taskId;
    out["botId"] = botId;
    out["instruction"] = instruction;
    out["bot"] = bot.toJson();
    if (watch) out["watch"] = *watch;
    return out;
}

std::optional<Work> Work::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Work work;
    work.runId = strictText(json, "runId", "");
    work.machineId = strictText(json, "machineId", "");
    work.taskId = strictText(json, "taskId", "");
    work.botId = strictText(json, "botId", "");
    work.instruction = strictText(json, "instruction", "");
    const Json* bot = field(json, "bot");
    // A missing "bot" takes the same path as an empty object, so the reader's defaults fill it:
    // runner "cli", cli "claude-code", no brief.
    work.bot = WorkerBot::fromJson(bot && bot->is_object() ? *bot : Json::object());
    const Json* watch = field(json, "watch");
    // The emptiness test means that a `watch` set by this reader always holds some text.
    if (watch && watch->is_string() && !watch->get_ref<const std::string&>().empty())
        work.watch = watch->get<std::string>();
    return work;
}

}  // namespace velka
