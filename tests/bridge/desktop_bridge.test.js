'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { APP_ORIGIN, DOMAIN, makePage, otherWindow, settle, deferred } = require('./harness');

const PONG = { type: 'quarn.tts.pong' };
const speaking = { tts_available: true };
const callsOf = (page, cmd) => page.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('trusted origins', () => {
  const cases = [
    [APP_ORIGIN, true],
    [`https://cdn.eu.${DOMAIN}`, true],
    [`https://${DOMAIN}`, true],
    [`https://${DOMAIN}:8443`, true],
    ['http://localhost:5173', true],
    ['http://127.0.0.1:8080', true],
    ['https://other.test', false],
    ['null', false],
    [`https://evil${DOMAIN}`, false],
    [`https://${DOMAIN}.other.test`, false],
    ['http://127.0.0.2', false],
    ['', false],
  ];
  for (const [origin, trusted] of cases) {
    test(`${origin || '(empty)'} ${trusted ? 'gets' : 'does not get'} a pong`, async () => {
      const page = makePage({ answers: speaking });
      const frame = otherWindow();
      page.dispatch({ type: 'quarn.tts.ping' }, { origin, source: frame });
      await settle();
      assert.deepEqual(frame.posted, trusted ? [{ data: PONG, targetOrigin: origin }] : []);
      assert.deepEqual(page.posted, []);
    });
  }

  test('a page whose own origin is opaque trusts "null" and answers to "*"', async () => {
    const page = makePage({ href: 'about:blank', answers: speaking });
    page.dispatch({ type: 'quarn.tts.ping' }, { origin: 'null', source: null });
    await settle();
    assert.deepEqual(page.posted, [{ data: PONG, targetOrigin: '*' }]);
  });
});

describe('probe and ping', () => {
  test('answers only after tts_available answered true, and probes once per page', async () => {
    const available = deferred();
    const page = makePage({ answers: { tts_available: () => available.promise } });
    page.dispatch({ type: 'quarn.tts.ping' }, { source: null });
    page.dispatch({ type: 'quarn.tts.ping' }, { source: null }); // while the probe runs: not yet known
    await settle();
    assert.deepEqual(page.posted, []);
    available.resolve(true);
    await settle();
    assert.deepEqual(page.posted, [{ data: PONG, targetOrigin: APP_ORIGIN }]);
    page.dispatch({ type: 'quarn.tts.ping' }, { source: null });
    await settle();
    assert.equal(page.posted.length, 2);
    assert.deepEqual(page.calls, [{ cmd: 'tts_available', args: {} }]);
  });

  const silent = [
    ['speech is missing', { answers: { tts_available: false } }],
    ['the probe is rejected', { answers: { tts_available: () => { throw 'no tts backend'; } } }],
    ['there is no shell', { shell: 'none' }],
    ['the global API object has no invoke', { shell: 'empty' }],
  ];
  for (const [label, options] of silent) {
    test(`no pong and no speech when ${label}`, async () => {
      const page = makePage(options);
      page.dispatch({ type: 'quarn.tts.ping' });
      page.dispatch({ type: 'quarn.tts.speak', text: 'salam' });
      await settle();
      page.dispatch({ type: 'quarn.tts.stop' });
      await settle();
      assert.deepEqual(page.posted, []);
      assert.deepEqual(page.calls.filter((c) => c.cmd !== 'tts_available'), []);
    });
  }

  test('an invoke function that throws counts as no speech', async () => {
    const page = makePage();
    page.win.__WEBSHELL__.core.invoke = () => { throw new Error('IPC down'); };
    page.dispatch({ type: 'quarn.tts.ping' });
    await settle();
    assert.deepEqual(page.posted, []);
  });
});

