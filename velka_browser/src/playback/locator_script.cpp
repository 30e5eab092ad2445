// The page scripts of the locator. One function finds elements for every lookup of the
// player: (root, selectors, visibleOnly, nth) gives a list of elements. Roles and accessible
// names are worked out here by our own rules, never read from the browser's accessibility tree.

#include "playback/locator.hpp"

namespace velka::browser {

namespace {

// Tries the selectors in order and answers from the first that still has matches after the
// visibility filter; later ones are not consulted. The index applies inside that one list: with 3
// matches, nth 2 gives the last and nth 3 gives an empty list, even if a later selector would
// match more. A selector is read by its form: xpath=, role= with an optional name, text=, an
// ending of :text-is or :has-text, and otherwise plain CSS, whose syntax errors reach the caller
// as exceptions. The text must stay a single function expression with no semicolon after it, since
// it gets wrapped in parentheses.
const char* const kFind = R"JS(function velkaFind(root, selectors, visibleOnly, nth) {
  const doc = root ? root.ownerDocument : document;
  const base = root || doc;
  const norm = (t) => (t == null ? '' : String(t)).replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
  const textOf = (el) => { const inner = el.innerText; return norm(typeof inner === 'string' && inner !== '' ? inner : el.textContent); };
  const visible = (el) => { const box = el.getBoundingClientRect(); return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
  const unquote = (t) => {
    t = String(t).trim();
    if (t.length >= 2 && t[0] === '"' && t[t.length - 1] === '"') { try { return JSON.parse(t); } catch (e) { return t.slice(1, -1); } }
    if (t.length >= 2 && t[0] === "'" && t[t.length - 1] === "'") return t.slice(1, -1).replace(/\\(['\\])/g, '$1');
    return t;
  };
  const skipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD']);
  const every = () => Array.from(base.querySelectorAll('*')).filter((el) => !skipped.has(el.tagName));
  const innermost = (list) => { const set = new Set(list); return list.filter((el) => !Array.from(el.querySelectorAll('*')).some((inner) => set.has(inner))); };
  const byTag = { button: 'button', textarea: 'textbox', h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading',
    img: 'img', option: 'option', li: 'listitem', ul: 'list', ol: 'list', menu: 'list', dl: 'list', nav: 'navigation', main: 'main', form: 'form',
    table: 'table', tr: 'row', td: 'cell', th: 'columnheader', dialog: 'dialog', article: 'article', header: 'banner', footer: 'contentinfo',
    hr: 'separator', progress: 'progressbar', meter: 'meter', summary: 'button', details: 'group', fieldset: 'group', output: 'status', aside: 'complementary',
    section: 'region' };
  const roleOf = (el) => {
    const given = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (given) return given.toLowerCase();
    const tag = el.tagName.toLowerCase();
    if (tag === 'a' || tag === 'area') return el.hasAttribute('href') ? 'link' : '';
    if (tag === 'input') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      if (el.hasAttribute('list') && ['text', 'search', 'url', 'tel', 'email'].includes(type)) return 'combobox';
      if (['submit', 'button', 'reset', 'image'].includes(type)) return 'button';
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      if (type === 'search') return 'searchbox';
      if (['email', 'tel', 'text', 'url', 'password'].includes(type)) return 'textbox';
      if (type === 'number') return 'spinbutton';
      if (type === 'range') return 'slider';
      return '';
    }
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    return byTag[tag] || '';
  };
  // The same order the recorder names elements in, so that a name it recorded finds its element:
  // the ARIA label, then labels, then what names a field or a picture, then the words.
  const nameOf = (el) => {
    const tag = el.tagName.toLowerCase();
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    const labelled = () => {
      const ids = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
      const named = ids.map((id) => doc.getElementById(id)).filter(Boolean).map(textOf).join(' ');
      if (norm(named)) return named;
      if (el.labels && el.labels.length) return Array.from(el.labels).map(textOf).join(' ');
      const around = el.parentElement ? el.parentElement.closest('label') : null;
      return around ? textOf(around) : '';
    };
    const first = (...tries) => { for (const attempt of tries) { const name = norm(attempt()); if (name) return name; } return ''; };
    const given = first(() => el.getAttribute('aria-label'), labelled);
    if (given) return given;
    if (tag === 'img' || tag === 'area') return first(() => el.getAttribute('alt'), () => el.getAttribute('title'));
    if (tag === 'input') {
      if (['submit', 'button', 'reset'].includes(type))
        return first(() => el.getAttribute('value'), () => (type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : ''), () => el.getAttribute('title'));
      if (type === 'image') return first(() => el.getAttribute('alt'), () => el.getAttribute('title'));
      return first(() => el.getAttribute('placeholder'), () => el.getAttribute('title'));
    }
    return first(() => textOf(el), () => { const img = el.querySelector('img[alt]:not([alt=""])'); return img ? img.getAttribute('alt') : ''; },
      () => el.getAttribute('title'), () => el.getAttribute('placeholder'));
  };
  const underHidden = (el) => { for (let at = el; at; at = at.parentElement) if (at.getAttribute && at.getAttribute('aria-hidden') === 'true') return true; return false; };
  const quoted = String.raw`("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')`;
  const roleForm = new RegExp('^role=([A-Za-z]+)(?:\\[\\s*name\\s*=\\s*' + quoted + '\\s*([is])?\\s*\\])?$');
  const textIs = new RegExp('^(.*):text-is\\(' + quoted + '\\)$');
  const hasText = new RegExp('^(.*):has-text\\(' + quoted + '\\)$');
  const css = (selector) => (selector === '' ? every() : Array.from(base.querySelectorAll(selector)));
  const find = (selector) => {
    let m;
    if (selector.startsWith('xpath=')) {
      const result = doc.evaluate(selector.slice(6), base, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      const out = [];
      for (let i = 0; i < result.snapshotLength; i++) { const node = result.snapshotItem(i); if (node.nodeType === 1) out.push(node); }
      return out;
    }
    if ((m = roleForm.exec(selector))) {
      const role = m[1].toLowerCase();
      const wanted = m[2] === undefined ? null : norm(unquote(m[2]));
      const exact = m[3] === 's';
      return every().filter((el) => {
        if (roleOf(el) !== role || !visible(el) || underHidden(el)) return false;
        if (wanted === null) return true;
        const name = nameOf(el);
        return exact ? name === wanted : name.toLowerCase().includes(wanted.toLowerCase());
      });
    }
    if (selector.startsWith('text=')) {
      const raw = selector.slice(5).trim();
      const isQuoted = raw.length >= 2 && ((raw[0] === '"' && raw[raw.length - 1] === '"') || (raw[0] === "'" && raw[raw.length - 1] === "'"));
      const wanted = norm(unquote(raw));
      const low = wanted.toLowerCase();
      return innermost(every().filter((el) => (isQuoted ? textOf(el) === wanted : textOf(el).toLowerCase().includes(low))));
    }
    if ((m = textIs.exec(selector))) {
      const wanted = norm(unquote(m[2]));
      return css(m[1].trim()).filter((el) => textOf(el) === wanted && !Array.from(el.querySelectorAll('*')).some((inner) => textOf(inner) === wanted));
    }
    if ((m = hasText.exec(selector))) {
      const wanted = norm(unquote(m[2])).toLowerCase();
      return css(m[1].trim()).filter((el) => textOf(el).toLowerCase().includes(wanted));
    }
    return Array.from(base.querySelectorAll(selector));
  };
  for (const raw of selectors) {
    let found = find(String(raw).trim());
    if (visibleOnly) found = found.filter(visible);
    if (found.length === 0) continue;
    if (nth !== null && nth !== undefined) return nth < found.length ? [found[nth]] : [];
    return found;
  }
  return [];
})JS";

}  // namespace

// Gives the finder as all() runs it, for a handle to the resulting array. Role lookups take only
// visible elements outside aria-hidden parts, whatever visibleOnly says. Their names match in any
// letter case and in part, unless the s flag follows: role=button[name="Save"] also finds a button
// named "Save as", and role=button[name="Save" s] does not. An unquoted text= matches the same
// loose way, while a quoted one must equal the element's whole text once runs of spaces are
// collapsed. Both text= forms keep only the innermost matches, so a div around a matching span is
// not listed beside it.
const std::string& locatorScript() {
    // Static because a reference is handed out: the string is built on the first call and lives
    // until the program ends.
    static const std::string script = kFind;
    return script;
}

// Counts with the same finder, so a count and a list made from one locator follow the same rules
// on selector order, visibility and index. With an index set the result is 1 or 0, not the number
// of matches: for 3 matches, nth 1 counts 1 and nth 5 counts 0. The result is a plain number,
// which lets countOrThrow ask for it by value and leaves no array handle to release.
const std::string& countScript() {
    // The wrapper passes its four parameters on in the finder's order, so a parameter added to or
    // moved in the finder has to change here and in runScript as well. The wrapper is an unnamed
    // function expression and is valid only inside parentheses, which runScript puts around it
    // before the call. The length is taken in the page, after the finder has applied the index.
    static const std::string script = std::string("function(root, selectors, visibleOnly, nth) { return (") + kFind +
                                      ")(root, selectors, visibleOnly, nth).length; }";
    return script;
}

}  // namespace velka::browser
