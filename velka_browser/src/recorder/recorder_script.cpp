// The recorder's page script. It watches the person in the capture phase, before the page's own
// handlers, and reports each meaningful action as one raw event through the binding. It never
// throws into the page: every handler swallows its own errors, and a failed send is lost.

#include "recorder/recorder_scripts.hpp"

namespace velka::browser {

namespace {

// The function opened here is closed at the end of `kBody`, so neither literal is a complete
// script alone. `__velkaDoc` is made once per document and differs after a navigation.
// `swallowUntil` is shared with the mouseup handlers in the body, which set it to suppress the
// click that follows a drag. It is zeroed on use, so one setting swallows at most one click: set
// to 1400, a click at 1005 is stopped and one at 1200 passes. Stopping propagation at the window
// also keeps the click from the recorder's own click handler on the document, so no step is sent.
const char* const kHead = R"JS((function () {
  if (window.__velkaRecorderInstalled === true) return;
  window.__velkaRecorderInstalled = true;
  window.__velkaDoc = Math.random().toString(36).slice(2) + '-' + Date.now();
  // The click swallower comes first so that it sees every click before anyone else.
  let swallowUntil = 0;
  window.addEventListener('click', (e) => {
    try {
      if (Date.now() >= swallowUntil) return;
      swallowUntil = 0;
      e.preventDefault();
      e.stopImmediatePropagation();
    } catch (x) {}
  }, true);
)JS";

// `send` fills in kind, time and frame address first and lets the event override them, which is
// how typing keeps the time of its last input, not of its flush. While `__velkaPaused` is true an
// event is dropped, not queued. `rawElement` overwrites `__velkaElement` and `__velkaStamp`, and
// `endBurst` and `flush` can both reach it through events of their own. A handler that needs them
// therefore calls them before building its own element; the other way round, the element and stamp
// left on the window would belong to the older action, and the events would go out in the wrong
// order.
const char* const kBody = R"JS(
  const SCROLL_QUIET_MS = 450, SCROLL_MIN_PX = 120, SCROLL_END_SLACK = 80, GESTURE_MS = 1500, SELECT_SETTLE_MS = 450;
  const KEYS = ['Enter', 'Tab', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];
  const guard = (handler) => function (e) { try { handler(e); } catch (x) {} };
  const paused = () => window.__velkaPaused === true;
  const send = (event) => {
    try {
      if (paused()) return;
      const out = Object.assign({ kind: event.kind, at: Date.now(), frameUrl: location.href }, event);
      if (typeof window.__velkaRecorded === 'function') window.__velkaRecorded(JSON.stringify(out));
    } catch (x) {}
  };

