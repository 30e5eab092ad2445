#pragma once
// The recorder's view of the page beyond its steps: snapshots of the page, the page watch that
// keeps the session's latest one, and the JSON responses the page fetched.

#include "base/json.hpp"
#include "devtools/cdp.hpp"
#include "recorder/page_seen.hpp"
#include "recorder/recorder_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace velka::browser::recorder {

// The visible text of the tab's page.
boost::asio::awaitable<std::string> bodyText(devtools::PagePtr tab, std::chrono::milliseconds limit);
// A snapshot of the tab's page; none when it cannot be taken.
boost::asio::awaitable<std::optional<PageSeen>> capturePage(devtools::PagePtr tab);
// Starts the session's page watch, which keeps its latest snapshot while it runs.
void watchPage(const SessionPtr& session);
// One network event of an instrumented tab (responses heard, bodies arrived, failures).
void onNetwork(const SessionPtr& session, const devtools::PagePtr& tab, const std::string& method, const Json& params);

}  // namespace velka::browser::recorder
