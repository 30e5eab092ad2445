// The page sketch, drawn inside the page: a numbered outline of the markup under one element,
// with three ways back to each line's element (a handle, a wider selector, a positional path),
// each checked against the live document. The walk is bounded by lines and depth, so a huge page
// costs no more than a small one.

#include "recorder/recorder_scripts.hpp"

#include "review/value_shapes.hpp"

namespace velka::browser {

namespace {

// The first half sets the bounds and decides which elements deserve a line of their own.
// `ownWords` joins an element's direct text nodes and leaves out the text of its descendants, so a
// wrapper around a paragraph has no words. `MOST` is the largest group a wider selector may match,
// and `PATH_PARTS` keeps the 14 path parts nearest the element, dropping those towards the root.
// Both halves call `generated`, `visibleText`, `quoted` and `cssEscape` without defining them, so
// these must be in scope where the script runs.
const char* const kSketch = R"JS(
  const SKETCH_LINES = 500, SKETCH_DEPTH = 40, MOST = 40, PATH_PARTS = 14;
  const ownWords = (el) => {
    const words = [];
    for (const node of el.childNodes) if (node.nodeType === 3) { const t = node.nodeValue.trim(); if (t) words.push(t); }
    return words.join(' ').trim();
  };
  const interestingTags = new Set(['A', 'IMG', 'H1', 'H2', 'H3', 'BUTTON', 'INPUT', 'SPAN', 'LI', 'TD']);
  const interesting = (el) => ['role', 'data-testid', 'aria-label', 'href', 'src', 'dir', 'type'].some((a) => el.hasAttribute(a)) ||
    (el.id && !generated(el.id)) || interestingTags.has(el.tagName);
)JS";

// `handleFor` takes the first selector that finds exactly its element: label, test id, id, then
// path. `widerThan` wants 2 to 40 matches, the element among them, all with its tag and depth. The
// label "Result 12" gives the prefix "Result"; the path "ul > li:nth-of-type(3) >
// a:nth-of-type(2)" loses its last position first, then all of them. `sketchOf` fills four lists
// in step, so the number printed on a line is also its index in `handles`, `wide` and `paths`; the
// root gets empty texts. Anything pushed to one list must be pushed to the others.
const char* const kSketchRest = R"JS(
  const within = (root, selector) => { try { return Array.from(root.querySelectorAll(selector)); } catch (e) { return null; } };
  const pathWithin = (el, root) => {
    const parts = [];
    for (let at = el; at && at !== root && parts.length < PATH_PARTS; at = at.parentElement) {
      const parent = at.parentElement;
      if (!parent) break;
      let part = at.tagName.toLowerCase();
      const same = Array.from(parent.children).filter((c) => c.tagName === at.tagName);
      if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(at) + 1) + ')';
      parts.unshift(part);
    }
    return parts.length ? parts.join(' > ') : '';
  };
  const handleFor = (el, root) => {
    const tag = el.tagName.toLowerCase();
    const tries = [];
    const label = el.getAttribute('aria-label');
    if (label) {
      const text = visibleText(el);
      const describesItself = text !== '' && (label.includes(text) || text.includes(label));
      if (!describesItself && !readsAsAValue(label)) tries.push(tag + '[aria-label="' + quoted(label) + '"]');
    }
    const testid = el.getAttribute('data-testid');
    if (testid) tries.push('[data-testid="' + quoted(testid) + '"]');
    if (el.id && !generated(el.id)) tries.push('#' + cssEscape(el.id));
    const path = pathWithin(el, root);
    if (path) tries.push(path);
    for (const selector of tries) {
      const found = within(root, selector);
      if (found && found.length === 1 && found[0] === el) return selector;
    }
    return '';
  };
  const levelsBelow = (el, root) => { let n = 0; for (let at = el; at; at = at.parentElement, n++) if (at === root) return n; return -1; };
  const widerThan = (el, root) => {
    const path = pathWithin(el, root);
    if (!path) return '';
    const tries = [];
    const label = el.getAttribute('aria-label');
    const series = label ? /^(.*?)[\s#]*\d+\s*$/.exec(label) : null;
    if (series && series[1].length > 2) tries.push(el.tagName.toLowerCase() + '[aria-label^="' + quoted(series[1]) + '"]');
    tries.push(path.replace(/:nth-of-type\(\d+\)(?!.*:nth-of-type)/, ''));
    tries.push(path.replace(/:nth-of-type\(\d+\)/g, ''));
    const depth = levelsBelow(el, root);
    for (const selector of tries) {
      const found = within(root, selector);
      if (!found || found.length < 2 || found.length > MOST || !found.includes(el)) continue;
      if (found.every((f) => f.tagName === el.tagName && levelsBelow(f, root) === depth)) return selector;
    }
    return '';
  };
  const sketchLine = (el, number, depth) => {
    let line = '[' + number + '] ' + '  '.repeat(depth) + el.tagName.toLowerCase();
    for (const a of ['role', 'data-testid', 'dir', 'type']) if (el.hasAttribute(a)) line += '[' + a + '="' + el.getAttribute(a) + '"]';
    const label = el.getAttribute('aria-label');
    if (label) line += '[aria-label="' + label.slice(0, 44) + '"]';
    if (el.id && !generated(el.id)) line += '#' + el.id;
    if (el.tagName === 'A' && el.hasAttribute('href')) line += '[href="' + el.getAttribute('href').slice(0, 44) + '"]';
    if (el.tagName === 'IMG') line += '[src]';
    const words = ownWords(el);
    if (words) line += '  "' + words.slice(0, 90) + '"';
    return line;
  };
  const sketchOf = (root) => {
    const lines = [], handles = [], wide = [], paths = [];
    const walk = (el, depth) => {
      if (lines.length > SKETCH_LINES || depth > SKETCH_DEPTH) return;
      // A bare wrapper is drawn as its only child, at its own depth (a loop: chains of
      // wrappers can be thousands deep).
      while (!ownWords(el) && el.children.length === 1 && !interesting(el)) el = el.children[0];
      lines.push(sketchLine(el, lines.length, depth));
      if (el === root) { handles.push(''); wide.push(''); paths.push(''); }
      else { handles.push(handleFor(el, root)); wide.push(widerThan(el, root)); paths.push(pathWithin(el, root)); }
      for (const child of el.children) walk(child, depth + 1);
    };
    walk(root, 0);
    return { sketch: lines.join('\n'), handles, wide, paths };
  };
)JS";

}  // namespace

// The text is joined on the first call and kept for the life of the program, so the returned
// reference stays valid. Neither half calls `sketchOf`: the script defines it, and whoever runs
// the script has to call it with a root element. `handleFor` needs `readsAsAValue` by the time
// that call is made, so the middle piece cannot be left out.
const std::string& pageSketchScript() {
    // Between the halves, `readsAsAValue`: words that are the content of what is read (a
    // rating, an age, a price, a count), not a name, by the review's own shapes.
    static const std::string script = kSketch + review::valueShapesScript() + kSketchRest;
    return script;
}

}  // namespace velka::browser
