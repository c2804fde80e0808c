// The framework's bridge, in an isolated script world of every frame. It takes
// calls from the page API (DOM events carrying text) and sends them native:
// small JSON calls to the script message handler that exists in this world
// only, with this world's own view of the document's origin, which page
// script cannot change; large bodies and bytes as POSTs to the invoke scheme
// with this world's own fetch, which the page's Content-Security-Policy does
// not govern and to which the engine adds the document's real Origin.
(function () {
  'use strict';
  const REQUEST = '__shell_ipc_request';
  const RESPONSE = '__shell_ipc_response';
  const READY = '__shell_ipc_ready';
  const PING = '__shell_ipc_ping';
  const EVENTS = '__shell_ipc_events';
  const BASE = 'ipc://localhost/';
  const POLL = 'plugin:__events__|poll';
  // Past this many characters of JSON a call goes by the scheme, which
  // carries large bodies faster than the message handler.
  const LARGE = 65536;

  const fetchNative = window.fetch.bind(window);
  const handler = window.webkit.messageHandlers.__shell_invoke__;
  const postNative = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const random = new Uint8Array(16);
  crypto.getRandomValues(random);
  const frame = Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');

  function post(cmd, body, kind) {
    return fetchNative(BASE + encodeURIComponent(cmd) + '?frame=' + frame + '&kind=' + kind, {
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

  // Answers the same text as postSmall.
  function send(cmd, body, kind) {
    if (kind === 'json' && body.length <= LARGE) return postSmall(cmd, body);
    return post(cmd, body, kind).then((response) =>
      response.text().then((text) => (response.status === 200 ? '1' : '0') + text));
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

  window.addEventListener(REQUEST, (event) => {
    const message = event.detail;
    if (typeof message !== 'string') return;
    const newline = message.indexOf('\n');
    if (newline < 0) return;
    let head;
    try {
      head = JSON.parse(message.slice(0, newline));
    } catch (_) {
      return;
    }
    let body = message.slice(newline + 1);
    const kind = head.kind === 'bytes' ? 'bytes' : 'json';
    if (kind === 'bytes') {
      const bytes = new Uint8Array(body.length);
      for (let i = 0; i < body.length; i++) bytes[i] = body.charCodeAt(i);
      body = bytes;
    }
    send(String(head.cmd), body, kind).then(
      (answer) => answered(head, answer),
      (error) => answered(head, failed(error)));
  });

  window.addEventListener(PING, () => window.dispatchEvent(new CustomEvent(READY)));
  window.dispatchEvent(new CustomEvent(READY));
})();
