#pragma once
// One `ClientSession` per connected client, whatever carries its frames (the listener of the
// server layer or a relayed channel). A session speaks the board protocol: it lets a client
// in or keeps it waiting, hands its requests to the request table, answers them, and forwards
// the hub's events on the topics the client subscribed to.

#include "requests/handlers.hpp"
#include "requests/task_group.hpp"
#include "protocol/hub.hpp"
#include "base/json.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The largest message a client may send once it is let in. A worker pushes a changed file
// whole, base64 in one "mirror:write", and a file above the push batch size travels alone, so
// the library's 16 MiB default would drop a worker pushing a file of 12 MiB. A bigger message
// ends only that client's connection.
inline constexpr std::uint64_t kMessageLimit = 64ull * 1024 * 1024;
// Before a client is let in it has nothing to say but a hello: a longer message ends its
// connection, or its relayed channel, so a stranger cannot make the engine hold a big message.
inline constexpr std::uint64_t kWaitingMessageLimit = 8 * 1024;
// The longest message decoded on the event loop: about a millisecond of parsing. A longer one
// is decoded on a thread of its own while the loop goes on serving the other clients.
inline constexpr std::size_t kDecodedOnTheLoop = 64 * 1024;

// Decides whether a client that said hello is let in, given its hello and its remote address.
using Admission = std::function<boost::asio::awaitable<bool>(Hello hello, std::string address)>;

// The address without a leading "::ffff:" (an IPv4 address written in IPv6 form).
std::string plainAddress(std::string_view address);

namespace detail {
// Whether the client's session is sent the event: every event of its topics, except that a
// work order or its stop goes only to the session of the machine it names.
bool _receives(const Event& event, const std::optional<Hello>& client);
}  // namespace detail

// One client's conversation with the board, whatever carries its frames.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    using Send = std::function<void(const Frame& frame)>;
    using Close = std::function<void()>;

    // A new open session with no client, no subscription and no topics, answering through
    // `requests`. Requests and admissions run as their own tasks in
    // `tasks`, which the session's owner stops.
    static std::shared_ptr<ClientSession> make(std::shared_ptr<handlers::Requests> requests,
                                               std::shared_ptr<TaskGroup> tasks, Admission admission,
                                               std::string boardName, std::string address, Close close,
                                               Send send);

    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;
    ~ClientSession();

    // One received message; text that is not a frame goes on as none.
    void onText(std::string_view text);
    // The same for the reader of a connection, which awaits it before it reads the next
    // message and keeps `text` until then: one longer than `kDecodedOnTheLoop` is decoded off
    // the event loop, and handled once decoded, so a client's frames are still handled in the
    // order it sent them.
    static boost::asio::awaitable<void> receive(std::shared_ptr<ClientSession> self, std::string_view text);
    void onFrame(std::optional<Frame> frame);
    // Passes the frame on while the session is open; drops it afterwards.
    void send(const Frame& frame);
    // Ends the subscription and leaves the present list; harmless when already closed.
    void close();

    bool isOpen() const { return _open; }
    const std::string& address() const { return _address; }
    // The hello that was let in, or none.
    const std::optional<Hello>& client() const { return _client; }
    // Whether the client may do more than say hello: it was let in, or nobody decides.
    bool letIn() const { return !_admission || _client.has_value(); }
    // In order of first subscription.
    const std::vector<std::string>& topics() const { return _topics; }
    // The category the client last named through "messages:board".
    const std::optional<std::string>& boardId() const { return _boardId; }

    // Private: use `make`.
    struct Token {};
    ClientSession(Token, std::shared_ptr<handlers::Requests> requests, std::shared_ptr<TaskGroup> tasks,
                  Admission admission, std::string boardName,
                  std::string address, Close close, Send send);

private:
    // Where a frame was decoded: on the event loop, or apart from it (a long message, whose
    // values are freed apart too).
    enum class Held { onTheLoop, apart };

    static boost::asio::awaitable<void> answer(std::shared_ptr<ClientSession> self, ReqFrame request,
                                               Session session, Held held);
    static boost::asio::awaitable<void> ask(std::shared_ptr<ClientSession> self, Hello hello);

    void take(std::optional<Frame> frame, Held held);
    void onRequest(ReqFrame request, Held held);
    void onHello(const Hello& hello);
    void joined(const Hello& hello);
    void watch(const std::vector<std::string>& add, std::optional<std::int64_t> since);
    void endSubscription();

    // Kept: a session ended with its engine leaves the present list as it unwinds.
    std::shared_ptr<handlers::Requests> _requests;
    std::shared_ptr<TaskGroup> _tasks;
    std::string _address;
    std::string _boardName;
    Admission _admission;
    Send _send;
    Close _close;
    std::optional<Hello> _client;
    std::optional<Unsubscribe> _subscription;
    std::vector<std::string> _topics;
    std::optional<std::string> _boardId;
    bool _open = true;
};

}  // namespace velka
