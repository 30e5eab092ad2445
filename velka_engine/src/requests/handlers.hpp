#pragma once
// The request table: one per engine, request name to the handler that answers it. A request
// runs with the `Session` of the client that asked, passed explicitly down the chain of
// awaits, so requests that interleave each see their own.

#include "protocol/hub.hpp"
#include "base/json.hpp"
#include "requests/present_sessions.hpp"
#include "requests/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::handlers {

// Takes the request's argument list (any position may be missing, null or of any kind) and
// gives a JSON value (null for nothing). Failure is an exception whose what() is one
// sentence for the person. A handler awaits only down its own chain: `args` and the
// session stay alive for the whole request.
using Handler = std::function<boost::asio::awaitable<Json>(const Json& args, const Session& session)>;

// The text before the first ":" (the whole name when there is none).
std::string familyOf(std::string_view name);
// The text between the first and the next ":" (to the end when there is one ":"); empty
// when the name has no ":".
std::string verbOf(std::string_view name);
// Whether requests with this verb only read the board and so announce nothing.
bool isReadingVerb(std::string_view verb);

// Where a request names the one record it changes, which its "board:changed" carries as
// "id" so a window reads that record alone: the first argument (a task's id), or the "id" of the
// map that is the first argument (a new task). A request whose record is not named carries no
// "id", and a window reloads the family as it would without one.
enum class ChangedRecord { none, firstArgument, idOfFirstArgument };

// Request name to handler; the registrars fill it at each start of holding a board and the
// client sessions dispatch through it.
class RequestTable {
public:
    // Announces changes on `hub`, which outlives the table.
    explicit RequestTable(Hub& hub) : _hub(hub) {}
    RequestTable(const RequestTable&) = delete;
    RequestTable& operator=(const RequestTable&) = delete;

    // Binds a name; a name already bound throws "two handlers registered for <name>" and
    // leaves the table as it was.
    void register_(std::string name, Handler handler, ChangedRecord changed = ChangedRecord::none);
    // Empties the table (each start of holding a board, before the registrars run).
    void reset() {
        _handlers.clear();
        _records.clear();
    }
    // Every bound name, ascending by character code.
    std::vector<std::string> names() const;
    // Whether the recording operations are in the table ("recordings:list" is bound).
    bool known() const { return _handlers.contains("recordings:list"); }

    // Runs the handler bound to `name` with `session` and gives its result. An unbound name
    // fails with "no handler for <name>". After a handler that succeeded, unless its verb only
    // reads, publishes "board:changed" with {"family", "op"} (and "id", when the request names
    // the one record it changed: `ChangedRecord`) on the hub before giving the
    // result; a failure passes through unchanged and publishes nothing. The table outlives
    // the request, and the caller keeps `args` until it ends: the arguments of a long
    // message are many MiB, neither copied nor freed here.
    boost::asio::awaitable<Json> dispatch(std::string name, const Json& args, Session session);

private:
    // The id of the record the request changed, as its arguments name it; empty for none.
    std::string changedRecordOf(std::string_view name, const Json& args) const;

    Hub& _hub;
    std::map<std::string, Handler, std::less<>> _handlers;
    std::map<std::string, ChangedRecord, std::less<>> _records;
};

// What one engine keeps for its clients' requests: the hub its parts announce on, the table
// its requests are answered through, the sessions let in now and the category the clients
// last chose. Made by the start before the parts that register or subscribe, it outlives
// them; the client sessions share it, as they may unwind after their engine ended.
struct Requests {
    Hub hub;
    RequestTable table{hub};
    PresentSessions present;
    // The category "messages:board" named last, for a request whose client named none; empty
    // until one is named (the flat board).
    std::string chosenBoard;
};

// The kinds of value `arg` can be asked for; `notNull` takes any value but null.
enum class ArgKind { text, boolean, number, map, list, notNull };

// The argument at `index` when the list is long enough and the value there is of `kind`;
// otherwise none. Nothing is converted.
std::optional<Json> arg(const Json& args, std::size_t index, ArgKind kind);
// The argument at `index` as text, when it is text.
std::optional<std::string> textArg(const Json& args, std::size_t index);
// The argument at `index` when it is a map, else an empty map.
Json mapArg(const Json& args, std::size_t index);
// A copy of the argument at `index` when it is a list, else an empty list.
Json listArg(const Json& args, std::size_t index);

// The sentence a failed request answers with: the message less one leading "Exception",
// "StateError", "Bad state" or "ArgumentError" and the ": " after it.
std::string stripErrorKind(std::string_view message);
// The same for a caught failure; a thrown value that is not an exception has no sentence.
std::string failureMessage(std::exception_ptr failure);

}  // namespace velka::handlers
