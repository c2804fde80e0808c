'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {ORIGIN, MAKER_DOMAIN, SCRIPT, makeWindow, fakeShellApi, fakeSource, settle} = require('./harness.js');

// A bridge in a page on the panel, with speech available unless told otherwise.
function bridge({available = true, answers, ...opts} = {}) {
  const {api, calls} = fakeShellApi(answers ?? {tts_available: () => Promise.resolve(available)});
  const win = makeWindow({href: `${ORIGIN}/app/analytics`, shellApi: api, ...opts}).run();
  const send = (data, origin = ORIGIN, source = null) => {
    const event = {data, origin, source};
    win.dispatch(event);
    return event;
  };
  const commands = () => calls.map(([cmd]) => cmd);
  return {win, calls, commands, send};
}

async function pingGetsPong(opts, origin) {
  const b = bridge(opts);
  const source = fakeSource();
  b.send({type: 'corvane.tts.ping'}, origin, source);
  await settle();
  return source.posted;
}

test('install sets the desktop globals and one message listener, once per document', () => {
  const {win} = bridge();
  assert.equal(win.get('__CORVANE_DESKTOP__'), true);
  assert.equal(win.get('__CORVANE_DESKTOP_BRIDGE_INSTALLED__'), true);
  win.run(SCRIPT);
  assert.equal(win.messageListeners().length, 1);

  const preinstalled = makeWindow({href: `${ORIGIN}/app/analytics`});
  preinstalled.context.__CORVANE_DESKTOP_BRIDGE_INSTALLED__ = 1;
  preinstalled.run();
  assert.equal(preinstalled.messageListeners().length, 0);
});

test('only trusted origins get a pong, at their own origin', async () => {
  const cases = [
    // [sender origin, trusted]
    [ORIGIN, true],
    [`https://play.${MAKER_DOMAIN}`, true],
    [`http://a.b.${MAKER_DOMAIN}:8080`, true],
    [`https://${MAKER_DOMAIN}`, true],
    ['http://localhost:3000', true],
    ['https://localhost', true],
    ['http://127.0.0.1:9', true],
    [`https://evil${MAKER_DOMAIN}`, false],
    [`https://${MAKER_DOMAIN}.evil.example`, false],
    ['https://localhost.evil.example', false],
    ['https://127.0.0.2', false],
    ['https://other.example', false],
    ['null', false],
    ['', false],
  ];
  for (const [origin, trusted] of cases) {
    const posted = await pingGetsPong({}, origin);
    assert.deepEqual(posted, trusted ? [{message: {type: 'corvane.tts.pong'}, targetOrigin: origin}] : [], String(origin));
  }
});

test('an opaque page answers an opaque sender with target origin "*"', async () => {
  const posted = await pingGetsPong({origin: 'null'}, 'null');
  assert.deepEqual(posted, [{message: {type: 'corvane.tts.pong'}, targetOrigin: '*'}]);
});

test('a pong without an event source goes to the own window; a failed post is swallowed', async () => {
  const b = bridge();
  b.send({type: 'corvane.tts.ping'});
  await settle();
  assert.deepEqual(b.win.posted, [{to: 'self', message: {type: 'corvane.tts.pong'}, targetOrigin: ORIGIN}]);

  const gone = {
    postMessage() {
      throw new Error('window closed');
    },
  };
  // A throw here would surface as an unhandled rejection and fail the run.
  b.send({type: 'corvane.tts.ping'}, ORIGIN, gone);
  b.send({type: 'corvane.tts.ping'}, ORIGIN, {});
  await settle();
  assert.equal(b.win.posted.length, 1);
});

test('speak passes text, lang and rate on by the message rules', async () => {
  const a = 'a'.repeat(399);
  const cases = [
    // [message fields, expected tts_speak arguments]
    [{text: 'salaam'}, {text: 'salaam', lang: 'fa-IR', rate: 1}],
    [{text: '  hi \n', lang: 'en-US', rate: 1.5}, {text: 'hi', lang: 'en-US', rate: 1.5}],
    [{text: 'x', lang: ''}, {text: 'x', lang: '', rate: 1}],
    [{text: 'x', lang: 42}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'x', lang: null}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'b'.repeat(400) + ' tail'}, {text: 'b'.repeat(400), lang: 'fa-IR', rate: 1}],
    [{text: '   ' + 'b'.repeat(397) + 'c'.repeat(100)}, {text: 'b'.repeat(397), lang: 'fa-IR', rate: 1}],
    [{text: 'b'.repeat(396) + '    c'}, {text: 'b'.repeat(396), lang: 'fa-IR', rate: 1}],
    // a cut through a surrogate pair drops its dangling half; a whole pair stays
    [{text: a + '\u{1F600}tail'}, {text: a, lang: 'fa-IR', rate: 1}],
    [{text: 'a'.repeat(398) + '\u{1F600}x'}, {text: 'a'.repeat(398) + '\u{1F600}', lang: 'fa-IR', rate: 1}],
    ...[0, -1, 2.5, NaN, Infinity, '1.5', null, true].map((rate) => [{text: 'x', rate}, {text: 'x', lang: 'fa-IR', rate: 1}]),
    ...[2, 0.1, 0.75].map((rate) => [{text: 'x', rate}, {text: 'x', lang: 'fa-IR', rate}]),
  ];
  for (const [fields, expected] of cases) {
    const b = bridge();
    b.send({type: 'corvane.tts.speak', ...fields});
    await settle();
    assert.deepEqual(b.calls, [['tts_available', {}], ['tts_speak', expected]], JSON.stringify(fields).slice(0, 80));
  }
});

