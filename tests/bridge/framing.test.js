'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { APP_ORIGIN, KORVEL_URL, PANEL_URL, makePage, settle } = require('./harness');

test('the whole script leaves only its own globals behind', () => {
  const page = makePage({ href: KORVEL_URL });
  const before = new Set(['window', 'self', 'top', 'parent', 'location', 'document', 'sessionStorage', 'postMessage',
    'addEventListener', 'URL', 'btoa', 'setTimeout', 'clearTimeout', 'console', 'performance', 'Date',
    'AbortController', '__WEBSHELL__', 'fetch', '__QN_PANEL_URL', '__QN_BOOT_LANG']);
  const added = Object.keys(page.win).filter((name) => !before.has(name)).sort();
  assert.deepEqual(added, ['__QN_SCOPE_GUARD__', '__QUARN_DESKTOP_BRIDGE_INSTALLED__', '__QUARN_DESKTOP__', '__qnScopeTarget']);
  assert.equal(page.win.__QUARN_DESKTOP__, true);
  assert.equal(page.win.__QUARN_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.win.__QN_SCOPE_GUARD__, true);
  assert.equal(page.listeners.length, 2); // speech bridge and install bridge
});

test('injected twice, each part installs once', async () => {
  const page = makePage({ href: `${APP_ORIGIN}/`, answers: { tts_available: true } });
  page.run();
  assert.equal(page.listeners.length, 1);
  assert.deepEqual(page.replaced, [PANEL_URL]);
  page.dispatch({ type: 'quarn.tts.ping' });
  await settle();
  assert.equal(page.posted.length, 1);
});

test('a part that fails on a hostile page neither throws nor stops the parts after it', () => {
  const sabotage = [
    ['addEventListener throws', (win) => { win.addEventListener = () => { throw new Error('no events'); }; }],
    ['the global API object throws on access', (win) => {
      Object.defineProperty(win, '__WEBSHELL__', { get() { throw new Error('gone'); }, configurable: true });
    }],
    ['URL is missing', (win) => { delete win.URL; }],
    ['location.replace throws', (win) => { win.location.replace = () => { throw new Error('blocked'); }; }],
    ['document.referrer throws', (win) => {
      Object.defineProperty(win.document, 'referrer', { get() { throw new Error('gone'); } });
    }],
  ];
  for (const [label, spoil] of sabotage) {
    for (const href of [`${APP_ORIGIN}/`, KORVEL_URL]) {
      let page;
      assert.doesNotThrow(() => { page = makePage({ href, prepare: spoil }); }, `${label} on ${href}`);
      assert.equal(typeof page.win.__qnScopeTarget, 'function', label);
    }
  }

  // The speech bridge cannot listen, and the launcher guard after it still does its work.
  const page = makePage({ href: `${APP_ORIGIN}/`, prepare: sabotage[0][1] });
  assert.deepEqual(page.replaced, [PANEL_URL]);
});
