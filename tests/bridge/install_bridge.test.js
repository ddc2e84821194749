'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const {
  APP_ORIGIN, DOMAIN, KORVEL_URL, makePage, otherWindow, settle, deferred, bytes, split,
} = require('./harness');

const MiB2 = 2 * 1024 * 1024;
const CDN = `https://cdn.${DOMAIN}`;
const HELLO = { quarnKorvelReply: 1, op: 'hello', ok: true };
const INSTALLED_ANSWER = { exit: 0, path: '/home/u/Applications/tool.AppImage' };

// A korvel page whose shell answers like a working one unless told otherwise.
function korvelPage(options = {}) {
  const page = makePage({
    href: KORVEL_URL,
    ...options,
    answers: {
      quarn_korvel_begin: '/tmp/quarn-korvel/tool.AppImage',
      quarn_korvel_chunk: 1,
      quarn_korvel_install: INSTALLED_ANSWER,
      ...options.answers,
    },
  });
  page.send = (fields, source) => page.dispatch({ quarnKorvel: 1, ...fields }, source ? { source } : undefined);
  page.replies = () => page.posted.map((p) => p.data).filter((d) => d.quarnKorvelReply === 1 && d.op !== 'hello');
  page.states = (key) => page.replies().filter((r) => r.op === 'state' && r.key === key)
    .map(({ quarnKorvelReply, op, key: k, ...rest }) => rest);
  page.commands = () => page.calls.map((c) => c.cmd);
  return page;
}

const decode = (data) => {
  const raw = Buffer.from(data, 'base64');
  assert.equal(raw.toString('base64'), data, 'standard base64 with padding');
  return raw;
};
const chunksOf = (page) => page.calls.filter((c) => c.cmd === 'quarn_korvel_chunk').map((c) => decode(c.args.data));
const serving = (body, extra = {}) => () => ({ pieces: split(body, extra.pieceSize ?? 65536), ...extra });

describe('activation', () => {
  const cases = [
    ['/app/korvel-desktop', {}, true],
    ['/app/korvel-desktop/', {}, true],
    ['/app/korvel-desktop/programs/7', {}, true],
    ['/app/korvel-desktopx', {}, false],
    ['/app/korvel', {}, false],
    ['/app/velmo', {}, false],
    ['/app/korvel-desktop', { shell: 'internals' }, true],
    ['/app/korvel-desktop', { shell: 'empty' }, true],
    ['/app/korvel-desktop', { shell: 'none' }, false],
  ];
  for (const [path, options, active] of cases) {
    test(`${path} (${options.shell ?? 'core'}) ${active ? 'says hello' : 'stays silent'}`, async () => {
      const page = makePage({ href: `${APP_ORIGIN}${path}`, ...options });
      page.dispatch({ quarnKorvel: 1, op: 'hello' });
      await settle();
      const hello = { data: HELLO, targetOrigin: APP_ORIGIN };
      assert.deepEqual(page.posted, active ? [hello, hello] : []);
    });
  }

  test('without the global API object the internal IPC object carries the commands', async () => {
    const page = korvelPage({ shell: 'internals' });
    page.send({ op: 'installed', id: 1 });
    await settle();
    assert.deepEqual(page.commands(), ['quarn_korvel_installed']);
  });
});

test('messages from another window, or not marked exactly, are ignored', async () => {
  const page = korvelPage({ serve: serving(bytes(100)) });
  const frame = otherWindow();
  page.send({ op: 'install', key: 'k', url: `${CDN}/tool.AppImage` }, frame);
  page.send({ op: 'hello' }, frame);
  for (const data of [null, 'hello', { quarnKorvel: '1', op: 'hello' }, { quarnKorvel: 2, op: 'hello' },
    { quarnKorvel: true, op: 'hello' }, { quarnKorvelReply: 1, op: 'hello' }]) {
    page.dispatch(data);
  }
  page.send({ op: 'uninstall', key: 'k' });
  await settle();
  assert.deepEqual(page.posted.map((p) => p.data), [HELLO]);
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.fetches, []);
  assert.deepEqual(frame.posted, []);
});

