#pragma once
// The local model server (the Ollama HTTP interface): where it is, and whether it is there
// with which models (readiness reports what the probe finds); and a bot's task or chat turn
// run on it as one conversation over "/api/chat" in which the model may call the board's
// plug-in tools for up to eight exchanges before it must give its structured answer.
// Everything runs on the engine's event loop; nothing here runs in parallel.

#include "base/json.hpp"
#include "model/outcome.hpp"
#include "runners/chat.hpp"
#include "runners/cli_notes.hpp"
#include "runners/plugin_client.hpp"
#include "runners/tool_loop.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// What the server offers, as a machine's readiness reports it.
struct OllamaReadiness {
    // The server answered its tags request with status 200.
    bool available = false;
    // The names of the models pulled on the server, in the server's order.
    std::vector<std::string> models;

    // {"available", "models"}.
    Json toJson() const;
    // "available" only when exactly true; the text entries of "models".
    static OllamaReadiness fromJson(const Json& json);
    bool operator==(const OllamaReadiness&) const = default;
};

// "VELKA_OLLAMA_URL" trimmed without one trailing "/", else "http://127.0.0.1:11434".
std::string ollamaUrl();

// How long the probe waits for the server's answer.
inline constexpr std::chrono::seconds kOllamaProbeLimit{3};

// GET `ollamaUrl()` + "/api/tags" within the limit. Never fails: any status but 200, a time-out,
// a refused connection or a body that is not JSON reads as not available.
boost::asio::awaitable<OllamaReadiness> probeOllama();

// The probe's reading of one answer: status and body.
OllamaReadiness readOllamaTags(unsigned status, const std::string& body);

// True when the probe finds the server. Never fails.
boost::asio::awaitable<bool> ollamaAvailable();
// "this bot runs on a local AI and needs Ollama running on <machine> (at <url>). Start it
// there, or set the bot to a coding CLI."
std::string ollamaMissing();

// Where the tool loop gets its tools and how it calls one; each empty function takes the
// plug-in client's own (`listTools` without force, `callTool`). Given through the engine's
// runners (`Runners::ollamaTools`), as is the time limit of one chat request.
struct OllamaTools {
    std::function<boost::asio::awaitable<std::vector<plugin_client::PluginTool>>()> source;
    std::function<boost::asio::awaitable<plugin_client::ToolResult>(std::string pluginId, std::string toolName,
                                                                     Json arguments)>
        runner;
};

// Tool exchanges a run may make before its last request.
inline constexpr int kToolExchanges = 8;
// Characters of a tool's text given back to the model.
inline constexpr std::size_t kToolTextLimit = 20000;

// The server refused a chat request: its status and error text.
class OllamaRefused : public std::runtime_error {
public:
    OllamaRefused(unsigned status, std::string error);
    unsigned status;
    std::string error;
    // The error says the model cannot call tools.
    bool noTools() const;
};

// One request to "/api/chat": the reply object. Throws WorkError (time limit, no server,
// model not pulled, a reply that is not an object), OllamaRefused, or the JSON reader's error.
boost::asio::awaitable<Json> _chat(runners::RunnerParts parts, Json body);
// The model of a run: the bot's, else "VELKA_OLLAMA_MODEL", else the server's first.
boost::asio::awaitable<std::string> _modelFor(std::string botModel);
// The tools as the server's "tools" list.
Json _tools(const std::vector<plugin_client::PluginTool>& tools);

// One run: up to eight tool exchanges, then the answer in the schema's format. `read` checks
// that an answer object reads as the record asked for (it throws when it does not); the
// result holds that object and the tool calls made. Throws WorkError.
boost::asio::awaitable<tool_loop::LoopResult<Json>> _runWithTools(runners::RunnerParts parts, Json schema, std::function<void(const Json&)> read,
                                                                  std::string system, std::string user,
                                                                  std::string model);

// A bot's task on the local model: its outcome, finished with the run's tool calls.
boost::asio::awaitable<TaskOutcome> runTaskViaOllama(runners::RunnerParts parts, std::string instruction, std::string botId, std::string role,
                                                     std::string brief, std::string model);
// A bot's chat turn on the local model: its outcome, finished with the run's tool calls.
boost::asio::awaitable<ChatOutcome> runChatViaOllama(runners::RunnerParts parts, std::string message, ChatContext context, std::string model);

}  // namespace velka
