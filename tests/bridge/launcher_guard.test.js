'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { APP_ORIGIN, DOMAIN, PANEL_URL, makePage } = require('./harness');

const START = PANEL_URL; // already in serialised form
const BOUNCE_KEY = 'quarn.scope.bounce';

describe('scopeTarget', () => {
  // Taken from a frame, where the guard exports the function and does nothing else.
  const scopeTarget = makePage({ top: {} }).win.__qnScopeTarget;

  const cases = [
    // [start, here, referrer, expected]
    [START, `${APP_ORIGIN}/app/velmo/x`, '', ''],
    [START, `${APP_ORIGIN}/app/velmo`, `${APP_ORIGIN}/home`, ''],
    [START, `${APP_ORIGIN}/`, '', START],
    [START, APP_ORIGIN, '', START],
    [START, `${APP_ORIGIN}/index.html`, '', START],
    [START, `${APP_ORIGIN}/index.htm#top`, '', START],
    [START, `${APP_ORIGIN}/home`, '', START],
    [START, `${APP_ORIGIN}/?auth=1&next=/x`, '', ''],
    [START, `${APP_ORIGIN}/home?ticket`, '', ''],
    [START, `${APP_ORIGIN}/?quarn_sso=`, '', ''],
    [START, `${APP_ORIGIN}/?utm=1`, '', START],
    [START, `${APP_ORIGIN}/app/other`, `${APP_ORIGIN}/home`, START],
    [START, `${APP_ORIGIN}/app/other`, `${APP_ORIGIN}/?from=x`, START],
    [START, `${APP_ORIGIN}/app/other`, '', ''],
    [START, `${APP_ORIGIN}/app/other`, `${APP_ORIGIN}/app/velmo`, ''],
    [START, `${APP_ORIGIN}/app/other`, 'https://other.test/home', ''],
    [START, `${APP_ORIGIN}/app/other`, 'not an address', ''],
    [START, `${APP_ORIGIN}/app/other?signin=1`, `${APP_ORIGIN}/home`, ''],
    // Only the panel's own path and what lies below it count as home, not a longer name.
    [START, `${APP_ORIGIN}/app/velmox`, `${APP_ORIGIN}/home`, START],
    [START, 'https://other.test/', '', ''],
    [START, `http://app.${DOMAIN}/`, '', ''],
    [START, `${APP_ORIGIN}:8443/`, '', ''],
    [`${APP_ORIGIN}/velmo`, `${APP_ORIGIN}/`, '', ''],
    [`${APP_ORIGIN}/app/`, `${APP_ORIGIN}/`, '', ''],
    [`${APP_ORIGIN}/app//velmo`, `${APP_ORIGIN}/`, '', ''],
    [`${APP_ORIGIN}/app/browser?standalone=1`, `${APP_ORIGIN}/`, '', ''],
    [`${APP_ORIGIN}/app/browser/x`, `${APP_ORIGIN}/home`, '', ''],
    ['/app/velmo', `${APP_ORIGIN}/`, '', ''],
    [START, '/', '', ''],
    [undefined, undefined, undefined, ''],
  ];
  for (const [start, here, referrer, expected] of cases) {
    test(`${start} | ${here} | ${referrer || '-'}`, () => {
      assert.equal(scopeTarget(start, here, referrer), expected);
    });
  }
});

