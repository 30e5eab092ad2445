#pragma once
// Putting the recorder's page script into a tab and hearing what it reports.

#include "devtools/cdp.hpp"
#include "recorder/raw_event.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>

namespace velka::browser {

// Adds the binding and the page script to every new document of `page` and runs the script
// once in the current one (a second run in a document does nothing).
boost::asio::awaitable<void> installRecorderScript(devtools::PagePtr page);
// The three parts of that, for callers that treat their failures apart: the binding, the
// script for new documents, and the one run in the current document.
boost::asio::awaitable<void> exposeRecorderBinding(devtools::PagePtr page);
boost::asio::awaitable<void> addRecorderScript(devtools::PagePtr page);
boost::asio::awaitable<void> runRecorderScript(devtools::PagePtr page);

// Calls `heard` with each raw event the page's binding reports, in the order the page sent
// them; calls that do not read as an event are dropped. Stop with the browser's `unlisten`.
boost::asio::awaitable<std::uint64_t> listenForRawEvents(devtools::PagePtr page, std::function<void(RawEvent)> heard);

}  // namespace velka::browser
