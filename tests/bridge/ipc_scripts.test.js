'use strict';
// The page API (framework/js/page_api.js, the page's world) and the transport script
// (framework/js/ipc_world.js, the layer's own world) meet only through call and reply events on
// the document. Each runs here in a vm context of its own around one shared document; the
// transport's message handler and fetch record what would reach native code. That the two
// worlds are apart in WebKit is shown by the end-to-end tests; these show what crosses.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const JS = path.join(__dirname, '..', '..', 'framework', 'js');
const KEY = '0123456789abcdef0123456789abcdef';
const MAX = 200000;
const TOO_LARGE = 'IPC message refused: larger than the bound';
const APP = 'https://app.example/app/x?y=1';

function makePage({ href = APP, transport = true, reply = () => '1null', fetchFails = false } = {}) {
  const document = new EventTarget();
  const sent = [];
  const page = vm.createContext({ document, CustomEvent, EventTarget, btoa });
  page.window = page;
  vm.runInContext(fs.readFileSync(path.join(JS, 'page_api.js'), 'utf8'), page);
  if (transport) {
    const world = vm.createContext({
      document, CustomEvent, location: { href },
      fetch: (url, init) => {
        sent.push({ via: 'fetch', url, text: init.body });
        if (fetchFails) return Promise.reject(new TypeError('Load failed'));
        return Promise.resolve({ text: () => Promise.resolve(reply(init.body)) });
      },
    });
    world.window = { webkit: { messageHandlers: { webshell: {
      postMessage: (text) => { sent.push({ via: 'message', text }); return Promise.resolve(reply(text)); },
    } } } };
    const source = fs.readFileSync(path.join(JS, 'ipc_world.js'), 'utf8')
      .replace('__WEBSHELL_IPC_KEY__', KEY)
      .replace('__WEBSHELL_MAX_MESSAGE__', String(MAX))
      .replace('__WEBSHELL_TOO_LARGE__', TOO_LARGE)
      .replace('__WEBSHELL_BODY_PAGES__', JSON.stringify(['^https://([^/?#@]*@)?app\\.example/']));
    vm.runInContext(source, world);
  }
  const invoke = (cmd, args) => vm.runInContext('window.__WEBSHELL__.core.invoke', page)(cmd, args);
  return { page, sent, invoke };
}

// The three parts of what reached native code: key, address, the page's call.
function parts(text) {
  const first = text.indexOf('\n');
  const second = text.indexOf('\n', first + 1);
  return { key: text.slice(0, first), address: text.slice(first + 1, second), call: text.slice(second + 1) };
}

test('a small call goes as a script message with the key and the document address first', async () => {
  const { sent, invoke } = makePage({ reply: () => '1{"x":[1]}' });
  // The value is of the page's realm: compared as JSON.
  assert.equal(JSON.stringify(await invoke('small', { n: 1 })), '{"x":[1]}');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].via, 'message');
  assert.deepEqual(parts(sent[0].text), { key: KEY, address: APP, call: '{"c":"small","a":{"n":1}}' });
});

test('answers: "1" and JSON resolves, "0" and a text rejects with the text, nothing is no answer', async () => {
  for (const [reply, outcome] of [['1null', { ok: null }], ['1"text"', { ok: 'text' }], ['0refused', { error: 'refused' }],
    ['', { error: 'IPC reply missing' }]]) {
    const { invoke } = makePage({ reply: () => reply });
    const got = await invoke('c', {}).then((v) => ({ ok: v }), (e) => ({ error: e }));
    assert.deepEqual(got, outcome, reply);
  }
});

test('bytes travel as base64', async () => {
  const { sent, invoke, page } = makePage();
  await invoke('bytes', vm.runInContext('new Uint8Array([0, 1, 255])', page));
  assert.equal(parts(sent[0].text).call, '{"c":"bytes","b":"AAH/"}');
});

test('a long text goes raw after the header, counted in code units, as a request body', async () => {
  const { sent, invoke } = makePage();
  const text = 'é'.repeat(20000) + '😀'.repeat(10000);  // 40000 code units
  await invoke('long', { text, n: 2 });
  assert.equal(sent.length, 1);
  assert.equal(sent[0].via, 'fetch');
  assert.equal(sent[0].url, 'webshell://ipc/');
  const { key, address, call } = parts(sent[0].text);
  assert.equal(key, KEY);
  assert.equal(address, APP);
  const cut = call.indexOf('\n');
  assert.deepEqual(JSON.parse(call.slice(0, cut)), { c: 'long', a: { text: null, n: 2 }, r: [['text', 40000]] });
  assert.equal(call.slice(cut + 1), text);
});

test('lone surrogates of a long text become U+FFFD, so texts sent one after another keep their lengths', async () => {
  const { sent, invoke } = makePage();
  const first = 'a'.repeat(33000) + '\ud83d';
  const second = '\ude00' + 'b'.repeat(33000);
  await invoke('two', { first, second });
  const { call } = parts(sent[0].text);
  const cut = call.indexOf('\n');
  assert.deepEqual(JSON.parse(call.slice(0, cut)).r, [['first', 33001], ['second', 33001]]);
  assert.equal(call.slice(cut + 1), 'a'.repeat(33000) + '\ufffd\ufffd' + 'b'.repeat(33000));
});

test('a large call without long texts goes as a request body on a page that may send one', async () => {
  const large = { pad: 'x'.repeat(20000), more: 'y'.repeat(20000), last: 'z'.repeat(30000) };
  for (const [href, via] of [[APP, 'fetch'], ['https://user@app.example/p', 'fetch'], ['https://other.example/', 'message'],
    ['https://app.example.other/', 'message'], ['https://app.example:8443/', 'message']]) {
    const { sent, invoke } = makePage({ href });
    await invoke('large', large);
    assert.equal(sent[0].via, via, href);
    assert.deepEqual(parts(sent[0].text), { key: KEY, address: href, call: JSON.stringify({ c: 'large', a: large }) });
  }
});

test('a call above the bound is refused before anything is sent', async () => {
  const { sent, invoke } = makePage();
  await assert.rejects(invoke('big', { text: 'x'.repeat(MAX + 1) }), (e) => e === TOO_LARGE);
  assert.deepEqual(sent, []);
});

test('a failed request answers the failure; a page without the transport gets an answer too', async () => {
  const failing = makePage({ fetchFails: true });
  await assert.rejects(failing.invoke('long', { text: 'x'.repeat(40000) }), (e) => e === 'Load failed');
  const alone = makePage({ transport: false });
  await assert.rejects(alone.invoke('c', {}), (e) => e === 'IPC unavailable');
});

test('replies reach only the call they answer, in any order', async () => {
  let held = [];
  const document = new EventTarget();
  const page = vm.createContext({ document, CustomEvent, EventTarget, btoa });
  page.window = page;
  vm.runInContext(fs.readFileSync(path.join(JS, 'page_api.js'), 'utf8'), page);
  document.addEventListener('webshell:call', (e) => {
    e.preventDefault();
    held.push(e.detail.slice(0, e.detail.indexOf(' ')));
  });
  const invoke = vm.runInContext('window.__WEBSHELL__.core.invoke', page);
  const first = invoke('a', {});
  const second = invoke('b', {});
  const [one, two] = held;
  document.dispatchEvent(new CustomEvent('webshell:reply', { detail: two + '\n1"second"' }));
  document.dispatchEvent(new CustomEvent('webshell:reply', { detail: '999\n1"stray"' }));
  document.dispatchEvent(new CustomEvent('webshell:reply', { detail: one + '\n1"first"' }));
  assert.deepEqual(await Promise.all([first, second]), ['first', 'second']);
});