  // Naming what the person acted on.
  const attr = (el, name) => clean(el.getAttribute(name));
  const ownText = (el) => { const t = visibleText(el); return t.length >= 1 && t.length <= 80 ? t : ''; };
  const labelText = (el) => {
    try {
      if (el.labels && el.labels.length) return clean(el.labels[0].textContent);
      if (el.id) { const named = document.querySelector('label[for="' + quoted(el.id) + '"]'); if (named) return clean(named.textContent); }
      const around = el.closest('label');
      return around ? clean(around.textContent) : '';
    } catch (x) { return ''; }
  };
  const ariaName = (el) => {
    const label = attr(el, 'aria-label');
    if (label) return label;
    const ids = attr(el, 'aria-labelledby').split(' ').filter(Boolean);
    return clean(ids.map((id) => document.getElementById(id)).filter(Boolean).map((n) => clean(n.textContent)).join(' '));
  };
  const describe = (el) => ariaName(el) || ownText(el) || labelText(el) || attr(el, 'placeholder') || attr(el, 'title') || attr(el, 'alt') ||
    attr(el, 'name') || el.tagName.toLowerCase();
  const nameable = (el) => {
    let at = el;
    for (let i = 0; at && i < 4; i++, at = at.parentElement) {
      const name = describe(at);
      if (name !== at.tagName.toLowerCase()) return name.length <= 60 ? at : el;
    }
    return el;
  };
  const stableClasses = (el) => Array.from(el.classList).filter((c) => c && !generated(c)).slice(0, 4);
  const positionOf = (el) => {
    const parent = el.parentElement;
    if (!parent) return 0;
    const same = Array.from(parent.children).filter((c) => c.tagName === el.tagName);
    return same.length > 1 ? same.indexOf(el) + 1 : 0;
  };
  const cssPath = (el) => {
    const parts = [];
    for (let at = el; at && at.nodeType === 1 && parts.length < 6; at = at.parentElement) {
      if (at.id && !generated(at.id)) { parts.unshift('#' + cssEscape(at.id)); break; }
      let part = at.tagName.toLowerCase();
      for (const c of stableClasses(at)) part += '.' + cssEscape(c);
      const n = positionOf(at);
      if (n) part += ':nth-of-type(' + n + ')';
      parts.unshift(part);
    }
    return parts.length ? parts.join(' > ') : undefined;
  };
  const xpathOf = (el) => {
    const parts = [];
    for (let at = el; at && at.nodeType === 1; at = at.parentElement) {
      const parent = at.parentElement;
      if (!parent) { parts.unshift(at.tagName.toLowerCase()); break; }
      const same = Array.from(parent.children).filter((c) => c.tagName === at.tagName);
      parts.unshift(at.tagName.toLowerCase() + '[' + (same.indexOf(at) + 1) + ']');
    }
    return '/' + parts.join('/');
  };
  let stamp = 0;
  const some = (t) => (t ? t : undefined);
  const rawElement = (el) => {
    stamp += 1;
    window.__velkaElement = el;
    window.__velkaStamp = stamp;
    const testid = ['data-testid', 'data-test-id', 'data-test', 'data-qa'].map((a) => attr(el, a)).find(Boolean);
    const id = attr(el, 'id');
    return {
      tag: el.tagName.toLowerCase(), type: some(attr(el, 'type')), role: some(attr(el, 'role')), ariaLabel: some(ariaName(el)),
      id: id && !generated(id) ? id : undefined, name: some(attr(el, 'name')), testid: some(testid),
      placeholder: some(attr(el, 'placeholder')), title: some(attr(el, 'title')), alt: some(attr(el, 'alt')), href: some(attr(el, 'href')),
      text: some(ownText(el)), classes: stableClasses(el), cssPath: cssPath(el), xpath: xpathOf(el), label: describe(el), stamp,
    };
  };

  // Secret fields: what is typed there is never sent.
  const otpWords = /(^|[^a-z])(otp|2fa|mfa|pin|passcode|one[\s_-]?time|login[\s_-]?code|verification|security[\s_-]?code|auth[\s_-]?code|confirm(ation)?[\s_-]?code)([^a-z]|$)/i;
  const secretKind = (el) => {
    if (el.tagName !== 'INPUT') return '';
    const type = attr(el, 'type').toLowerCase();
    if (['password', 'current-password', 'new-password'].includes(type)) return 'password';
    if (attr(el, 'autocomplete').toLowerCase() === 'one-time-code') return 'otp';
    if (otpWords.test([attr(el, 'name'), el.id || '', ariaName(el), attr(el, 'placeholder'), labelText(el)].join(' '))) return 'otp';
    const most = Number(el.getAttribute('maxlength'));
    if ((attr(el, 'inputmode').toLowerCase() === 'numeric' || type === 'tel') && most >= 4 && most <= 8) return 'otp';
    return '';
  };
  const typeable = (node) => {
    for (let at = node && node.nodeType === 1 ? node : node && node.parentElement; at; at = at.parentElement)
      if (['INPUT', 'TEXTAREA', 'SELECT'].includes(at.tagName) || at.isContentEditable) return true;
    return false;
  };

  // Picture mode's state comes first: most handlers do nothing while it is on.
  let marking = false, overlay = null, box = null, chip = null, drag = null;
  const onOverlay = (node) => !!(overlay && node && overlay.contains(node));

  // Typing, one event per field.
  let pending = null;
  const flush = () => {
    if (!pending) return;
    const p = pending;
    pending = null;
    const value = p.kind ? '' : typeof p.el.value === 'string' ? p.el.value : visibleText(p.el);
    send({ kind: 'type', at: p.at, value, secret: p.kind === 'password' ? true : undefined,
      oneTimeCode: p.kind === 'otp' ? true : undefined, element: rawElement(p.el) });
  };
  document.addEventListener('input', guard((e) => {
    const el = e.target;
    if (marking || !(el instanceof Element) || el.tagName === 'SELECT') return;
    // Boxes, radios and files fire input too; they are reported as what they are, not as typing.
    if (el.tagName === 'INPUT' && ['checkbox', 'radio', 'file'].includes(attr(el, 'type').toLowerCase())) return;
    if (pending && pending.el !== el) flush();
    if (!pending) pending = { el, kind: secretKind(el) };
    pending.at = Date.now();
  }), true);
  document.addEventListener('blur', guard(() => flush()), true);