test('a whole install: begin, chunks of 2 MiB read one after another, progress, states', async () => {
  const piece = 300_000;
  const body = bytes(17 * piece + 12_345, 7);
  const page = korvelPage({
    serve: serving(body, { pieceSize: piece, tick: 250, headers: { 'Content-Length': body.length } }),
    // The chunk call answers a turn later, so a read that does not wait for it shows up in the log.
    answers: { quarn_korvel_chunk: () => new Promise((done) => setImmediate(() => done(1))) },
  });
  page.send({ op: 'install', key: 'k1', url: `${CDN}/v2/tool.AppImage?sig=a/b`, size: body.length, kind: 'appimage' });
  await settle();

  const fetch = page.fetches[0];
  assert.equal(fetch.url, `${CDN}/v2/tool.AppImage?sig=a/b`);
  assert.equal(fetch.init.credentials, 'include');
  assert.ok(fetch.init.signal instanceof AbortSignal);

  assert.deepEqual(page.calls[0], { cmd: 'quarn_korvel_begin', args: { filename: 'tool.AppImage', total: body.length } });
  assert.deepEqual(page.calls.at(-1), { cmd: 'quarn_korvel_install', args: { kind: 'appimage' } });

  const chunks = chunksOf(page);
  assert.ok(chunks.length > 1);
  for (const chunk of chunks.slice(0, -1)) {
    assert.ok(chunk.length >= MiB2 && chunk.length < MiB2 + piece, `chunk of ${chunk.length} bytes`);
  }
  assert.ok(Buffer.concat(chunks).equals(Buffer.from(body)));
  page.log.forEach((entry, i) => {
    if (entry === 'call quarn_korvel_chunk') assert.equal(page.log[i + 1], 'answer quarn_korvel_chunk');
  });

  // A piece every 250 ms: a progress reply every second piece, the last one 500 ms after the one before.
  const progress = page.replies().filter((r) => r.op === 'progress');
  const expected = [];
  for (let k = 2; k <= 16; k += 2) expected.push(['k1', k * piece, body.length, 2 * piece * 1000 / 500]);
  expected.push(['k1', body.length, body.length, (body.length - 16 * piece) * 1000 / 500]);
  expected.push(['k1', body.length, body.length, 0]);
  assert.deepEqual(progress.map((r) => [r.key, r.received, r.total, r.rate]), expected);
  assert.deepEqual(page.replies().filter((r) => r.op === 'state').map((r) => r.state),
    ['downloading', 'verifying', 'installing', 'installed']);
  assert.deepEqual(page.states('k1').at(-1), { state: 'installed', path: INSTALLED_ANSWER.path });
  assert.ok(page.posted.every((p) => p.targetOrigin === APP_ORIGIN));
});

test('base64 of every byte value across the 32 KiB building pieces', async () => {
  const body = bytes(3 * 0x8000 + 257);
  const page = korvelPage({ serve: serving(body, { pieceSize: 10_000 }) });
  page.send({ op: 'install', key: 'b', url: `${CDN}/tool.deb` });
  await settle();
  const chunks = chunksOf(page);
  assert.equal(chunks.length, 1);
  assert.ok(chunks[0].equals(Buffer.from(body)));
  assert.deepEqual(page.calls.at(-1), { cmd: 'quarn_korvel_install', args: { kind: null } });
});

describe('expected total', () => {
  const length = 5000;
  const cases = [
    // [label, headers, size, total at begin, total of the progress replies, total of the last one]
    ['Content-Length over size', { 'Content-Length': length }, length + 100, length, length, length],
    ['size without Content-Length', {}, length + 10, length + 10, length + 10, length + 10],
    ['Content-Length 0 and no size', { 'Content-Length': '0' }, undefined, null, 0, length],
    ['neither', {}, undefined, null, 0, length],
    ['unreadable Content-Length', { 'Content-Length': 'many' }, length, length, length, length],
  ];
  for (const [label, headers, size, beginTotal, runningTotal, finalTotal] of cases) {
    test(label, async () => {
      const page = korvelPage({ serve: serving(bytes(length), { headers, pieceSize: 1000, tick: 300 }) });
      page.send({ op: 'install', key: 't', url: `${CDN}/tool.deb`, size });
      await settle();
      assert.deepEqual(page.calls[0].args, { filename: 'tool.deb', total: beginTotal });
      const progress = page.replies().filter((r) => r.op === 'progress');
      assert.ok(progress.length > 1);
      for (const r of progress.slice(0, -1)) assert.equal(r.total, runningTotal);
      assert.deepEqual(progress.at(-1), { quarnKorvelReply: 1, op: 'progress', key: 't', received: length, total: finalTotal, rate: 0 });
      assert.equal(page.states('t').at(-1).state, 'installed');
    });
  }
});