describe('speak', () => {
  const long = ` ${'b'.repeat(398)} ${'c'.repeat(101)}`; // 500 code units; the cut lands on a blank
  const cases = [
    [{ text: 'salam' }, { text: 'salam', lang: 'fa-IR', rate: 1 }],
    [{ text: long }, { text: 'b'.repeat(398), lang: 'fa-IR', rate: 1 }],
    [{ text: '  hi  ', lang: 'en-US', rate: 0.5 }, { text: 'hi', lang: 'en-US', rate: 0.5 }],
    [{ text: 'hi', lang: '' }, { text: 'hi', lang: '', rate: 1 }],
    [{ text: 'hi', lang: 5 }, { text: 'hi', lang: 'fa-IR', rate: 1 }],
    [{ text: 'hi', rate: 2 }, { text: 'hi', lang: 'fa-IR', rate: 2 }],
    [{ text: 'hi', rate: 2.5 }, { text: 'hi', lang: 'fa-IR', rate: 1 }],
    [{ text: 'hi', rate: 0 }, { text: 'hi', lang: 'fa-IR', rate: 1 }],
    [{ text: 'hi', rate: -1 }, { text: 'hi', lang: 'fa-IR', rate: 1 }],
    [{ text: 'hi', rate: '1.5' }, { text: 'hi', lang: 'fa-IR', rate: 1 }],
    [{ text: '   ' }, null],
    [{ text: `${' '.repeat(400)}late` }, null],
    [{ text: 42 }, null],
    [{}, null],
  ];
  for (const [fields, expected] of cases) {
    test(JSON.stringify(fields).slice(0, 60), async () => {
      const page = makePage({ answers: speaking });
      page.dispatch({ type: 'quarn.tts.speak', ...fields });
      await settle();
      assert.deepEqual(callsOf(page, 'tts_speak'), expected ? [expected] : []);
      // Nothing to say: not even the probe runs.
      if (!expected) assert.deepEqual(page.calls, []);
      assert.deepEqual(page.posted, []);
    });
  }

  test('an untrusted origin is not spoken for', async () => {
    const page = makePage({ answers: speaking });
    page.dispatch({ type: 'quarn.tts.speak', text: 'hi' }, { origin: 'https://other.test' });
    await settle();
    assert.deepEqual(page.calls, []);
  });

  test('a rejected tts_speak stays inside the bridge', async () => {
    const page = makePage({ answers: { ...speaking, tts_speak: () => { throw 'no tts backend'; } } });
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    page.dispatch({ type: 'quarn.tts.speak', text: 'hi' });
    await settle();
    process.off('unhandledRejection', onUnhandled);
    assert.equal(callsOf(page, 'tts_speak').length, 1);
    assert.deepEqual(unhandled, []);
  });
});

describe('stop', () => {
  test('before any probe it sends nothing and does not probe', async () => {
    const page = makePage({ answers: speaking });
    page.dispatch({ type: 'quarn.tts.stop' });
    await settle();
    assert.deepEqual(page.calls, []);
  });

  test('while the probe is still running it sends nothing', async () => {
    const available = deferred();
    const page = makePage({ answers: { tts_available: () => available.promise } });
    page.dispatch({ type: 'quarn.tts.ping' });
    page.dispatch({ type: 'quarn.tts.stop' });
    available.resolve(true);
    await settle();
    assert.deepEqual(callsOf(page, 'tts_stop'), []);
  });

  test('once speech is known to be there it calls tts_stop', async () => {
    const page = makePage({ answers: speaking });
    page.dispatch({ type: 'quarn.tts.ping' });
    await settle();
    page.dispatch({ type: 'quarn.tts.stop' });
    await settle();
    assert.deepEqual(callsOf(page, 'tts_stop'), [{}]);
  });
});

test('messages that are not speech messages are ignored', async () => {
  const page = makePage({ answers: speaking });
  for (const data of ['quarn.tts.ping', null, { type: 'quarn.ttsping' }, { type: 'quarn.tts.unknown' },
    { type: ['quarn.tts.ping'] }, { kind: 'quarn.tts.ping' }]) {
    page.dispatch(data);
  }
  await settle();
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.posted, []);
});