  // Scrolling, in bursts started by the person.
  let gesture = { at: 0, kind: '' }, clickedAt = 0, burst = null;
  const isWindow = (s) => s === window || s === document || s === document.documentElement || s === document.body;
  const topOf = (s) => (s === window ? window.scrollY || document.documentElement.scrollTop || 0 : s.scrollTop);
  const endBurst = () => {
    if (!burst) return;
    const b = burst;
    burst = null;
    clearTimeout(b.timer);
    const moved = Math.round(topOf(b.scroller) - b.top);
    if (Math.abs(moved) < SCROLL_MIN_PX) return;
    flush();
    const page = b.scroller === window;
    const root = document.documentElement;
    const top = topOf(b.scroller);
    const seen = page ? window.innerHeight : b.scroller.clientHeight;
    const total = page ? Math.max(root.scrollHeight, document.body ? document.body.scrollHeight : 0) : b.scroller.scrollHeight;
    send({ kind: 'scroll', scrollBy: moved, atEnd: top + seen >= total - SCROLL_END_SLACK, pageScroll: page,
      element: rawElement(page ? document.body : b.scroller) });
  };
  // The scroll event comes after the move (often even after the wheel event), so a burst
  // starts from where the previous scroll event left its scroller, not from where it is now;
  // a scroller never seen moving is at its top.
  let tops = new WeakMap();
  for (const kind of ['wheel', 'touchmove', 'mousedown'])
    document.addEventListener(kind, guard(() => { gesture = { at: Date.now(), kind }; }), { capture: true, passive: true });
  document.addEventListener('scroll', guard((e) => {
    const scroller = isWindow(e.target) ? window : e.target;
    const previous = tops.has(scroller) ? tops.get(scroller) : 0;
    tops.set(scroller, topOf(scroller));
    if (paused() || marking) return;
    const now = Date.now();
    if (now - gesture.at >= GESTURE_MS) return;
    // What the page scrolled after a recorded click is the page's own doing.
    if (gesture.kind === 'mousedown' && clickedAt >= gesture.at) return;
    if (burst && burst.scroller !== scroller) endBurst();
    if (!burst) burst = { scroller, top: previous };
    clearTimeout(burst.timer);
    burst.timer = setTimeout(guard(endBurst), SCROLL_QUIET_MS);
  }), true);

  // Clicks and their target.
  const actionRoles = ['button', 'link', 'menuitem', 'tab', 'option', 'menuitemradio', 'menuitemcheckbox', 'radio', 'checkbox', 'switch'];
  const actionTags = ['BUTTON', 'A', 'INPUT', 'LABEL', 'SUMMARY', 'SELECT', 'TEXTAREA'];
  const targetOf = (el) => {
    for (let at = el; at; at = at.parentElement)
      if (actionTags.includes(at.tagName) || actionRoles.includes(attr(at, 'role').toLowerCase())) return at;
    return el;
  };
  document.addEventListener('click', guard((e) => {
    if (marking || !(e.target instanceof Element)) return;
    clickedAt = Date.now();
    endBurst();
    const target = targetOf(e.target);
    if (target.tagName === 'INPUT') {
      const type = attr(target, 'type').toLowerCase();
      if (type === 'checkbox' || type === 'radio') { send({ kind: 'check', checked: !!target.checked, element: rawElement(target) }); return; }
      if (type === 'file') return;
    }
    flush();
    send({ kind: 'click', element: rawElement(nameable(target)) });
  }), true);

