// Runs the built page script in a fake browser window made with node:vm.
// CORVANE_PAGE_SCRIPT names the substituted script from the build tree, so the
// tests see exactly the text the program embeds.
'use strict';

const fs = require('node:fs');
const vm = require('node:vm');

const scriptPath = process.env.CORVANE_PAGE_SCRIPT;
if (!scriptPath) throw new Error('CORVANE_PAGE_SCRIPT is not set');
const SCRIPT = fs.readFileSync(scriptPath, 'utf8');

const MAKER_DOMAIN = process.env.CORVANE_MAKER_DOMAIN || 'corvane.test';
const ORIGIN = `https://app.${MAKER_DOMAIN}`;
const START = `${ORIGIN}/app/analytics?standalone=1&sv=1.0.2.15`;

// The script prefix as the shell writes it (JSON quoting is enough for the
// plain addresses used here).
function prefix(panelUrl, bootLang) {
  let text = '';
  if (panelUrl !== undefined) text += `window.__CV_PANEL_URL=${JSON.stringify(panelUrl)};\n`;
  if (bootLang !== undefined) text += `window.__CV_BOOT_LANG=${JSON.stringify(bootLang)};\n`;
  return text;
}

// Session storage for one window and origin; `broken` makes every access throw.
class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

// Options:
//   href, referrer     the document's address and referrer
//   panelUrl           value of __CV_PANEL_URL (default START; undefined: no prefix line)
//   child              run as a child frame (window.top is another window)
//   storage            a FakeStorage, or 'throws' for a storage that cannot be used
//   shellApi           value of window.__SHELL_API__ (undefined: none)
//   now                the page clock, in ms since the epoch
//   replaceThrows      location.replace throws
function makeWindow(opts = {}) {
  const href = opts.href ?? START;
  const panelUrl = 'panelUrl' in opts ? opts.panelUrl : START;
  const url = new URL(href);
  const replaced = [];
  const posted = [];
  const listeners = [];

  const location = {
    href,
    origin: opts.origin ?? url.origin,
    replace(target) {
      if (opts.replaceThrows) throw new Error('navigation refused');
      replaced.push(String(target));
    },
  };

  const sandbox = {
    URL,
    location,
    document: {referrer: opts.referrer ?? ''},
    addEventListener(type, listener) {
      listeners.push({type, listener});
    },
    postMessage(message, targetOrigin) {
      posted.push({to: 'self', message: plain(message), targetOrigin});
    },
    __testNow: () => opts.now ?? Date.now(),
  };
  if (opts.storage === 'throws') {
    Object.defineProperty(sandbox, 'sessionStorage', {
      get() {
        throw new Error('SecurityError');
      },
    });
  } else {
    sandbox.sessionStorage = opts.storage ?? new FakeStorage();
  }
  if (opts.shellApi !== undefined) sandbox.__SHELL_API__ = opts.shellApi;

  const context = vm.createContext(sandbox);
  sandbox.window = context;
  sandbox.self = context;
  sandbox.top = opts.child ? {isParent: true} : context;
  vm.runInContext('Date.now = function () { return __testNow(); };', context);

  const win = {
    context,
    replaced,
    posted,
    listeners,
    run(text = prefix(panelUrl) + SCRIPT) {
      vm.runInContext(text, context, {filename: 'page_script.js'});
      return win;
    },
    get(name) {
      return context[name];
    },
    messageListeners() {
      return listeners.filter((l) => l.type === 'message');
    },
    // Delivers a window message to every message listener.
    dispatch(event) {
      for (const {listener} of win.messageListeners()) listener(event);
    },
  };
  return win;
}

// A fake page API: records each call (as JSON, as the native side would see
// it) and answers per command with a function returning the result.
function fakeShellApi(answers = {}) {
  const calls = [];
  const api = {
    core: {
      invoke(cmd, args) {
        calls.push([cmd, plain(args)]);
        const answer = answers[cmd];
        return answer ? answer(args) : Promise.resolve(null);
      },
    },
  };
  return {api, calls};
}

// A fake source window of a message, recording what is posted to it.
function fakeSource() {
  const posted = [];
  return {
    posted,
    postMessage(message, targetOrigin) {
      posted.push({message: plain(message), targetOrigin});
    },
  };
}

// Copies a value out of the vm realm so that deepStrictEqual compares data only.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Lets every pending promise callback run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = {SCRIPT, MAKER_DOMAIN, ORIGIN, START, prefix, FakeStorage, makeWindow, fakeShellApi, fakeSource, settle};
