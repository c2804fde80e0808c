'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {ORIGIN, START, SCRIPT, FakeStorage, makeWindow} = require('./harness.js');

const BOUNCE_KEY = 'corvane.scope.bounce';
const NOW = 1_700_000_000_000;

function scopeTarget() {
  return makeWindow({href: START}).run().get('__cvScopeTarget');
}

test('scopeTarget decides where the top frame belongs', () => {
  const decide = scopeTarget();
  const S = START;
  const cases = [
    // [here, referrer, expected, start]
    // launcher entries are bounced, exactly and case-sensitively
    [ORIGIN, '', S],
    [`${ORIGIN}/`, '', S],
    [`${ORIGIN}/index.html`, '', S],
    [`${ORIGIN}/index.htm`, '', S],
    [`${ORIGIN}/home`, '', S],
    [`${ORIGIN}/home#top`, '', S],
    [`${ORIGIN}/HOME`, '', ''],
    [`${ORIGIN}/home/`, '', ''],
    [`${ORIGIN}/index.html/x`, '', ''],
    // the own panel, with any query; its prefix trap is not the panel
    [`${ORIGIN}/app/analytics`, '', ''],
    [`${ORIGIN}/app/analytics/`, `${ORIGIN}/`, ''],
    [`${ORIGIN}/app/analytics/reports?x=1&cvb=9`, '', ''],
    [`${ORIGIN}/app/analyticsx`, '', ''],
    [`${ORIGIN}/app/analyticsx`, `${ORIGIN}/`, S],
    // sign-in and hand-off addresses: a key counts with or without a value
    [`${ORIGIN}/?auth=1&next=%2Fapp%2Fanalytics`, '', ''],
    [`${ORIGIN}/?ticket=abc`, '', ''],
    [`${ORIGIN}/?ticket=t&next=/app/analytics`, '', ''],
    [`${ORIGIN}/index.html?share=`, '', ''],
    [`${ORIGIN}/?share`, '', ''],
    [`${ORIGIN}/home?x=1&login`, '', ''],
    [`${ORIGIN}/?authx=1`, '', S],
    [`${ORIGIN}/#auth=1`, '', S],
    // only here's query counts, not the referrer's
    [`${ORIGIN}/app/reports`, `${ORIGIN}/?auth=1`, S],
    // other hosts, ports and schemes are not the guard's to judge
    ['https://other.test/home', '', ''],
    [`${ORIGIN}:8443/home`, '', ''],
    [ORIGIN.replace('https:', 'http:') + '/', '', ''],
    [ORIGIN.replace('https://', 'https://x.') + '/', '', ''],
    // referrer rules
    [`${ORIGIN}/app/reports`, `${ORIGIN}/`, S],
    [`${ORIGIN}/app/reports`, `${ORIGIN}/index.html?x=1`, S],
    [`${ORIGIN}/app/reports`, `${ORIGIN}/app/analytics/overview`, ''],
    [`${ORIGIN}/app/reports`, 'https://other.test/', ''],
    [`${ORIGIN}/app/reports`, `${ORIGIN}:444/`, ''],
    [`${ORIGIN}/app/reports`, 'not an address', ''],
    [`${ORIGIN}/app/reports`, '/', ''],
    [`${ORIGIN}/app/reports`, '', ''],
    [`${ORIGIN}/api/sso/client-session`, '', ''],
    // the start decides the panel; the browser panel and non-panel starts disable the guard
    [`${ORIGIN}/`, '', '', `${ORIGIN}/app/browser?standalone=1`],
    [`${ORIGIN}/`, '', '', `${ORIGIN}/app/browser/tab`],
    [`${ORIGIN}/`, '', `${ORIGIN}/app/browserx`, `${ORIGIN}/app/browserx`],
    [`${ORIGIN}/`, '', '', `${ORIGIN}/`],
    [`${ORIGIN}/`, '', '', `${ORIGIN}/app/`],
    [`${ORIGIN}/`, '', '', `${ORIGIN}/apps/analytics`],
    [`${ORIGIN}/app/analytics`, '', '', `${ORIGIN}/app/analytics/deep?x=1`],
    [`${ORIGIN}/`, '', `${ORIGIN}/app/analytics/deep?x=1`, `${ORIGIN}/app/analytics/deep?x=1`],
    // the result is start's serialised address
    [`${ORIGIN}/`, '', `${ORIGIN}/app/analytics?a=1`, `${ORIGIN.toUpperCase()}:443/app/analytics?a=1`],
    // unparsable inputs leave the page alone
    ['/', '', ''],
    ['', '', ''],
    [`${ORIGIN}/`, '', '', 'not an address'],
    [`${ORIGIN}/`, '', '', ''],
    [undefined, undefined, ''],
    [null, null, ''],
    [`${ORIGIN}/`, '', '', {toString: () => START}],
  ];
  for (const [here, referrer, expected, start = START] of cases) {
    assert.equal(decide(start, here, referrer), expected, `start=${start} here=${here} referrer=${referrer}`);
  }
});

