// The "says" search: the elements of a scope whose words match a field's pattern, found and
// marked inside the page in one script call, so that the field can read them back by mark.

#include "playback/player_parts.hpp"

namespace velka::browser {

namespace asio = boost::asio;

const char* const kSaysMark = "data-velka-says";

namespace {

// Runs on the root element with the pattern's source and the mark; answers, per kept match,
// its own words or null. A pattern the page cannot compile matches nothing. Only the first
// match's neighbourhood (its parent) is kept, so a second match means the second one near
// the first rather than anywhere on the page.
const char* const kSaysScript = R"(function(source, mark) {
  const doc = this.ownerDocument || document;
  for (const marked of Array.from(doc.querySelectorAll('[' + mark + ']'))) marked.removeAttribute(mark);
  let pattern;
  try { pattern = new RegExp(source, 'i'); } catch (e) { return []; }
  const tidy = (text) => String(text == null ? '' : text).replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
  const ownWords = (e) => tidy(Array.from(e.childNodes).filter((n) => n.nodeType === 3).map((n) => n.nodeValue).join(' '));
  const wholeWords = (e) => { const t = e.innerText; return tidy(typeof t === 'string' ? t : e.textContent); };
  const label = (e) => (e.getAttribute && e.getAttribute('aria-label')) || '';
  const drawn = (e) => e.getClientRects().length > 0;
  const considered = [this, ...Array.from(this.querySelectorAll('*'))];
  const wholly = considered.map((e) => pattern.test(wholeWords(e)) || pattern.test(label(e)));
  const position = new Map(considered.map((e, i) => [e, i]));
  const whollyInside = considered.map(() => false);
  for (let i = considered.length - 1; i > 0; --i) {
    const up = position.get(considered[i].parentElement);
    if (up !== undefined && (wholly[i] || whollyInside[i])) whollyInside[up] = true;
  }
  const found = [];
  considered.forEach((e, i) => {
    const words = ownWords(e);
    if (words !== '' && pattern.test(words) && drawn(e)) found.push([e, words]);
    else if (wholly[i] && !whollyInside[i]) found.push([e, null]);
  });
  if (found.length === 0) return [];
  const home = found[0][0].parentElement || found[0][0];
  const kept = [found[0], ...found.slice(1).filter(([e]) => home.contains(e))];
  kept.forEach(([e], i) => e.setAttribute(mark, String(i)));
  return kept.map(([, words]) => words);
})";

}  // namespace

asio::awaitable<Said> saying(Loc scope, ExtractField wanted, devtools::PagePtr page) {
    Said said;
    const auto root = co_await one(scope);
    if (!root) co_return said;
    Json answer;
    try {
        Json arguments = Json::array({wanted.says.value_or(""), kSaysMark});
        ElementAnswer reply = co_await callOn(*root, kSaysScript, std::move(arguments));
        if (reply.failed) co_return said;
        answer = std::move(reply.value);
    } catch (const std::exception&) {
        co_return said;
    }
    if (!answer.is_array()) co_return said;
    for (std::size_t at = 0; at < answer.size(); ++at) {
        said.locs.push_back(Loc::of(page, {"[" + std::string(kSaysMark) + "=\"" + std::to_string(at) + "\"]"}));
        said.own.push_back(answer[at].is_string() ? std::optional<std::string>(answer[at].get<std::string>()) : std::nullopt);
    }
    co_return said;
}

}  // namespace velka::browser
