#pragma once
// The chat's sessions, read once when the dialog opens: the person opens one or starts a new
// one. `ago` says how long ago a session was last written to.

#include "base/clock.hpp"
#include "protocol/chat_message.hpp"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QWidget;

namespace velka::app {

// Start a new session.
struct SessionsStart {
    bool operator==(const SessionsStart&) const = default;
};
// Open the session with this id.
struct SessionsChoose {
    std::string id;
    bool operator==(const SessionsChoose&) const = default;
};
using SessionsResult = std::variant<SessionsStart, SessionsChoose>;

// The chat's sessions as the board lists them; a failure shows as no sessions.
using SessionLister = std::function<QFuture<std::vector<SessionSummary>>()>;

// The dialog's choice, or nothing when it was closed without one. `clock` outlives the dialog.
QFuture<std::optional<SessionsResult>> showSessionsDialog(QWidget* context, SessionLister list,
                                                          const Clock& clock = systemClock());

// "just now", "2 minutes ago", "4 hours ago", "29 days ago", else the local date
// ("2025-03-07"); the empty text for a text that is not a time. A time to come counts as now.
QString ago(const QString& text, Instant now);

// The line under a session's name: "1 message · 2 minutes ago", "0 messages".
QString sessionCountLine(const SessionSummary& session, Instant now);

}  // namespace velka::app