describe('size check against the catalogue', () => {
  const length = 10_000;
  for (const [size, passes] of [[length + 4096, true], [length - 4096, true], [length + 4097, false], [length - 4097, false]]) {
    test(`${length} bytes received, ${size} in the catalogue`, async () => {
      const page = korvelPage({ serve: serving(bytes(length)) });
      page.send({ op: 'install', key: 's', url: `${CDN}/tool.deb`, size });
      await settle();
      const states = page.states('s');
      if (passes) {
        assert.deepEqual(states.map((s) => s.state), ['downloading', 'verifying', 'installing', 'installed']);
      } else {
        assert.deepEqual(states, [{ state: 'downloading' }, { state: 'verifying' },
          { state: 'failed', reason: 'size differs from the catalogue' }]);
        assert.deepEqual(page.commands().slice(-1), ['quarn_korvel_cancel']);
        assert.ok(!page.commands().includes('quarn_korvel_install'));
      }
    });
  }
});

describe('address test', () => {
  const refused = [
    `http://cdn.${DOMAIN}/tool.deb`,
    'https://other.test/tool.deb',
    `https://evil${DOMAIN}/tool.deb`,
    `https://${DOMAIN}.other.test/tool.deb`,
    `https://cdn.${DOMAIN}:8443/tool.deb`,
    `https://user@cdn.${DOMAIN}/tool.deb`,
    `https://cdn_x.${DOMAIN}/tool.deb`,
    `https://cdn.${DOMAIN.replace(/\./g, 'x')}/tool.deb`,
    `ftp://cdn.${DOMAIN}/tool.deb`,
    'javascript:alert(1)',
    undefined,
    42,
  ];
  for (const url of refused) {
    test(`refuses ${url}`, async () => {
      const page = korvelPage({ serve: serving(bytes(10)) });
      page.send({ op: 'install', key: 'r', url });
      await settle();
      assert.deepEqual(page.states('r'), [{ state: 'failed', reason: 'not a Quarn address' }]);
      assert.deepEqual(page.calls, []);
      assert.deepEqual(page.fetches, []);
    });
  }

  const accepted = [
    // [url as sent, address fetched, file name]
    [`https://${DOMAIN}/tool.deb`, `https://${DOMAIN}/tool.deb`, 'tool.deb'],
    [`HTTPS://CDN.EU-1.${DOMAIN.toUpperCase()}/Tool.DEB`, `https://cdn.eu-1.${DOMAIN}/Tool.DEB`, 'Tool.DEB'],
    ['/downloads/tool.deb', `${APP_ORIGIN}/downloads/tool.deb`, 'tool.deb'],
    ['tool.deb', `${APP_ORIGIN}/app/tool.deb`, 'tool.deb'],
    [`${CDN}/dl/My%20Tool.deb?v=1/2`, `${CDN}/dl/My%20Tool.deb?v=1/2`, 'My Tool.deb'],
    [`${CDN}/dl/bad%E0%A4.deb`, `${CDN}/dl/bad%E0%A4.deb`, 'bad%E0%A4.deb'],
    [`${CDN}/dl/`, `${CDN}/dl/`, 'k9.exe'],
    [`${CDN}/dl/?name=tool.deb`, `${CDN}/dl/?name=tool.deb`, 'k9.exe'],
  ];
  for (const [url, fetched, filename] of accepted) {
    test(`accepts ${url} as ${filename}`, async () => {
      const page = korvelPage({ serve: serving(bytes(10)) });
      page.send({ op: 'install', key: 'k9', url });
      await settle();
      assert.equal(page.fetches[0].url, fetched);
      assert.equal(page.calls[0].args.filename, filename);
    });
  }
});

