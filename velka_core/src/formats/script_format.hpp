#pragma once
// Board scripts: the manifest "script.json" (read leniently), the script offered as a tool,
// the result file "result.json" a run leaves, its verdict and the reply to the run.

#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// A JSON object read into entries, keeping the order they were read in.
template <typename V>
using OrderedMap = std::vector<std::pair<std::string, V>>;

// How the settings ask for the value of one of a script's secrets.
struct ScriptSecretLabel {
    std::string label;
    std::optional<std::string> hint;
    std::optional<std::string> help;

    // None for a value that is not an object or whose "label" is not a text.
    static std::optional<ScriptSecretLabel> tryFromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ScriptSecretLabel&) const = default;
};

// A program kept on the board, as its manifest describes it.
struct Script {
    std::int64_t version = 1;
    std::string id;  // the folder's name, never taken from the file
    std::string name;
    std::string description;
    std::string entry = "main.py";
    std::vector<RecordingParam> params;
    OrderedMap<std::string> env;       // variable name to vault reference
    OrderedMap<std::string> plugins;   // plug-in role to board plug-in id
    OrderedMap<ScriptSecretLabel> secrets;
    OrderedMap<std::string> setEnv;
    Number timeoutMinutes = std::int64_t{10};
    std::string lock;  // the id unless the manifest names one
    bool writes = false;
    bool browser = false;
    std::optional<Number> chromePriority;

    Json toJson() const;
    bool operator==(const Script&) const = default;
};

// Whether a vault reference is one of the scripts' own secrets ("script.", a group, "." and
// a name): the only kind a script may name, so no script can be handed a task's, a plug-in's
// or the command line's secret.
bool isScriptSecretRef(std::string_view ref);
// The sentence refusing the first variable of the manifest's "env" that names a reference of
// another kind; none when every one is a script's own.
std::optional<std::string> foreignSecret(const Script& script);

// Whether a name can be a plug-in role: an upper-case letter, then upper-case letters, digits
// and "_" ("MAILBOX", "MAILBOX_2").
bool isPluginRole(std::string_view name);

// Reads a manifest leniently: a missing key or a value of the wrong type takes its default.
// Only a kept parameter of the wrong shape throws TypeError.
Script toScript(std::string_view id, const Json& json);

namespace detail {
// A manifest value as a number: null 0, true 1, false 0, blank text 0, a decimal text its
// value; NaN for anything else.
double _number(const Json& value);
// An object of settings as texts; entries of other types are dropped.
OrderedMap<std::string> _strings(const Json& value);
// The "secrets" object; entries without a text label are dropped.
OrderedMap<ScriptSecretLabel> _labels(const Json& value);
}  // namespace detail

// The JSON Schema of the script's inputs.
Json scriptInputSchema(const Script& script);
// The script's description as a tool.
std::string describe(const Script& script);

// ---------------------------------------------------------------------------------------
// The result of a run

enum class Verdict { ok, failed, halted, blocked };

// "OK", "FAILED", "HALTED", "BLOCKED".
std::string_view verdictWord(Verdict verdict);
// The stored word read back: any other value gives failed.
Verdict verdictFromWord(const Json& value);

// "result.json" of a run folder, read leniently; every key it does not know is kept.
struct ScriptResult {
    std::optional<bool> ok;
    std::optional<bool> halted;
    std::optional<std::string> blocked;
    std::optional<std::string> summary;
    std::optional<OrderedMap<Number>> counts;
    std::optional<Json> items;  // the array as read
    std::optional<OrderedMap<std::string>> files;
    std::optional<std::vector<std::string>> warnings;
    std::optional<std::string> next;
    std::optional<std::string> comment;
    std::optional<std::string> chat;
    std::optional<std::string> record;
    Json extra = Json::object();  // every other key, and known keys of the wrong type

    // Never fails on the object's contents.
    static ScriptResult fromJson(const Json& json);
    Json toJson() const;
    // Marks the run as not ok, with a new summary when one is given.
    ScriptResult copyWith(std::optional<std::string> summary = std::nullopt) const;
    bool operator==(const ScriptResult&) const = default;
};

Verdict verdictOf(const ScriptResult& result, std::optional<int> exitCode);

struct ReplyText {
    std::string text;
    bool failed = false;
    bool operator==(const ReplyText&) const = default;
};

namespace detail {
// The path of the result file in a run folder.
std::string _under(std::string_view runFolder);
}  // namespace detail

// The reply a bot or a person gets for a run. `lentSecrets` are the values lent to the
// run: each is replaced by "[redacted]" wherever it appears, so a script that prints a
// secret does not pass it on into the chat.
ReplyText replyText(const Script& script, const std::optional<ScriptResult>& result, std::string_view runFolder,
                    std::optional<int> exitCode, std::string_view logTail,
                    const std::vector<std::string>& lentSecrets = {});

}  // namespace velka
