'use strict';
// A stubbed page for the bridge script: the configured parts (the exact text the shell embeds)
// run in a fresh vm context whose global object is a fake `window`.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const BRIDGE_DIR = process.env.QUARN_BRIDGE_DIR;
if (!BRIDGE_DIR) {
  throw new Error('QUARN_BRIDGE_DIR must name the configured bridge parts (<build>/bridge/configured)');
}
const DOMAIN = process.env.QUARN_PLATFORM_DOMAIN || 'quarn.example';
const PARTS = ['prelude.js', 'desktop_bridge.js', 'launcher_guard.js', 'install_bridge.js'];
const BRIDGE_TEXT = PARTS.map((part) => fs.readFileSync(path.join(BRIDGE_DIR, part), 'utf8')).join('');

const APP_ORIGIN = `https://app.${DOMAIN}`;
const PANEL_URL = `${APP_ORIGIN}/app/velmo?standalone=1&sv=1.2.0.11`;
const KORVEL_URL = `${APP_ORIGIN}/app/korvel-desktop`;

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => { resolve = ok; reject = fail; });
  return { promise, resolve, reject };
}

// Lets every pending promise chain of the page run to its end.
async function settle() {
  for (let i = 0; i < 50; i++) await new Promise((done) => setImmediate(done));
}

function sessionStore(map) {
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => { map.set(key, String(value)); },
    removeItem: (key) => { map.delete(key); },
  };
}

// A frame or other window that only records what is posted to it.
function otherWindow() {
  const posted = [];
  return { posted, postMessage: (data, targetOrigin) => posted.push({ data: structuredClone(data), targetOrigin }) };
}

// options:
//   href, referrer, top (another window object makes this page a frame), panelUrl (null: none)
//   storage: a Map kept across page loads, or 'throws'
//   shell: 'core' (default), 'internals', 'none', 'empty' (global API object without invoke)
//   answers: { command: value | (args) => value or promise }; a thrown value is a rejection
//   serve: (url, init) => response description { status, headers, pieces, noBody, tick } or a promise
//   noAbort: the page has no AbortController
//   now: the clock's start (milliseconds)
//   prepare: (win) => void, to spoil the stubbed page before the script runs
function makePage(options = {}) {
  const href = options.href ?? PANEL_URL;
  const url = new URL(href);
  const clock = { t: options.now ?? 1_700_000_000_000 };
  const page = {
    clock, posted: [], replaced: [], calls: [], fetches: [], log: [], listeners: [],
    storage: options.storage instanceof Map ? options.storage : new Map(),
  };
  const win = {};
  win.window = win;
  win.self = win;
  win.top = options.top ?? win;
  win.parent = win.top;
  win.location = {
    href, origin: url.origin, pathname: url.pathname, search: url.search,
    replace: (to) => { page.replaced.push(String(to)); },
  };
  win.document = { referrer: options.referrer ?? '' };
  if (options.storage === 'throws') {
    Object.defineProperty(win, 'sessionStorage', { get() { throw new Error('SecurityError: storage is off'); } });
  } else {
    win.sessionStorage = sessionStore(page.storage);
  }
  win.postMessage = (data, targetOrigin) => { page.posted.push({ data: structuredClone(data), targetOrigin }); };
  win.addEventListener = (type, listener) => { if (type === 'message') page.listeners.push(listener); };
  win.URL = URL;
  win.btoa = btoa;
  win.setTimeout = setTimeout;
  win.clearTimeout = clearTimeout;
  win.console = console;
  win.performance = { now: () => clock.t };
  win.Date = class extends Date { static now() { return clock.t; } };
  if (!options.noAbort) win.AbortController = AbortController;

  const answers = options.answers ?? {};
  const invoke = (cmd, args) => {
    page.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    page.log.push(`call ${cmd}`);
    const answer = answers[cmd];
    return Promise.resolve()
      .then(() => (typeof answer === 'function' ? answer(args) : answer === undefined ? null : answer))
      .finally(() => page.log.push(`answer ${cmd}`));
  };
  const shell = options.shell ?? 'core';
  if (shell === 'core') win.__WEBSHELL__ = { core: { invoke } };
  if (shell === 'internals') win.__WEBSHELL_INTERNALS__ = { invoke };
  if (shell === 'empty') win.__WEBSHELL__ = {};

  win.fetch = (to, init) => {
    page.fetches.push({ url: String(to), init });
    const serve = options.serve ?? (() => ({ status: 404 }));
    return Promise.resolve(serve(String(to), init)).then((served) => response(page, served, init && init.signal));
  };

  page.win = win;
  page.run = () => {
    let prefix = '';
    if (options.panelUrl !== null) prefix += `window.__QN_PANEL_URL=${JSON.stringify(options.panelUrl ?? PANEL_URL)};\n`;
    prefix += 'window.__QN_BOOT_LANG="fa";\n';
    vm.runInContext(prefix + BRIDGE_TEXT, win, { filename: 'bridge_script.js' });
  };
  // A window message as the page's own scripts (or `source`) would post it.
  page.dispatch = (data, { origin = url.origin, source = page.self } = {}) => {
    for (const listener of page.listeners) listener({ data: structuredClone(data), origin, source });
  };
  if (options.prepare) options.prepare(win);
  vm.createContext(win);
  // Inside the context `window` is the context's global proxy, not `win` itself: messages the page
  // posts to itself carry that object as their source.
  page.self = vm.runInContext('globalThis', win);
  page.run();
  return page;
}

function abortError() {
  return new DOMException('The operation was aborted.', 'AbortError');
}

// pieces: Uint8Arrays, or promises of one (a piece that has not arrived yet).
// tick: milliseconds the clock advances with each piece read.
function response(page, served, signal) {
  const headers = new Map(Object.entries(served.headers ?? {}).map(([k, v]) => [k.toLowerCase(), String(v)]));
  const pieces = served.pieces ?? [];
  let next = 0;
  const reader = {
    read() {
      page.log.push('read');
      if (signal && signal.aborted) return Promise.reject(abortError());
      if (next >= pieces.length) return Promise.resolve({ done: true, value: undefined });
      const piece = Promise.resolve(pieces[next++]).then((value) => {
        page.clock.t += served.tick ?? 0;
        return { done: false, value };
      });
      if (!signal) return piece;
      return new Promise((resolve, reject) => {
        const onAbort = () => reject(abortError());
        signal.addEventListener('abort', onAbort, { once: true });
        piece.then((step) => { signal.removeEventListener('abort', onAbort); resolve(step); }, reject);
      });
    },
  };
  const status = served.status ?? 200;
  return {
    status,
    ok: status >= 200 && status <= 299,
    headers: { get: (name) => (headers.has(name.toLowerCase()) ? headers.get(name.toLowerCase()) : null) },
    body: served.noBody ? null : { getReader: () => reader },
  };
}

// Bytes 0..255 over and over, or pseudo-random ones (fixed seed) when `seed` is given.
function bytes(length, seed) {
  const out = new Uint8Array(length);
  let x = seed ?? 0;
  for (let i = 0; i < length; i++) {
    if (seed === undefined) out[i] = i & 0xff;
    else { x = (x * 1103515245 + 12345) >>> 0; out[i] = x >>> 24; }
  }
  return out;
}

function split(body, pieceSize) {
  const pieces = [];
  for (let i = 0; i < body.length; i += pieceSize) pieces.push(body.subarray(i, i + pieceSize));
  return pieces;
}

module.exports = {
  DOMAIN, APP_ORIGIN, PANEL_URL, KORVEL_URL, makePage, otherWindow, settle, deferred, bytes, split,
};