describe('failures', () => {
  const cases = [
    // [label, page options, reason]
    ['an unsuccessful response', { serve: () => ({ status: 404 }) }, 'download 404'],
    ['a response without a body', { serve: () => ({ status: 200, noBody: true }) }, 'download 200'],
    ['a network error', { serve: () => Promise.reject(new TypeError('Load failed')) }, 'Load failed'],
    ['a rejected begin', { answers: { quarn_korvel_begin: () => { throw 'unsupported installer kind'; } } },
      'unsupported installer kind'],
    ['a rejected chunk', { answers: { quarn_korvel_chunk: () => { throw 'no download in progress'; } } },
      'no download in progress'],
    ['a rejected install', { answers: { quarn_korvel_install: () => { throw 'unknown package kind'; } } },
      'unknown package kind'],
    ['an installer exit status', { answers: { quarn_korvel_install: { exit: 100 } } }, 'installer exit 100'],
    ['an installer ended by a signal', { answers: { quarn_korvel_install: { exit: -1 } } }, 'installer exit -1'],
    ['no install answer', { answers: { quarn_korvel_install: null } }, 'installer exit ?'],
  ];
  for (const [label, options, reason] of cases) {
    test(`${label} fails the job with "${reason}" and empties the slot`, async () => {
      const page = korvelPage({ serve: serving(bytes(1000)), ...options });
      page.send({ op: 'install', key: 'f', url: `${CDN}/tool.deb` });
      await settle();
      assert.deepEqual(page.states('f').at(-1), { state: 'failed', reason });
      assert.equal(page.commands().at(-1), 'quarn_korvel_cancel');
      // The slot is emptied before the page hears of the failure.
      assert.deepEqual(page.log.slice(-2), ['call quarn_korvel_cancel', 'answer quarn_korvel_cancel']);
    });
  }

  test('without an invoke function the job fails with "no shell"', async () => {
    const page = korvelPage({ shell: 'empty', serve: serving(bytes(1000)) });
    page.send({ op: 'install', key: 'f', url: `${CDN}/tool.deb` });
    await settle();
    assert.deepEqual(page.states('f'), [{ state: 'downloading' }, { state: 'failed', reason: 'no shell' }]);
  });

  test('an install answer with exit 0 and no path is installed with an empty path', async () => {
    const page = korvelPage({ serve: serving(bytes(1000)), answers: { quarn_korvel_install: { exit: 0 } } });
    page.send({ op: 'install', key: 'f', url: `${CDN}/tool.deb` });
    await settle();
    assert.deepEqual(page.states('f').at(-1), { state: 'installed', path: '' });
    assert.ok(!page.commands().includes('quarn_korvel_cancel'));
  });
});

describe('cancel', () => {
  async function cancelMidway(options) {
    const late = deferred();
    const page = korvelPage({ ...options, serve: () => ({ pieces: [bytes(100), late.promise, bytes(100)] }) });
    page.send({ op: 'install', key: 'c', url: `${CDN}/tool.deb` });
    await settle();
    page.send({ op: 'cancel', key: 'c' });
    late.resolve(bytes(100));
    await settle();
    return page;
  }

  test('during the download aborts the request and ends as cancelled', async () => {
    const page = await cancelMidway({});
    assert.equal(page.fetches[0].init.signal.aborted, true);
    const last = page.states('c').at(-1);
    assert.equal(last.state, 'cancelled');
    assert.equal(typeof last.reason, 'string');
    assert.ok(last.reason.length > 0);
    assert.deepEqual(page.commands(), ['quarn_korvel_begin', 'quarn_korvel_cancel']);
  });

  test('without abort controllers the next piece ends the job with "cancelled"', async () => {
    const page = await cancelMidway({ noAbort: true });
    assert.deepEqual(page.states('c').at(-1), { state: 'cancelled', reason: 'cancelled' });
    assert.deepEqual(page.commands(), ['quarn_korvel_begin', 'quarn_korvel_cancel']);
  });

  test('while the installer runs it does not stop the install', async () => {
    const installing = deferred();
    const page = korvelPage({ serve: serving(bytes(100)), answers: { quarn_korvel_install: () => installing.promise } });
    page.send({ op: 'install', key: 'c', url: `${CDN}/tool.deb` });
    await settle();
    page.send({ op: 'cancel', key: 'c' });
    installing.resolve(INSTALLED_ANSWER);
    await settle();
    assert.deepEqual(page.states('c').at(-1), { state: 'installed', path: INSTALLED_ANSWER.path });
    assert.ok(!page.commands().includes('quarn_korvel_cancel'));
  });

  test('for a key without a job is ignored', async () => {
    const page = korvelPage();
    page.send({ op: 'cancel', key: 'nobody' });
    await settle();
    assert.deepEqual(page.replies(), []);
    assert.deepEqual(page.calls, []);
  });
});

