#pragma once
// The player's element locator: selectors tried in order inside an optional parent, looked up
// by the page script in the page's main frame; the elements it finds are handles of the run's
// object group.

#include "devtools/cdp.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

// One element of the page, held by a handle of the run's object group.
struct Element {
    devtools::PagePtr page;
    std::string objectId;
};

// A locator: the selectors tried in order, inside the first element of `parent` when set.
// A held locator answers the one element it holds; an either locator tries `preferred`,
// then `fallback`.
struct Loc {
    enum class Kind { plain, held, either };
    Kind kind = Kind::plain;
    devtools::PagePtr page;
    std::vector<std::string> selectors;
    std::shared_ptr<const Loc> parent;
    bool visibleOnly = false;
    std::optional<std::int64_t> nth;
    std::optional<Element> element;          // held
    std::shared_ptr<const Loc> preferred;    // either
    std::shared_ptr<const Loc> fallback;     // either

    static Loc of(devtools::PagePtr page, std::vector<std::string> selectors, bool visibleOnly = false);
    static Loc held(Element element);
    static Loc either(Loc preferred, Loc fallback);
    Loc first() const;
    Loc shown() const;
    std::string described() const;
    Loc within(std::string selector) const;
};

boost::asio::awaitable<std::vector<Element>> all(Loc loc);
boost::asio::awaitable<std::int64_t> countOrThrow(Loc loc);
boost::asio::awaitable<std::int64_t> count(Loc loc);
boost::asio::awaitable<std::optional<Element>> one(Loc loc);

// The page scripts of the locator: each takes (root, selectors, visibleOnly, nth).
const std::string& locatorScript();
const std::string& countScript();

}  // namespace velka::browser