  // Uploads and selects.
  document.addEventListener('change', guard((e) => {
    const el = e.target;
    if (marking || !(el instanceof Element)) return;
    if (el.tagName === 'INPUT' && attr(el, 'type').toLowerCase() === 'file') {
      endBurst();
      send({ kind: 'upload', fileNames: Array.from(el.files || []).map((f) => f.name), element: rawElement(el) });
    } else if (el.tagName === 'SELECT') {
      endBurst();
      const element = rawElement(el);
      const option = el.selectedOptions && el.selectedOptions[0];
      element.label = clean(option && option.text) || describe(el);
      send({ kind: 'select', value: el.value, element });
    }
  }), true);

  // Picture mode: drag a rectangle around what to keep.
  const chipText = 'Keep a picture \u2014 drag around it \u00b7 Esc to stop';
  const markOn = () => {
    marking = true;
    overlay = document.createElement('div');
    overlay.setAttribute('data-velka-overlay', '');
    overlay.style.cssText = 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;';
    box = document.createElement('div');
    box.style.cssText = 'position:fixed;display:none;border:2px dashed #e5484d;background:rgba(229,72,77,0.08);pointer-events:none;';
    chip = document.createElement('div');
    chip.style.cssText = 'position:fixed;left:12px;bottom:12px;padding:6px 10px;border-radius:12px;background:#222;color:#fff;' +
      'font:13px sans-serif;pointer-events:none;';
    chip.textContent = chipText;
    overlay.appendChild(box);
    overlay.appendChild(chip);
    (document.body || document.documentElement).appendChild(overlay);
  };
  const markOff = () => {
    marking = false;
    drag = null;
    if (overlay) overlay.remove();
    overlay = box = chip = null;
  };
  const drawBox = (x, y) => {
    const left = Math.min(drag.x, x), top = Math.min(drag.y, y);
    box.style.display = 'block';
    box.style.left = left + 'px';
    box.style.top = top + 'px';
    box.style.width = Math.abs(x - drag.x) + 'px';
    box.style.height = Math.abs(y - drag.y) + 'px';
  };
  const stop = (e) => { e.preventDefault(); e.stopImmediatePropagation(); };
  const fitting = (x, y, width, height) => {
    let best = null, least = Infinity;
    let at = document.elementFromPoint(x + width / 2, y + height / 2);
    for (let n = 0; at && at !== document.documentElement && n < 8; n++, at = at.parentElement) {
      if (onOverlay(at)) continue;
      const r = at.getBoundingClientRect();
      const distance = Math.abs(r.left - x) + Math.abs(r.top - y) + Math.abs(r.right - (x + width)) + Math.abs(r.bottom - (y + height));
      if (distance < least) { least = distance; best = at; }
    }
    return best && least <= Math.max(48, (width + height) / 5) ? best : null;
  };
  window.addEventListener('mousedown', guard((e) => {
    if (!marking || onOverlay(e.target)) return;
    stop(e);
    drag = { x: e.clientX, y: e.clientY };
  }), true);
  window.addEventListener('mousemove', guard((e) => {
    if (!marking || !drag) return;
    stop(e);
    drawBox(e.clientX, e.clientY);
  }), true);
  window.addEventListener('mouseup', guard((e) => {
    if (!marking) return;
    stop(e);
    if (!drag) return;
    const x = Math.min(drag.x, e.clientX), y = Math.min(drag.y, e.clientY);
    const width = Math.abs(e.clientX - drag.x), height = Math.abs(e.clientY - drag.y);
    drag = null;
    if (width < 12 || height < 12) {
      box.style.display = 'none';
      chip.textContent = 'Too small \u00b7 drag around what to keep \u00b7 Esc to stop';
      return;
    }
    const fit = fitting(x, y, width, height);
    flush();
    send({ kind: 'shot', region: { x: Math.round(x), y: Math.round(y), width: Math.round(width), height: Math.round(height) },
      fits: !!fit, element: rawElement(fit || document.body) });
    swallowUntil = Date.now() + 500;
    markOff();
  }), true);

  // Keys: picture mode's own first, then the keys that are steps.
  window.addEventListener('keydown', guard((e) => {
    if (!paused()) {
      if (e.altKey && !e.ctrlKey && !e.metaKey && String(e.key).toLowerCase() === 's') { stop(e); if (marking) markOff(); else markOn(); return; }
      if (marking && e.key === 'Escape') { stop(e); markOff(); return; }
    }
    gesture = { at: Date.now(), kind: 'keydown' };
    if (marking || !KEYS.includes(e.key)) return;
    endBurst();
    if (e.key === 'Enter' || e.key === 'Tab') flush();
    send({ kind: 'press', key: e.key, element: rawElement(e.target instanceof Element ? e.target : document.body) });
  }), true);