test('scopeTarget reads and changes nothing', () => {
  const win = makeWindow({href: `${ORIGIN}/`, storage: 'throws', child: true}).run();
  const decide = win.get('__cvScopeTarget');
  assert.equal(decide(START, `${ORIGIN}/`, ''), START);
  assert.deepEqual(win.replaced, []);
});

test('the top frame on the launcher is sent back and the bounce is counted', () => {
  const storage = new FakeStorage();
  const win = makeWindow({href: `${ORIGIN}/`, storage, now: NOW}).run();
  assert.deepEqual(win.replaced, [START]);
  assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${NOW}}`);
});

test('pages that are not bounced leave storage alone', () => {
  const storage = new FakeStorage();
  makeWindow({href: `${ORIGIN}/app/analytics/x`, storage}).run();
  assert.equal(storage.getItem(BOUNCE_KEY), null);
});

test('three bounces within 15 s, then the fourth visit stays; counting restarts after 15 s', () => {
  const storage = new FakeStorage();
  const visit = (now) => makeWindow({href: `${ORIGIN}/`, storage, now}).run().replaced.length;
  assert.equal(visit(NOW), 1);
  assert.equal(visit(NOW + 5000), 1);
  assert.equal(visit(NOW + 19_999), 1);
  assert.equal(visit(NOW + 34_998), 0, 'fourth visit within 15 s of the third bounce');
  assert.equal(storage.getItem(BOUNCE_KEY), `{"n":3,"t":${NOW + 19_999}}`);
  assert.equal(visit(NOW + 19_999 + 15_000), 1);
  assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${NOW + 34_999}}`);
});

test('a stored counter is read leniently', () => {
  const recent = NOW - 1000;
  const cases = [
    // [stored, navigates, stored after]
    [`{"n":5,"t":${NOW - 3_600_000}}`, true, 1],
    [`{"n":2,"t":${NOW - 14_999}}`, true, 3],
    [`{"n":2,"t":${NOW - 15_000}}`, true, 1],
    [`{"n":2.9,"t":${recent}}`, true, 3],
    [`{"n":3,"t":${recent}}`, false, 3],
    [`{"n":3.5,"t":${recent}}`, false, 3.5],
    [`{"n":"3","t":${recent}}`, true, 1],
    [`{"n":3,"t":"${recent}"}`, true, 1],
    [`{"t":${recent}}`, true, 1],
    ['null', true, 1],
    ['[3]', true, 1],
    ['7', true, 1],
  ];
  for (const [stored, navigates, after] of cases) {
    const storage = new FakeStorage({[BOUNCE_KEY]: stored});
    const win = makeWindow({href: `${ORIGIN}/`, storage, now: NOW}).run();
    assert.deepEqual(win.replaced, navigates ? [START] : [], stored);
    assert.equal(JSON.parse(storage.getItem(BOUNCE_KEY)).n, after, stored);
  }
});