test('install jobs run one at a time; a waiting job is silent and can be cancelled', async () => {
  const gate = deferred();
  const body = bytes(500);
  const page = korvelPage({
    serve: (url) => ({ pieces: url.endsWith('/a.deb') ? [bytes(250), gate.promise] : split(body, 100) }),
  });
  page.send({ op: 'install', key: 'a', url: `${CDN}/a.deb` });
  page.send({ op: 'install', key: 'b', url: `${CDN}/b.deb` });
  page.send({ op: 'install', key: 'c', url: `${CDN}/c.deb` });
  page.send({ op: 'install', key: 'x', url: 'https://other.test/x.deb' }); // refused at once, waits for nothing
  await settle();
  assert.deepEqual(page.fetches.map((f) => f.url), [`${CDN}/a.deb`]);
  assert.deepEqual(page.states('b'), []);
  assert.deepEqual(page.states('c'), []);
  assert.deepEqual(page.states('x'), [{ state: 'failed', reason: 'not a Quarn address' }]);

  page.send({ op: 'cancel', key: 'b' });
  await settle();
  assert.deepEqual(page.states('b'), [{ state: 'cancelled', reason: 'cancelled' }]);
  assert.ok(!page.commands().includes('quarn_korvel_cancel'), 'the running job keeps the slot');

  gate.resolve(bytes(250));
  await settle();
  assert.deepEqual(page.fetches.map((f) => f.url), [`${CDN}/a.deb`, `${CDN}/c.deb`]);
  const order = page.replies().filter((r) => r.op === 'state').map((r) => `${r.key} ${r.state}`);
  assert.deepEqual(order.filter((s) => !s.startsWith('x ') && !s.startsWith('b ')), [
    'a downloading', 'a verifying', 'a installing', 'a installed',
    'c downloading', 'c verifying', 'c installing', 'c installed',
  ]);
  const begins = page.calls.filter((c) => c.cmd === 'quarn_korvel_begin').map((c) => c.args.filename);
  assert.deepEqual(begins, ['a.deb', 'c.deb']);
  assert.ok(page.commands().indexOf('quarn_korvel_install') < page.commands().lastIndexOf('quarn_korvel_begin'));
});

test('a job that ends leaves a newer job under the same key in the table', async () => {
  const first = deferred();
  const second = deferred();
  const gates = [first, second];
  const page = korvelPage({ serve: () => ({ pieces: [bytes(10), gates.shift().promise] }) });
  page.send({ op: 'install', key: 'k', url: `${CDN}/tool.deb` });
  page.send({ op: 'install', key: 'k', url: `${CDN}/tool.deb` });
  await settle();
  first.resolve(bytes(10));
  await settle();
  assert.equal(page.fetches.length, 2);
  page.send({ op: 'cancel', key: 'k' });
  second.resolve(bytes(10));
  await settle();
  assert.deepEqual(page.states('k').map((s) => s.state),
    ['downloading', 'verifying', 'installing', 'installed', 'downloading', 'cancelled']);
});

test('a failed job hands the slot on only after emptying it', async () => {
  const emptied = deferred();
  const page = korvelPage({
    serve: (url) => (url.endsWith('/a.deb') ? { status: 500 } : { pieces: [bytes(10)] }),
    answers: { quarn_korvel_cancel: () => emptied.promise },
  });
  page.send({ op: 'install', key: 'a', url: `${CDN}/a.deb` });
  page.send({ op: 'install', key: 'b', url: `${CDN}/b.deb` });
  await settle();
  assert.deepEqual(page.states('a'), [{ state: 'downloading' }]);
  assert.equal(page.fetches.length, 1);
  emptied.resolve(null);
  await settle();
  assert.deepEqual(page.states('a').at(-1), { state: 'failed', reason: 'download 500' });
  assert.equal(page.fetches.length, 2);
  assert.equal(page.states('b').at(-1).state, 'installed');
});

describe('installed and launch', () => {
  const apps = [{ key: 'tool', location: '/home/u/Applications/tool.AppImage', name: 'tool', version: '' }];
  const cases = [
    // [request, answers, reply]
    [{ op: 'installed', id: { n: 1 } }, { quarn_korvel_installed: apps }, { op: 'installed', id: { n: 1 }, apps }],
    [{ op: 'installed', id: 2 }, { quarn_korvel_installed: null }, { op: 'installed', id: 2, apps: [] }],
    [{ op: 'installed', id: 3 }, { quarn_korvel_installed: () => { throw 'worker'; } }, { op: 'installed', id: 3, apps: [] }],
    [{ op: 'launch', id: 4, path: apps[0].location }, {}, { op: 'launched', id: 4 }],
    [{ op: 'launch', id: 5, path: '/tmp/x' }, { quarn_korvel_launch: () => { throw 'not a Quarn program'; } },
      { op: 'launched', id: 5, error: 'not a Quarn program' }],
  ];
  for (const [request, answers, expected] of cases) {
    test(`${request.op} ${JSON.stringify(request.id)}`, async () => {
      const page = korvelPage({ answers });
      page.send(request);
      await settle();
      assert.deepEqual(page.replies(), [{ quarnKorvelReply: 1, ...expected }]);
    });
  }

  test('launch passes the path as text, empty when missing', async () => {
    const page = korvelPage();
    page.send({ op: 'launch', id: 1, path: apps[0].location });
    page.send({ op: 'launch', id: 2 });
    await settle();
    assert.deepEqual(page.calls, [
      { cmd: 'quarn_korvel_launch', args: { path: apps[0].location } },
      { cmd: 'quarn_korvel_launch', args: { path: '' } },
    ]);
  });
});
