// The page API: window.__SHELL_API__ in every frame, in the page's own world.
// Calls go to the framework's bridge (an isolated script world) as DOM events
// carrying text; the bridge sends them to the native side. Nothing here is
// trusted by the native side: it learns who calls from the engine.
(function () {
  'use strict';
  if (window.__SHELL_API__) return;

  const REQUEST = '__shell_ipc_request';
  const REQUEST_HEAD = '__shell_ipc_request_head';
  const REQUEST_BODY = '__shell_ipc_request_body';
  // Past this many characters a body goes as an event of its own after its
  // head: joining them into one text would copy the body.
  const SPLIT = 16384;
  const RESPONSE = '__shell_ipc_response';
  const READY = '__shell_ipc_ready';
  const PING = '__shell_ipc_ping';
  const EVENTS = '__shell_ipc_events';

  // Captured now, so that later page code cannot intercept our traffic.
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fromCharCode = String.fromCharCode;
  const target = window;

  const calls = new Map();
  const queued = [];
  let ready = false;
  let nextCall = 1;

  function deliver(head, body) {
    if (body.length <= SPLIT) {
      dispatch.call(target, new Custom(REQUEST, { detail: head + '\n' + body }));
      return;
    }
    dispatch.call(target, new Custom(REQUEST_HEAD, { detail: head }));
    dispatch.call(target, new Custom(REQUEST_BODY, { detail: body }));
  }

  function send(head, body) {
    if (ready) deliver(head, body);
    else queued.push([head, body]);
  }

  addListener.call(target, READY, () => {
    if (ready) return;
    ready = true;
    for (const [head, body] of queued.splice(0)) deliver(head, body);
  });

  // "id\nok\nJSON"
  addListener.call(target, RESPONSE, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const first = text.indexOf('\n');
    const second = text.indexOf('\n', first + 1);
    const call = calls.get(Number(text.slice(0, first)));
    if (!call) return;
    calls.delete(Number(text.slice(0, first)));
    let value;
    try {
      value = parse(text.slice(second + 1));
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (text.slice(first + 1, second) === '1') call.resolve(value);
    else call.reject(value);
  });

  function binary(bytes) {
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let text = '';
    for (let i = 0; i < view.length; i += 0x8000) text += fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return text;
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let kind = 'json';
      let body;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          kind = 'bytes';
          body = binary(args);
        } else {
          body = stringify(args === undefined ? {} : args);
          if (body === undefined) body = 'null';
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      send(stringify({ id, cmd: String(cmd), kind }), body);
    });
  }

  // ---- events ----
  const handlers = new Map(); // handler id -> { event, handler }
  let nextHandler = 1;

  addListener.call(target, EVENTS, (event) => {
    let batch;
    try {
      batch = parse(event.detail);
    } catch (_) {
      return;
    }
    for (const message of batch) {
      for (const [id, entry] of handlers) {
        if (entry.event !== message.event) continue;
        try {
          entry.handler({ event: message.event, id, payload: message.payload });
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    }
  });

  async function unlisten(event, id) {
    handlers.delete(id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  async function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => unlisten(event, id);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emit_to(targetLabel, event, payload) {
    return invoke('plugin:event|emit_to', { target: targetLabel, event, payload });
  }

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten, emit, emit_to }),
  });
  // A plain property: a page that replaces it only changes its own view.
  window.__SHELL_API__ = api;
  dispatch.call(target, new Custom(PING));
})();