test('without usable session storage the count travels in the query key "cvb"', () => {
  const throwingSet = new FakeStorage();
  throwingSet.setItem = () => {
    throw new Error('QuotaExceededError');
  };
  const cases = [
    // [here, storage, expected replacements]
    [`${ORIGIN}/`, 'throws', [`${START}&cvb=1`]],
    [`${ORIGIN}/?cvb=1`, 'throws', [`${START}&cvb=2`]],
    [`${ORIGIN}/?cvb=2`, 'throws', []],
    [`${ORIGIN}/?x=1&cvb=7`, 'throws', []],
    [`${ORIGIN}/#a&cvb=2`, 'throws', []],
    [`${ORIGIN}/?cvb=`, 'throws', [`${START}&cvb=1`]],
    [`${ORIGIN}/?xcvb=5`, 'throws', [`${START}&cvb=1`]],
    [`${ORIGIN}/`, new FakeStorage({[BOUNCE_KEY]: 'not json'}), [`${START}&cvb=1`]],
    [`${ORIGIN}/`, throwingSet, [`${START}&cvb=1`]],
  ];
  for (const [href, storage, expected] of cases) {
    const win = makeWindow({href, storage}).run();
    assert.deepEqual(win.replaced, expected, href);
  }
});

test('the fallback leaves the rest of the start address\'s query as written', () => {
  const start = `${ORIGIN}/app/analytics?q=a%20b+c&t=~'&flag`;
  const win = makeWindow({href: `${ORIGIN}/`, panelUrl: start, storage: 'throws'}).run();
  // The parser's own normalisation (the quote) is all that changes.
  assert.deepEqual(win.replaced, [`${new URL(start).href}&cvb=1`]);
  assert.ok(win.replaced[0].includes('q=a%20b+c&'));
});

test('the fallback replaces an existing "cvb" of the start address', () => {
  const start = `${ORIGIN}/app/analytics?cvb=9&standalone=1`;
  const win = makeWindow({href: `${ORIGIN}/?cvb=1`, panelUrl: start, storage: 'throws'}).run();
  assert.deepEqual(win.replaced, [`${ORIGIN}/app/analytics?cvb=2&standalone=1`]);
});

test('child frames are never navigated', () => {
  for (const storage of [new FakeStorage(), 'throws']) {
    const win = makeWindow({href: `${ORIGIN}/`, child: true, storage}).run();
    assert.deepEqual(win.replaced, []);
    assert.equal(win.get('__CV_SCOPE_GUARD__'), true);
    assert.equal(typeof win.get('__cvScopeTarget'), 'function');
  }
});

test('an empty, missing or non-text __CV_PANEL_URL disables the guard', () => {
  for (const panelUrl of [undefined, '', 42, null]) {
    const win = makeWindow({href: `${ORIGIN}/`, panelUrl}).run();
    assert.deepEqual(win.replaced, [], String(panelUrl));
  }
});

test('the guard runs once per document', () => {
  const storage = new FakeStorage();
  const win = makeWindow({href: `${ORIGIN}/`, storage, now: NOW}).run();
  win.run(SCRIPT);
  assert.deepEqual(win.replaced, [START]);
  assert.equal(JSON.parse(storage.getItem(BOUNCE_KEY)).n, 1);
});

test('a hostile page environment never makes the script throw', () => {
  for (const storage of [new FakeStorage(), 'throws']) {
    const win = makeWindow({href: `${ORIGIN}/`, storage, replaceThrows: true});
    Object.defineProperty(win.context.document, 'referrer', {
      get() {
        throw new Error('no referrer');
      },
    });
    assert.doesNotThrow(() => win.run());
    assert.deepEqual(win.replaced, []);
  }
  // An unreadable referrer counts as empty; the address alone still decides.
  const win = makeWindow({href: `${ORIGIN}/`});
  Object.defineProperty(win.context.document, 'referrer', {
    get() {
      throw new Error('no referrer');
    },
  });
  assert.deepEqual(win.run().replaced, [START]);
});

