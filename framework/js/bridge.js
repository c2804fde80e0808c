// The framework's bridge, in an isolated script world of every frame. It takes
// calls from the page API (DOM events carrying text) and sends them native:
// small JSON calls to the script message handler that exists in this world
// only, with this world's own view of the document's origin, which page
// script cannot change; large bodies and bytes as POSTs to the invoke scheme
// with this world's own fetch, which the page's Content-Security-Policy does
// not govern and to which the engine adds the document's real Origin. The
// scheme's name is the native side's secret, told on request only to
// documents that may call something.
(function () {
  'use strict';
  const REQUEST = '__shell_ipc_request';
  const REQUEST_HEAD = '__shell_ipc_request_head';
  const REQUEST_BODY = '__shell_ipc_request_body';
  const RESPONSE = '__shell_ipc_response';
  const READY = '__shell_ipc_ready';
  const PING = '__shell_ipc_ping';
  const EVENTS = '__shell_ipc_events';
  const POLL = 'plugin:__events__|poll';
  const GRANT = 'plugin:__bridge__|scheme';
  // The native side's limits, checked here first where a look at the length
  // is enough, so that such a body never leaves the page's process. The
  // native side checks again; the texts are its own.
  const LIMIT = 64 * 1024 * 1024;
  const POLL_LIMIT = 64;
  // Past this many characters of JSON a call goes by the scheme, which
  // carries large bodies faster than the message handler (measured by the
  // invoke benchmark: about even at 16 KiB, the scheme 1.4x faster at 64 KiB).
  const LARGE = 16384;

  const fetchNative = window.fetch.bind(window);
  const handler = window.webkit.messageHandlers.__shell_invoke__;
  const postNative = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  const frame = Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');

  function post(scheme, cmd, body, kind) {
    return fetchNative(scheme + '://localhost/' + encodeURIComponent(cmd) + '?frame=' + frame + '&kind=' + kind, {
      method: 'POST',
      body,
      cache: 'no-store',
      credentials: 'omit',
    });
  }

  // A small JSON call by the message handler. [origin, frame, command] as
  // JSON, then the body: no command name can reach past the first newline.
  // Answers "1" or "0" (resolved or rejected), then the JSON answer.
  function postSmall(cmd, body) {
    return postNative(stringify([window.origin, frame, cmd]) + '\n' + body);
  }

  // This document's invoke scheme, asked for once: its name, or null when
  // this document may call nothing.
  let scheme = null;
  function invokeScheme() {
    if (!scheme) {
      scheme = postSmall(GRANT, '').then((answer) => (answer[0] === '1' ? parse(answer.slice(1)) : null));
      scheme.catch(() => { scheme = null; }); // a failed channel: ask again next time
    }
    return scheme;
  }

  // Answers the same text as postSmall.
  function send(cmd, body, kind) {
    const limit = cmd === POLL ? POLL_LIMIT : LIMIT;
    // Every character is at least a byte.
    if (body.length > limit) return Promise.resolve('0' + stringify('invalid invoke payload: larger than ' + limit + ' bytes'));
    if (kind === 'json' && body.length <= LARGE) return postSmall(cmd, body);
    return invokeScheme().then((name) => {
      // A document that may call nothing would be refused unread: its call
      // goes without the body.
      if (name === null) return postSmall(cmd, '');
      if (kind === 'bytes') {
        const bytes = new Uint8Array(body.length);
        for (let i = 0; i < body.length; i++) bytes[i] = body.charCodeAt(i);
        body = bytes;
      }
      return post(name, cmd, body, kind).then((response) =>
        response.text().then((text) => (response.status === 200 ? '1' : '0') + text));
    });
  }

  function reply(id, answer) {
    window.dispatchEvent(new CustomEvent(RESPONSE, { detail: id + '\n' + answer[0] + '\n' + answer.slice(1) }));
  }

  let polling = false;
  async function poll() {
    if (polling) return;
    polling = true;
    let failures = 0;
    while (polling) {
      let answer;
      try {
        answer = await postSmall(POLL, '');
      } catch (_) {
        if (++failures > 5) break;
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      failures = 0;
      if (answer[0] !== '1') break; // the native side forgot this frame
      if (answer !== '1[]') window.dispatchEvent(new CustomEvent(EVENTS, { detail: answer.slice(1) }));
    }
    polling = false;
  }

  function failed(error) {
    return '0' + stringify('the IPC channel failed: ' + String(error));
  }

  function answered(head, answer) {
    reply(head.id, answer);
    if (answer[0] === '1' && head.cmd === 'plugin:event|listen') poll();
  }

  function take(headText, body) {
    let head;
    try {
      head = parse(headText);
    } catch (_) {
      return;
    }
    if (head === null || typeof head !== 'object') return;
    const kind = head.kind === 'bytes' ? 'bytes' : 'json';
    send(String(head.cmd), body, kind).then(
      (answer) => answered(head, answer),
      (error) => answered(head, failed(error)));
  }

  // A call as one text, its head, a newline, then its body.
  window.addEventListener(REQUEST, (event) => {
    const message = event.detail;
    if (typeof message !== 'string') return;
    const newline = message.indexOf('\n');
    if (newline < 0) return;
    take(message.slice(0, newline), message.slice(newline + 1));
  });

  // A large call as two events, its head and then its body, so that its
  // body is never copied into one text with its head.
  let largeHead = null;
  window.addEventListener(REQUEST_HEAD, (event) => {
    largeHead = typeof event.detail === 'string' ? event.detail : null;
  });
  window.addEventListener(REQUEST_BODY, (event) => {
    const head = largeHead;
    largeHead = null;
    if (head !== null && typeof event.detail === 'string') take(head, event.detail);
  });

  window.addEventListener(PING, () => window.dispatchEvent(new CustomEvent(READY)));
  window.dispatchEvent(new CustomEvent(READY));
})();