test('a speak without speakable text is ignored before any probe', async () => {
  for (const text of ['', '   \n\t ', undefined, 42, ['x']]) {
    const b = bridge();
    b.send({type: 'corvane.tts.speak', text});
    await settle();
    assert.deepEqual(b.calls, [], String(text));
  }
});

test('the probe is asked once per document', async () => {
  const b = bridge();
  const source = fakeSource();
  b.send({type: 'corvane.tts.ping'}, ORIGIN, source);
  await settle();
  b.send({type: 'corvane.tts.ping'}, ORIGIN, source);
  b.send({type: 'corvane.tts.speak', text: 'one'});
  b.send({type: 'corvane.tts.speak', text: 'two'});
  await settle();
  assert.deepEqual(b.commands(), ['tts_available', 'tts_speak', 'tts_speak']);
  assert.equal(source.posted.length, 2);
});

test('stop is forwarded only after the probe answered true, and never starts one', async () => {
  const b = bridge();
  b.send({type: 'corvane.tts.stop'});
  await settle();
  assert.deepEqual(b.calls, []);
  b.send({type: 'corvane.tts.ping'});
  await settle();
  b.send({type: 'corvane.tts.stop'});
  assert.deepEqual(b.commands(), ['tts_available', 'tts_stop']);
  assert.deepEqual(b.calls[1], ['tts_stop', {}]);
});

test('requests while the first probe is in flight are dropped', async () => {
  let answer;
  const b = bridge({answers: {tts_available: () => new Promise((resolve) => (answer = resolve))}});
  const source = fakeSource();
  b.send({type: 'corvane.tts.ping'}, ORIGIN, source);
  b.send({type: 'corvane.tts.ping'}, ORIGIN, source);
  b.send({type: 'corvane.tts.speak', text: 'early'});
  b.send({type: 'corvane.tts.stop'});
  await settle();
  answer(true);
  await settle();
  assert.deepEqual(b.commands(), ['tts_available']);
  assert.equal(source.posted.length, 1, 'only the ping that started the probe is answered');

  b.send({type: 'corvane.tts.speak', text: 'late'});
  await settle();
  b.send({type: 'corvane.tts.stop'});
  assert.deepEqual(b.commands(), ['tts_available', 'tts_speak', 'tts_stop']);
});

test('unavailable speech: no pong, no speak, no stop, and no second probe', async () => {
  const throwing = {
    core: {
      invoke() {
        throw new Error('bridge gone');
      },
    },
  };
  const hostileGetter = {};
  Object.defineProperty(hostileGetter, 'core', {
    get() {
      throw new Error('no core');
    },
  });
  const cases = {
    'tts_available answers false': {available: false},
    'tts_available answers a falsy value': {answers: {tts_available: () => Promise.resolve(0)}},
    'tts_available fails': {answers: {tts_available: () => Promise.reject('Command tts_available not allowed by ACL')}},
    'invoke gives no promise': {answers: {tts_available: () => true}},
    'invoke throws': {shellApi: throwing},
    'the page API throws on access': {shellApi: hostileGetter},
    'no page API': {shellApi: undefined},
    'page API without invoke': {shellApi: {core: {}}},
  };
  for (const [name, opts] of Object.entries(cases)) {
    const b = bridge(opts);
    const source = fakeSource();
    for (let round = 0; round < 2; round++) {
      b.send({type: 'corvane.tts.ping'}, ORIGIN, source);
      b.send({type: 'corvane.tts.speak', text: 'x'});
      b.send({type: 'corvane.tts.stop'});
      await settle();
    }
    assert.deepEqual(source.posted, [], name);
    assert.deepEqual(b.win.posted, [], name);
    assert.ok(b.commands().every((cmd) => cmd === 'tts_available') && b.calls.length <= 1, name);
  }
});

test('failed speak and stop answers do not surface as unhandled rejections', async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  try {
    const b = bridge({
      answers: {
        tts_available: () => Promise.resolve(true),
        tts_speak: () => Promise.reject('no tts backend'),
        tts_stop: () => Promise.reject('refused'),
      },
    });
    b.send({type: 'corvane.tts.speak', text: 'x'});
    await settle();
    b.send({type: 'corvane.tts.stop'});
    await settle();
    await settle();
    assert.deepEqual(b.commands(), ['tts_available', 'tts_speak', 'tts_stop']);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});

test('foreign and malformed messages are ignored without an answer', async () => {
  const b = bridge();
  const source = fakeSource();
  const messages = [
    null,
    undefined,
    0,
    'corvane.tts.ping',
    {},
    {type: 42},
    {type: 'other.ping'},
    {type: 'CORVANE.TTS.PING'},
    {type: 'corvane.tts.pong'},
    {type: 'corvane.tts.unknown'},
    {type: 'corvane.tts.'},
  ];
  for (const data of messages) assert.doesNotThrow(() => b.send(data, ORIGIN, source));
  await settle();
  assert.deepEqual(b.calls, []);
  assert.deepEqual(source.posted, []);
});

test('the bridge speaks for a child frame that posts to its parent', async () => {
  // A cross-origin child frame of the platform posts to the top window.
  const top = bridge();
  const child = fakeSource();
  top.send({type: 'corvane.tts.ping'}, `https://play.${MAKER_DOMAIN}`, child);
  await settle();
  top.send({type: 'corvane.tts.speak', text: 'x'}, `https://play.${MAKER_DOMAIN}`, child);
  await settle();
  assert.deepEqual(child.posted, [{message: {type: 'corvane.tts.pong'}, targetOrigin: `https://play.${MAKER_DOMAIN}`}]);
  assert.deepEqual(top.commands(), ['tts_available', 'tts_speak']);
});
