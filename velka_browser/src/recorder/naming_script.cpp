// The page-side helpers the recorder's scripts share. They sit inside the scripts' own function
// scope, so nothing here is left on the page's window.

#include "recorder/recorder_scripts.hpp"

namespace velka::browser {

namespace {

const char* const kNaming = R"JS(
  const clean = (t) => (t == null ? '' : String(t)).replace(/\s+/g, ' ').trim();
  const visibleText = (el) => { const inner = el.innerText; return clean(typeof inner === 'string' ? inner : el.textContent); };
  // Names a framework made up (hashes, counters, CSS-in-JS prefixes) change between builds and
  // are never used to find an element again.
  const generated = (name) => {
    name = String(name);
    return name.length > 24 || /^[a-z]{1,3}[0-9]/.test(name) || /__[A-Za-z0-9_-]{4,}$/.test(name) || /^(css|sc|jsx|emotion)-/.test(name) ||
      /[0-9a-fA-F]{6,}/.test(name) || /^x[0-9a-z]{4,}$/.test(name) || (name.length >= 6 && /^[a-z]+[0-9][0-9a-z]*$/.test(name)) ||
      !/[A-Za-z]{3}/.test(name);
  };
  const cssEscape = (t) => String(t).replace(/([^\w-])/g, '\\$1');
  const quoted = (t) => String(t).replace(/\\/g, '\\\\').replace(/"/g, '\\"');
)JS";

}  // namespace

const std::string& pageNamingScript() {
    static const std::string script = kNaming;
    return script;
}

}  // namespace velka::browser
