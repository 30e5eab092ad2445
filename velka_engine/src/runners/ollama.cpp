/*
 * Runs a bot's task or chat on an Ollama server and brings back a checked, structured answer. A
 * run builds its prompt, settles on a model and enters a loop in which the model may call plug-in
 * tools; if that yields no valid answer, a last request without tools demands one in a JSON
 * schema. The message list is the whole memory of the conversation and is sent again in full with
 * each request. Failures travel as exceptions: WorkError ends the run with a text for a person,
 * while OllamaRefused goes from the chat request to the loop, which can carry on without tools.
 */
#include "runners/ollama.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "machines/discovery.hpp"
#include "platform/platform.hpp"
#include "runners/ai.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"

#include "net/http.hpp"

namespace velka {

namespace asio = boost::asio;

namespace {

// A tags answer is a short list; anything far bigger is not the server we look for.
constexpr std::uint64_t kMaxTagsBytes = 4 << 20;
// A chat reply holds one message; far more than any model writes in one turn.
constexpr std::uint64_t kMaxChatBytes = std::uint64_t{64} << 20;

// The ten minutes repeat the default of Runners::ollamaChatLimit. The text is fixed, so a change
// of that default needs a change here too.
constexpr std::string_view kTooSlow =
    "Ollama did not answer within 10 minutes — the model may be too large for this machine.";
constexpr std::string_view kNudge = "Now give your answer, using what the tools told you. Do not ask for another tool.";
constexpr std::string_view kCutOff =
    "The reply was cut off before it finished — the task is too large for this model in one run. Narrow it and "
    "try again.";

// How one HTTP exchange ended.
struct Answer {
    // Unreachable is the default, so a plain Answer{} stands for "no server".
    enum class Ending { answered, timedOut, unreachable } ending = Ending::unreachable;
    unsigned status = 0;
    std::string body;
};

// One exchange with the server, read whole before the deadline. Plain HTTP only: the server
// is local or on the person's own network.
asio::awaitable<Answer> askServer(std::string url, net::HttpRequest request, std::chrono::steady_clock::duration limit,
                                 std::uint64_t maxBody) {
    const auto uri = parseUri(url);
    // An address that cannot be used is reported as unreachable, not thrown, so callers have one
    // path for a wrong setting and a server that is down.
    if (!uri || uri->scheme != "http" || uri->host.empty()) co_return Answer{};
    // Fixed once before the exchange starts, so its steps share one time limit and do not get a
    // fresh one each.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    request.target = uri->requestTarget();
    request.host = net::hostHeader(uri->host, uri->port);
    request.headers.insert(request.headers.begin(), {"User-Agent", "velka"});
    net::Peer peer{.host = uri->host, .port = uri->port.value_or(80)};
    const net::HttpLimits limits{.maxBody = maxBody};
    net::HttpAnswer answer = co_await net::fetchWithin(std::move(peer), std::move(request), deadline, limits);
    if (answer.failure) {
        // A name lookup that failed on its own is no server; the deadline passing is slowness.
        const bool timedOut = answer.failure->timedOut && answer.failure->step != net::Step::resolving;
        // A lookup that failed with a reason is a real failure and counts as unreachable; one
        // without a reason is taken as the deadline passing.
        const bool lookupTimedOut = answer.failure->step == net::Step::resolving && answer.failure->reason.empty();
        if (timedOut || lookupTimedOut) co_return Answer{.ending = Answer::Ending::timedOut};
        co_return Answer{};
    }
    // Any HTTP status counts as answered, a 404 or 500 too; judging the status is left to the
    // caller.
    co_return Answer{.ending = Answer::Ending::answered, .status = answer.head.status, .body = std::move(answer.body)};
}

// POSTs the JSON text and reads the whole answer before the deadline.
asio::awaitable<Answer> postJson(std::string url, std::string body, std::chrono::steady_clock::duration limit) {
    net::HttpRequest request{.method = "POST", .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
    Answer answer = co_await askServer(std::move(url), std::move(request), limit, kMaxChatBytes);
    co_return answer;
}



// A source set on this engine's Runners takes the place of the plug-in client, and toolRunner does
// the same for calls. Whoever replaces one should mostly replace both, or the tools offered and
// the tools run come from different places.
asio::awaitable<std::vector<plugin_client::PluginTool>> toolSource(runners::RunnerParts parts) {
    std::vector<plugin_client::PluginTool> offered;
    if (parts.runners.ollamaTools.source)
        offered = co_await parts.runners.ollamaTools.source();
    else
        offered = co_await plugin_client::listTools(parts, false);
    co_return offered;
}

asio::awaitable<plugin_client::ToolResult> toolRunner(runners::RunnerParts parts, std::string pluginId, std::string toolName, Json arguments) {
    plugin_client::ToolResult result;
    if (parts.runners.ollamaTools.runner)
        result = co_await parts.runners.ollamaTools.runner(std::move(pluginId), std::move(toolName), std::move(arguments));
    else
        result = co_await plugin_client::callTool(parts, std::move(pluginId), std::move(toolName), std::move(arguments));
    co_return result;
}

// The reply's message, its text and its tool calls.
const Json& messageOf(const Json& reply) { return objectOr(reply, "message"); }
std::string contentOf(const Json& reply) { return textOr(messageOf(reply), "content"); }
// Returns the inner "function" objects, so later code reads "name" and "arguments" straight from
// an entry. Malformed entries are dropped; if none is left, the loop treats the reply as one
// without tool calls.
std::vector<Json> callsOf(const Json& reply) {
    std::vector<Json> calls;
    for (const auto& entry : listOr(messageOf(reply), "tool_calls")) {
        if (!entry.is_object()) continue;
        if (const Json* function = field(entry, "function"); function && function->is_object()) calls.push_back(*function);
    }
    return calls;
}
// Models send the arguments either as an object or as a string that holds JSON. The string
// "{\"path\":\"a\"}" becomes the object with that path, while "[1]", broken JSON or a missing
// field becomes an empty object, so the tool is still called.
Json argsOf(const Json& call) {
    const Json* arguments = field(call, "arguments");
    if (!arguments) return Json::object();
    if (arguments->is_object()) return *arguments;
    if (arguments->is_string()) {
        auto decoded = tryParseJson(arguments->get<std::string>());
        if (decoded && decoded->is_object()) return *decoded;
    }
    return Json::object();
}

// Streaming is off so that the reply arrives as one JSON object, which is what _chat parses.
// num_ctx sets the context window in tokens for this request.
Json requestBody(const std::string& model, const Json& messages) {
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = messages;
    body["stream"] = false;
    body["options"] = Json{{"num_ctx", 16384}};
    return body;
}

// The messages of a run, built outside the coroutines: g++ 12 cannot keep a braced list of
// literals in a coroutine frame.
Json say(std::string_view role, std::string content) { return Json{{"role", role}, {"content", std::move(content)}}; }
// Exactly two messages; _runWithTools compares against that count to see whether the conversation
// has grown.
Json startMessages(std::string system, std::string user) {
    return Json::array({say("system", std::move(system)), say("user", std::move(user))});
}
// The reverse of callsOf: each call is wrapped under "function" again, so the history shows the
// model its own request before the tool results that follow.
Json askedForTools(const std::string& content, const std::vector<Json>& wanted) {
    Json asked = Json::array();
    for (const auto& call : wanted) asked.push_back(Json{{"function", call}});
    return Json{{"role", "assistant"}, {"content", content}, {"tool_calls", std::move(asked)}};
}
Json toolSaid(const std::string& name, std::string content) {
    return Json{{"role", "tool"}, {"tool_name", name}, {"content", std::move(content)}};
}

}  // namespace

Json OllamaReadiness::toJson() const {
    return Json{{"available", available}, {"models", toJsonList(models)}};
}

OllamaReadiness OllamaReadiness::fromJson(const Json& json) {
    return OllamaReadiness{.available = isTrue(json, "available"), .models = textsOf(listOr(json, "models"))};
}

// The base class is initialised before the members, so the message is built from the parameter
// before it is moved into the field of the same name.
OllamaRefused::OllamaRefused(unsigned status, std::string error)
    : std::runtime_error("Ollama answered " + std::to_string(status) + ": " + error), status(status), error(std::move(error)) {}

// Rests on the wording of Ollama's error text. With other wording the run would fail instead of
// going on without tools.
bool OllamaRefused::noTools() const { return error.find("does not support tools") != std::string::npos; }

std::string ollamaUrl() {
    std::string url = trimJs(platform::env("VELKA_OLLAMA_URL").value_or(""));
    if (url.empty()) return "http://127.0.0.1:11434";
    if (url.back() == '/') url.pop_back();
    return url;
}

// Unavailable and empty are different results: a status other than 200 or broken JSON gives
// available = false, while a good answer without models gives available = true and an empty list.
// _modelFor has a separate message for each.
OllamaReadiness readOllamaTags(unsigned status, const std::string& body) {
    if (status != 200) return {};
    const auto json = tryParseJson(body);
    if (!json) return {};
    OllamaReadiness ready{.available = true};
    for (const auto& entry : listOr(*json, "models")) {
        if (!entry.is_object()) continue;
        if (const Json* name = field(entry, "name"); name && name->is_string()) ready.models.push_back(*name);
    }
    return ready;
}

// A timeout, an unreachable server and an unusable answer all come back as not available, without
// an exception for the ending.
asio::awaitable<OllamaReadiness> probeOllama() {
    std::string url = ollamaUrl() + "/api/tags";
    net::HttpRequest request;
    const Answer answer = co_await askServer(std::move(url), std::move(request), kOllamaProbeLimit, kMaxTagsBytes);
    if (answer.ending != Answer::Ending::answered) co_return OllamaReadiness{};
    co_return readOllamaTags(answer.status, answer.body);
}

asio::awaitable<bool> ollamaAvailable() {
    const auto ready = co_await probeOllama();
    co_return ready.available;
}

std::string ollamaMissing() {
    return "this bot runs on a local AI and needs Ollama running on " + machineName() + " (at " + ollamaUrl() +
           "). Start it there, or set the bot to a coding CLI.";
}

// Sends one request and sorts the outcome. A timeout, a missing server and a model that is not
// pulled become WorkError with advice for the person; other refusals become OllamaRefused, so that
// the caller can still ask noTools().
asio::awaitable<Json> _chat(runners::RunnerParts parts, Json body) {
    const std::string model = textOr(body, "model");
    std::string url = ollamaUrl() + "/api/chat";
    std::string text = dumpCompact(body);
    const std::chrono::milliseconds limit = parts.runners.ollamaChatLimit;
    auto answer = co_await postJson(std::move(url), std::move(text), limit);
    if (answer.ending == Answer::Ending::timedOut) throw WorkError(std::string(kTooSlow));
    if (answer.ending == Answer::Ending::unreachable) throw WorkError(ollamaMissing());
    if (answer.status == 200) {
        Json reply = parseJson(answer.body);
        if (!reply.is_object()) throw WorkError("Ollama answered with something other than an object.");
        co_return reply;
    }
    // The raw body is the fallback text, replaced when the body is an object with a string under
    // "error".
    std::string error = answer.body;
    if (auto decoded = tryParseJson(answer.body); decoded && decoded->is_object())
        if (const Json* said = field(*decoded, "error"); said && said->is_string()) error = said->get<std::string>();
    // Both tests are needed: a 404 alone could also come from a server that lacks this path, and
    // pulling the model would not help there.
    if (answer.status == 404 && error.find("not found") != std::string::npos)
        throw WorkError("the model \"" + model + "\" is not pulled on " + machineName() + ": run `ollama pull " + model +
                        "` there, or set the bot to one that is.");
    throw OllamaRefused(answer.status, error);
}

// The bot's own model comes first, then VELKA_OLLAMA_MODEL, then the first model the server lists.
// Just the last case asks the server; a name from the first two is not checked here, so a wrong
// one shows up as a 404 in _chat.
asio::awaitable<std::string> _modelFor(std::string botModel) {
    if (auto own = trimJs(botModel); !own.empty()) co_return own;
    if (auto chosen = trimJs(platform::env("VELKA_OLLAMA_MODEL").value_or("")); !chosen.empty()) co_return chosen;
    const auto ready = co_await probeOllama();
    if (!ready.available) throw WorkError(ollamaMissing());
    if (ready.models.empty())
        throw WorkError("no model is pulled on " + machineName() +
                        ": run `ollama pull llama3.2` there, or set one on the bot.");
    co_return ready.models.front();
}

// Names go out as listed and come back in the model's calls, where _runWithTools splits them at
// "__". A name without that mark would be answered as an unknown tool. Trimming removes the
// leading blank lines when a tool has no description, leaving "(from the x server)".
Json _tools(const std::vector<plugin_client::PluginTool>& list) {
    Json out = Json::array();
    for (const auto& tool : list) {
        out.push_back(Json{{"type", "function"},
                           {"function", Json{{"name", tool.name},
                                             {"description", trimJs(tool.description + "\n\n(from the " +
                                                                    tool.serverId + " server)")},
                                             {"parameters", tool.inputSchema}}}});
    }
    return out;
}

// Works in two phases: up to kToolExchanges requests that offer tools, then one request without
// tools that forces the schema. The second phase is skipped when a reply in the first already
// parses as the answer. The returned calls let the caller report which tools were used.
asio::awaitable<tool_loop::LoopResult<Json>> _runWithTools(runners::RunnerParts parts, Json schema, std::function<void(const Json&)> read,
                                                           std::string system, std::string user, std::string model) {
    // read returns nothing, so it can reject an object only by throwing; the object itself passes
    // through unchanged. Holding read by reference works because it is a parameter of this
    // coroutine and lives in its frame across every co_await.
    const auto reader = [&read](const Json& object) {
        read(object);
        return object;
    };
    Json messages = startMessages(std::move(system), std::move(user));
    std::vector<cli_notes::ToolCall> calls;
    const auto listed = co_await toolSource(parts);
    const Json offered = _tools(listed);

    // Without tools the loop is skipped and the first request already carries the schema. If the
    // model still asks for tools in the last exchange, those calls are run and the final request
    // follows.
    for (int exchange = 0; exchange < kToolExchanges && !offered.empty(); ++exchange) {
        Json body = requestBody(model, messages);
        body["tools"] = offered;
        Json reply;
        std::optional<OllamaRefused> refused;
        try {
            reply = co_await _chat(parts, std::move(body));
        } catch (const OllamaRefused& refusal) {
            refused = refusal;
        }
        if (refused) {
            // Lack of tool support is the one refusal that is survived; the others end the run.
            if (!refused->noTools()) throw WorkError(refused->what());
            log("[ollama] " + logSafe(model) + " does not support tools; answering without the plugins");
            break;
        }
        const auto content = contentOf(reply);
        const auto wanted = callsOf(reply);
        // A reply without calls may already be the answer, which saves a request. If it does not
        // parse, the failure is swallowed, the text stays in the history as the assistant's turn,
        // and the final request asks for it in the right form.
        if (wanted.empty()) {
            std::optional<Json> answer;
            try {
                answer = tool_loop::parseStructured(reader, content);
            } catch (const WorkError&) {
            }
            if (answer) co_return tool_loop::LoopResult<Json>{std::move(*answer), std::move(calls)};
            messages.push_back(say("assistant", content));
            break;
        }
        messages.push_back(askedForTools(content, wanted));
        for (const auto& call : wanted) {
            const auto name = textOr(call, "name");
            const auto split = name.find("__");
            // "files__read" splits into "files" and "read", and "a__b__c" into "a" and "b__c",
            // since the first mark counts. A name with no mark or an empty plug-in part gets an
            // error text as its result, so the model can correct itself; it is not recorded in
            // calls.
            if (split == std::string::npos || split == 0) {
                messages.push_back(toolSaid(name, "No such tool: " + name));
                continue;
            }
            const auto pluginId = name.substr(0, split);
            const auto toolName = name.substr(split + 2);
            const auto arguments = argsOf(call);
            // Copies are handed over, because the originals are still needed for the record after
            // the call.
            std::string server = pluginId;
            std::string tool = toolName;
            Json given = arguments;
            const auto result = co_await toolRunner(parts, std::move(server), std::move(tool), std::move(given));
            // Failed calls are recorded too, with ok = false.
            calls.push_back(cli_notes::ToolCall{.server = pluginId,
                                                .tool = toolName,
                                                .ok = result.ok,
                                                .summary = pluginId + "." + toolName + "(" +
                                                           cli_notes::_describeArgs(arguments) + ")"});
            // The limit counts UTF-16 units, not bytes. The failure prefix is added after the cut,
            // so it survives in full, though a failed result can end up slightly over the limit.
            auto text = utf16Length(result.text) > kToolTextLimit ? utf16Cut(result.text, kToolTextLimit) : result.text;
            if (!result.ok) text = "The tool failed: " + text;
            messages.push_back(toolSaid(name, std::move(text)));
        }
    }

    // After a refusal in the first exchange there are still just the two opening messages, so no
    // nudge is added: the question itself is the last message. Once a reply or a tool result has
    // been added, the model is told to stop calling tools.
    if (!calls.empty() || messages.size() > 2) messages.push_back(say("user", std::string(kNudge)));
    Json body = requestBody(model, messages);
    // Set here and not in the loop, where the model must stay free to answer with tool calls.
    body["format"] = std::move(schema);
    Json reply;
    try {
        reply = co_await _chat(parts, std::move(body));
    } catch (const OllamaRefused& refusal) {
        throw WorkError(refusal.what());
    }
    // Tested before parsing: text cut at the token limit is usually broken JSON, and a parse error
    // would hide the real cause.
    if (textOr(reply, "done_reason") == "length") throw WorkError(std::string(kCutOff));
    // Not caught here, unlike in the loop: there is no further attempt, so an invalid answer ends
    // the run.
    auto answer = tool_loop::parseStructured(reader, contentOf(reply));
    co_return tool_loop::LoopResult<Json>{std::move(answer), std::move(calls)};
}

// Prompt, model, tool loop and finish follow in that order; the finish also gets the tool calls
// that were made.
asio::awaitable<TaskOutcome> runTaskViaOllama(runners::RunnerParts parts, std::string instruction, std::string botId, std::string role,
                                              std::string brief, std::string model) {
    const auto prompt = ai::taskPrompt(parts, instruction, botId, role, brief);
    auto chosen = co_await _modelFor(std::move(model));
    log("[ollama] running the task on " + logSafe(chosen) + " at " + logSafe(ollamaUrl()));
    Json schema = outcomeSchema();
    // Converts only to see whether the object is acceptable and drops the result. The real
    // conversion happens after the loop, which lets _runWithTools handle plain JSON for tasks and
    // chats alike.
    std::function<void(const Json&)> read = [](const Json& object) { (void)TaskOutcome::fromJson(object); };
    std::string system = prompt.system;
    std::string user = prompt.user;
    std::string chosenModel = chosen;
    auto result = co_await _runWithTools(parts, std::move(schema), std::move(read), std::move(system), std::move(user),
                                         std::move(chosenModel));
    co_return ai::finishTask(parts, TaskOutcome::fromJson(result.value), botId, result.calls);
}

asio::awaitable<ChatOutcome> runChatViaOllama(runners::RunnerParts parts, std::string message, ChatContext context, std::string model) {
    // Not const, so that the schema and both texts can be moved into the run below. Here the
    // schema comes with the prompt, while a task uses the fixed outcomeSchema().
    auto prompt = chat::prepareChat(parts, message, context);
    const auto chosen = co_await _modelFor(std::move(model));
    log("[ollama] answering " + logSafe(context.bot.name) + "'s chat on " + logSafe(chosen));
    std::function<void(const Json&)> read = [](const Json& object) { (void)ChatOutcome::fromJson(object); };
    std::string chosenModel = chosen;
    auto result = co_await _runWithTools(parts, std::move(prompt.schema), std::move(read), std::move(prompt.system),
                                         std::move(prompt.user), std::move(chosenModel));
    co_return chat::finishChat(parts, ChatOutcome::fromJson(result.value), context, result.calls);
}

}  // namespace velka
