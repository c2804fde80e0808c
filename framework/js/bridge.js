// The framework's bridge, in an isolated script world of every frame. It takes
// calls from the page API (DOM events carrying text) and POSTs them to the
// invoke scheme with its own fetch, which page script cannot reach and the
// page's Content-Security-Policy does not govern. The engine adds the
// document's real Origin; the native side trusts only that.
(function () {
  'use strict';
  const REQUEST = '__shell_ipc_request';
  const RESPONSE = '__shell_ipc_response';
  const READY = '__shell_ipc_ready';
  const PING = '__shell_ipc_ping';
  const EVENTS = '__shell_ipc_events';
  const BASE = 'ipc://localhost/';
  const POLL = 'plugin:__events__|poll';

  const fetchNative = window.fetch.bind(window);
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

  function reply(id, ok, text) {
    window.dispatchEvent(new CustomEvent(RESPONSE, { detail: id + '\n' + (ok ? '1' : '0') + '\n' + text }));
  }

  let polling = false;
  async function poll() {
    if (polling) return;
    polling = true;
    let failures = 0;
    while (polling) {
      let response;
      let text;
      try {
        response = await post(POLL, '', 'json');
        text = await response.text();
      } catch (_) {
        if (++failures > 5) break;
        await new Promise((resolve) => setTimeout(resolve, 500));
        continue;
      }
      failures = 0;
      if (!response.ok) break; // the native side forgot this frame
      if (text !== '[]') window.dispatchEvent(new CustomEvent(EVENTS, { detail: text }));
    }
    polling = false;
  }

  window.addEventListener(REQUEST, async (event) => {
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
    let ok = false;
    let text;
    try {
      const response = await post(String(head.cmd), body, kind);
      text = await response.text();
      ok = response.status === 200;
    } catch (error) {
      text = JSON.stringify('the IPC channel failed: ' + String(error));
    }
    reply(head.id, ok, text);
    if (ok && head.cmd === 'plugin:event|listen') poll();
  });

  window.addEventListener(PING, () => window.dispatchEvent(new CustomEvent(READY)));
  window.dispatchEvent(new CustomEvent(READY));
})();
