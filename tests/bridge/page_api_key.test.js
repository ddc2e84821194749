'use strict';
// The page API (framework/js/page_api.js) keeps the run's IPC key out of reach of the page's
// own scripts, which may have replaced anything they can reach before they call it: were the key
// readable, a frame of another origin that got it from an earlier top page could pass as the top
// frame. The script runs in a fresh vm context that stands in for a page, with a message
// handler and a fetch that read their input the way WebKit does.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const SCRIPT = path.join(__dirname, '..', '..', 'framework', 'js', 'page_api.js');
const KEY = '0123456789abcdef0123456789abcdef';
// The members of fetch's RequestInit, each of which the browser reads from the options object.
const REQUEST_INIT = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode',
  'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];

function makePage() {
  const context = vm.createContext({ btoa });
  const sent = [];
  vm.runInContext(`
    var window = this;
    // TextEncoder of this realm, so that the page can replace its method as on the web.
    this.TextEncoder = function TextEncoder() {};
    TextEncoder.prototype.encode = function (text) {
      var bytes = unescape(encodeURIComponent(text));
      var out = new Uint8Array(bytes.length);
      for (var i = 0; i < bytes.length; i++) out[i] = bytes.charCodeAt(i);
      return out;
    };`, context);
  context.webkit = {
    messageHandlers: {
      webshell: { postMessage: (text) => { sent.push({ via: 'message', text: String(text) }); return Promise.resolve('1null'); } },
    },
  };
  context.fetch = (url, init) => {
    const read = {};
    for (const member of REQUEST_INIT) read[member] = init[member];
    if (read.headers) for (const name of Object.keys(read.headers)) void read.headers[name];
    const body = read.body;
    sent.push({ via: 'fetch', url, text: typeof body === 'string' ? body : Buffer.from(body).toString('latin1') });
    return Promise.resolve({ text: () => Promise.resolve('1null') });
  };
  vm.runInContext(fs.readFileSync(SCRIPT, 'utf8').replace('__WEBSHELL_IPC_KEY__', KEY), context);
  return { context, sent };
}

// The page's own scripts, after the API: every trap notes what it can see.
const TRAPS = `
  var seen = [];
  function look(where, value) {
    var text;
    try {
      if (value && typeof value === 'object' && !(value instanceof Uint8Array)) text = JSON.stringify(value);
      else if (value instanceof Uint8Array) text = String.fromCharCode.apply(null, value.subarray(0, 4096));
      else text = String(value);
    } catch (e) { text = ''; }
    if (text.indexOf(${JSON.stringify(KEY)}) >= 0) seen.push(where);
  }
  ['a', 'b', 'k', 'c', 'r'].forEach(function (name) {
    Object.defineProperty(Object.prototype, name, { configurable: true, set: function (v) {
      look('setter ' + name, this);
      Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true });
    } });
  });
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true, value: function () {
    look('toJSON', this); return this;
  } });
  ${JSON.stringify(REQUEST_INIT)}.forEach(function (name) {
    if (name === 'body' || name === 'headers' || name === 'method') return;
    Object.defineProperty(Object.prototype, name, { configurable: true, get: function () { look('getter ' + name, this.body); } });
  });
  var kept = [];
  var encode = TextEncoder.prototype.encode, set = Uint8Array.prototype.set;
  var push = Array.prototype.push, unshift = Array.prototype.unshift;
  TextEncoder.prototype.encode = function (text) { look('TextEncoder.encode', text); return encode.call(this, text); };
  Uint8Array.prototype.set = function (source, offset) { look('Uint8Array.set', source); return set.call(this, source, offset); };
  Array.prototype.push = function () { kept[kept.length] = this; return push.apply(this, arguments); };
  Array.prototype.unshift = function () { kept[kept.length] = this; return unshift.apply(this, arguments); };
  var invoke = window.__WEBSHELL__.core.invoke;
  Promise.all([
    invoke('small', { n: 1 }),
    invoke('bytes', new Uint8Array([1, 2, 3])),
    invoke('large', { pad: 'x'.repeat(70000) }),
    invoke('long text', { text: 'y'.repeat(40000), n: 2 }),
  ]).then(function () {
    // Arrays the API pushed into, read once the call is made.
    kept.forEach(function (array) { for (var i = 0; i < array.length; i++) look('kept array', array[i]); });
    done(seen);
  }, function (e) { done(['failed: ' + e]); });
`;

test('no page script sees the key, and every call still carries it', async () => {
  const { context, sent } = makePage();
  const seen = await new Promise((resolve) => {
    context.done = resolve;
    vm.runInContext(TRAPS, context);
  });
  assert.deepEqual([...new Set(seen)], []);
  assert.deepEqual(sent.map((s) => s.via), ['message', 'message', 'fetch', 'fetch']);
  for (const s of sent) assert.ok(s.text.includes(`"k":"${KEY}"`), `${s.via}: ${s.text.slice(0, 80)}`);
});