  // Readings: highlighted words, once the selection has settled.
  let selectTimer = null, lastRead = '';
  const selectionInField = (selection) => {
    const active = document.activeElement;
    if (active && (active.tagName === 'INPUT' || active.tagName === 'TEXTAREA') && active.selectionStart !== active.selectionEnd) return true;
    return typeable(selection.anchorNode) || (selection.rangeCount > 0 && typeable(selection.getRangeAt(0).commonAncestorContainer));
  };
  const flash = (el) => {
    const r = el.getBoundingClientRect();
    const mark = document.createElement('div');
    mark.setAttribute('data-velka-overlay', '');
    mark.style.cssText = 'position:fixed;z-index:2147483647;pointer-events:none;outline:3px solid #30a46c;border-radius:4px;' +
      'transition:opacity 600ms;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px;';
    (document.body || document.documentElement).appendChild(mark);
    setTimeout(() => { mark.style.opacity = '0'; }, 500);
    setTimeout(() => mark.remove(), 1100);
  };
  const readSelection = () => {
    if (marking || paused()) return;
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    const text = clean(selection.toString());
    if (text.length < 3 || selectionInField(selection)) return;
    const common = selection.getRangeAt(0).commonAncestorContainer;
    let at = common.nodeType === 1 ? common : common.parentElement;
    let holder = null;
    for (let n = 0; at && n < 4; n++, at = at.parentElement) if (visibleText(at).includes(text)) { holder = at; break; }
    if (!holder) holder = at;
    if (!holder || holder.closest('[data-velka-overlay]')) return;
    const key = text + '@' + xpathOf(holder);
    if (key === lastRead) return;
    lastRead = key;
    endBurst();
    flush();
    const event = { kind: 'read', sample: text, element: rawElement(holder) };
    if (holder.children.length >= 2) {
      const s = sketchOf(holder);
      Object.assign(event, { shape: s.sketch, handles: s.handles, wide: s.wide, paths: s.paths });
    }
    send(event);
    flash(holder);
  };
  document.addEventListener('selectionchange', guard(() => {
    clearTimeout(selectTimer);
    selectTimer = setTimeout(guard(readSelection), SELECT_SETTLE_MS);
  }), true);
  // The click that ends a selecting drag is not a step. Only a press that changed the
  // selection was such a drag: words left selected from before must not swallow a real click.
  const selectionNow = () => {
    const selection = document.getSelection();
    return selection ? [selection.toString(), selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset] : [];
  };
  let selectionAtPress = [];
  document.addEventListener('mousedown', guard(() => { selectionAtPress = selectionNow(); }), true);
  document.addEventListener('mouseup', guard(() => {
    if (marking) return;
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || typeable(selection.anchorNode)) return;
    const now = selectionNow();
    if (now.length === selectionAtPress.length && now.every((part, i) => part === selectionAtPress[i])) return;
    if (clean(selection.toString()).length >= 3) swallowUntil = Date.now() + 400;
  }), true);

  for (const kind of ['pagehide', 'beforeunload']) window.addEventListener(kind, guard(() => { endBurst(); flush(); }), true);
  window.__velkaSketch = sketchOf;
})();)JS";

}  // namespace

// Joins the pieces in the order they depend on each other: the head opens the function and holds
// the run-once guard, the naming helpers come before the sketch functions that use them, and the
// body closes and calls the function. The body relies on names such as `clean`, `generated`,
// `cssEscape` and `sketchOf` from the middle pieces, so renaming one there breaks the handlers
// here. Much of that would go unnoticed, because `guard` swallows the resulting errors and the
// steps simply stop coming.
const std::string& recorderPageScript() {
    // Built at the first call, which C++ makes safe when threads race for it, and kept until the
    // program ends, so the returned reference stays valid. The text ends in a complete statement,
    // which lets `runRecorderScript` append "; true" to a copy and have the evaluation yield a
    // plain value.
    static const std::string script = std::string(kHead) + pageNamingScript() + pageSketchScript() + kBody;
    return script;
}

}  // namespace velka::browser