describe('launcher guard in the window', () => {
  test('in a frame it exports scopeTarget and never navigates', () => {
    const page = makePage({ href: `${APP_ORIGIN}/`, top: {} });
    assert.equal(typeof page.win.__qnScopeTarget, 'function');
    assert.equal(page.win.__qnScopeTarget(START, `${APP_ORIGIN}/`, ''), START);
    assert.deepEqual(page.replaced, []);
    assert.equal(page.storage.size, 0);
  });

  test('leaves the window alone without a start address or without a target', () => {
    assert.deepEqual(makePage({ href: `${APP_ORIGIN}/`, panelUrl: null }).replaced, []);
    assert.deepEqual(makePage({ href: `${APP_ORIGIN}/`, panelUrl: '' }).replaced, []);
    assert.deepEqual(makePage({ href: `${APP_ORIGIN}/app/velmo/edit` }).replaced, []);
  });

  test('the referrer of the document brings a page off the panel back', () => {
    const page = makePage({ href: `${APP_ORIGIN}/app/other`, referrer: `${APP_ORIGIN}/index.html` });
    assert.deepEqual(page.replaced, [START]);
  });

  test('three bounces within 15 s stop the fourth; 15 s after the last one the count restarts', () => {
    const storage = new Map();
    const t0 = 1_700_000_000_000;
    const load = (at) => makePage({ href: `${APP_ORIGIN}/`, storage, now: at }).replaced;
    assert.deepEqual(load(t0), [START]);
    assert.deepEqual(load(t0 + 1000), [START]);
    assert.deepEqual(load(t0 + 2000), [START]);
    assert.deepEqual(load(t0 + 3000), []);
    assert.deepEqual(JSON.parse(storage.get(BOUNCE_KEY)), { n: 3, t: t0 + 2000 });
    assert.deepEqual(load(t0 + 2000 + 14999), []);
    assert.deepEqual(load(t0 + 2000 + 15000), [START]);
    assert.equal(storage.get(BOUNCE_KEY), `{"n":1,"t":${t0 + 17000}}`);
  });

  describe('stored bounce record', () => {
    const now = 1_700_000_000_000;
    const cases = [
      // [stored text, navigates, record written]
      [undefined, true, { n: 1, t: now }],
      [JSON.stringify({ n: 2, t: now - 14999 }), true, { n: 3, t: now }],
      [JSON.stringify({ n: 3, t: now - 14999 }), false, { n: 3, t: now - 14999 }],
      [JSON.stringify({ n: 7, t: now - 15000 }), true, { n: 1, t: now }],
      [JSON.stringify({ n: 1.9, t: now }), true, { n: 2, t: now }],
      [JSON.stringify({ n: '3', t: now }), true, { n: 1, t: now }],
      [JSON.stringify({ n: 3, t: String(now) }), true, { n: 1, t: now }],
      [JSON.stringify({ n: 3 }), true, { n: 1, t: now }],
      ['null', true, { n: 1, t: now }],
      ['[3]', true, { n: 1, t: now }],
    ];
    for (const [stored, navigates, written] of cases) {
      test(`${stored}`, () => {
        const storage = new Map(stored === undefined ? [] : [[BOUNCE_KEY, stored]]);
        const page = makePage({ href: `${APP_ORIGIN}/`, storage, now });
        assert.deepEqual(page.replaced, navigates ? [START] : []);
        assert.deepEqual(JSON.parse(storage.get(BOUNCE_KEY)), written);
      });
    }
  });

  describe('without session storage the count travels as qnb', () => {
    const cases = [
      // [here, storage, replaced with]
      [`${APP_ORIGIN}/`, 'throws', `${START}&qnb=1`],
      [`${APP_ORIGIN}/?qnb=1`, 'throws', `${START}&qnb=2`],
      [`${APP_ORIGIN}/?qnb=2`, 'throws', null],
      [`${APP_ORIGIN}/home?x=1&qnb=1`, 'throws', `${START}&qnb=2`],
      [`${APP_ORIGIN}/?xqnb=5`, 'throws', `${START}&qnb=1`],
      [`${APP_ORIGIN}/?qnb=`, 'throws', `${START}&qnb=1`],
      // A stored value that is not JSON takes the same way out.
      [`${APP_ORIGIN}/?qnb=1`, new Map([[BOUNCE_KEY, '{n:']]), `${START}&qnb=2`],
    ];
    for (const [here, storage, expected] of cases) {
      test(`${here}${storage === 'throws' ? '' : ' (bad record)'}`, () => {
        const page = makePage({ href: here, storage });
        assert.deepEqual(page.replaced, expected === null ? [] : [expected]);
      });
    }

    test('a start address that carries qnb gets it replaced, not repeated', () => {
      const page = makePage({ href: `${APP_ORIGIN}/?qnb=1`, storage: 'throws', panelUrl: `${APP_ORIGIN}/app/velmo?qnb=9` });
      assert.deepEqual(page.replaced, [`${APP_ORIGIN}/app/velmo?qnb=2`]);
    });
  });
});
