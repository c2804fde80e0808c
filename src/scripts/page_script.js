// Injected page script of the desktop standalone: the desktop bridge, then the
// scope guard. The framework runs it at document start in every frame of the
// window (child frames included), in the page's own world, after the page API
// script and after a prefix that sets window.__CV_PANEL_URL. Each half runs at
// most once per document and never throws into the page.
//
// The build substitutes the maker's domain into MAKER_DOMAIN below; the
// program embeds the substituted text, never this file as it stands.
(function () {
  'use strict';

  var MAKER_DOMAIN = '@CORVANE_MAKER_DOMAIN@';

  // Desktop bridge: answers the platform's speech message protocol with the
  // native speech commands, and marks the page as running in the desktop app.
  function installDesktopBridge() {
    if (window.__CORVANE_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__CORVANE_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__CORVANE_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    function ownOrigin() {
      try {
        return String(window.location.origin);
      } catch (e) {
        return '';
      }
    }

    function isTrustedOrigin(origin) {
      if (typeof origin !== 'string') return false;
      if (origin === ownOrigin()) return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false; // "null" and other unparsable origins
      }
      return host === MAKER_DOMAIN || host.endsWith('.' + MAKER_DOMAIN) ||
             host === 'localhost' || host === '127.0.0.1';
    }

    // The page API may be missing (or replaced by the page); any failure here
    // reads as "no answer".
    function invoke(cmd, args) {
      try {
        var api = window.__SHELL_API__;
        if (api && api.core && typeof api.core.invoke === 'function') {
          return api.core.invoke(cmd, args);
        }
      } catch (e) {
        // fall through
      }
      return null;
    }

    // Fire and forget, but keep a refused command from surfacing as an
    // unhandled rejection in the page.
    function invokeQuietly(cmd, args) {
      var pending = invoke(cmd, args);
      try {
        if (pending && typeof pending.then === 'function') {
          pending.then(undefined, function () {});
        }
      } catch (e) {
        // ignored
      }
    }

    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      return new Promise(function (resolve) {
        var settled = false;
        function settle(available) {
          if (settled) return;
          settled = true;
          nativeTtsAvailable = available;
          resolve(available);
        }
        try {
          var pending = invoke('tts_available', {});
          if (!pending || typeof pending.then !== 'function') {
            settle(false);
            return;
          }
          pending.then(
              function (answer) {
                settle(!!answer);
              },
              function () {
                settle(false);
              });
        } catch (e) {
          settle(false);
        }
      });
    }

    // Cut to MAX_TEXT UTF-16 units without leaving half of a surrogate pair
    // at the end, which the native side could not decode.
    function speechText(value) {
      if (typeof value !== 'string') return '';
      var text = value.slice(0, MAX_TEXT);
      if (value.length > MAX_TEXT) {
        var last = text.charCodeAt(text.length - 1);
        var next = value.charCodeAt(MAX_TEXT);
        if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
          text = text.slice(0, -1);
        }
      }
      return text.trim();
    }

    function speechRate(value) {
      return typeof value === 'number' && value > 0 && value <= 2 ? value : 1.0;
    }

    function sendPong(event) {
      try {
        var target = event.source || window;
        var targetOrigin = event.origin === 'null' ? '*' : event.origin;
        target.postMessage({type: 'corvane.tts.pong'}, targetOrigin);
      } catch (e) {
        // a sender that went away or cannot be posted to gets nothing
      }
    }

    // Untrusted: any frame or window holding a reference to this one can post
    // here. Only the origin, which the browser sets, decides; the data is
    // read as plain values and never evaluated.
    function onMessage(event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== 'string' || !data.type.startsWith('corvane.tts.')) return;
        if (!isTrustedOrigin(event.origin)) return;

        switch (data.type) {
          case 'corvane.tts.speak': {
            var text = speechText(data.text);
            if (!text) return;
            var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
            var rate = speechRate(data.rate);
            probeNativeTts().then(function (available) {
              if (available) invokeQuietly('tts_speak', {text: text, lang: lang, rate: rate});
            });
            return;
          }
          case 'corvane.tts.stop':
            if (nativeTtsAvailable) invokeQuietly('tts_stop', {});
            return;
          case 'corvane.tts.ping':
            probeNativeTts().then(function (available) {
              if (available) sendPong(event);
            });
            return;
          default:
            return;
        }
      } catch (e) {
        // a malformed message is dropped
      }
    }

    window.addEventListener('message', onMessage);
  }

  // Scope guard: keeps the top frame on its own panel when a hosted
  // application sends it to the platform's launcher.
  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'corvane_sso', 'signin', 'login', 'ticket'];
  var LAUNCHER_ENTRIES = ['', '/', '/index.html', '/index.htm', '/home'];
  var BROWSER_PANEL = '/app/browser';
  var BOUNCE_KEY = 'corvane.scope.bounce';
  var BOUNCE_LIMIT = 3;
  var BOUNCE_WINDOW_MS = 15000;
  var FALLBACK_KEY = 'cvb';
  var FALLBACK_LIMIT = 2;

  function parseAbsolute(text) {
    if (typeof text !== 'string') return null;
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRIES.indexOf(path) !== -1;
  }

  // Pure: the address to send the window back to, or '' to leave it alone.
  // Pages may call it with anything, so every input is treated as untrusted.
  function scopeTarget(start, here, referrer) {
    try {
      var startUrl = parseAbsolute(start);
      var hereUrl = parseAbsolute(here);
      if (!startUrl || !hereUrl) return '';
      if (!sameOrigin(hereUrl, startUrl)) return '';

      var panel = /^\/app\/([^/]+)/.exec(startUrl.pathname);
      if (!panel) return '';
      var panelPath = '/app/' + panel[1];
      if (panelPath === BROWSER_PANEL) return '';

      if (hereUrl.pathname === panelPath || hereUrl.pathname.startsWith(panelPath + '/')) return '';
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
      }
      if (isLauncherEntry(hereUrl.pathname)) return startUrl.href;

      if (typeof referrer === 'string' && referrer !== '') {
        var refUrl = parseAbsolute(referrer);
        if (refUrl && sameOrigin(refUrl, startUrl) && isLauncherEntry(refUrl.pathname)) {
          return startUrl.href;
        }
      }
      return '';
    } catch (e) {
      return '';
    }
  }

  // The stored counter is page-writable: anything unexpected in it is read
  // as no count, and anything that fails sends us to the query counter.
  function bounceWithStorage(target) {
    var storage = window.sessionStorage;
    var now = Date.now();
    var n = 0;
    var raw = storage.getItem(BOUNCE_KEY);
    if (raw !== null && raw !== undefined) {
      var record = JSON.parse(raw);
      if (record && typeof record === 'object' && typeof record.t === 'number' &&
          now - record.t < BOUNCE_WINDOW_MS && typeof record.n === 'number') {
        n = record.n | 0;
      }
    }
    if (n >= BOUNCE_LIMIT) return;
    storage.setItem(BOUNCE_KEY, JSON.stringify({n: n + 1, t: now}));
    window.location.replace(target);
  }

  // The target with its "cvb" set to count: the first "cvb" is replaced, or
  // one is appended. The rest of the query stays byte for byte as written
  // (URLSearchParams would re-encode all of it).
  function withBounceCount(target, count) {
    var next = new URL(target);
    var query = next.search ? next.search.slice(1) : '';
    var pieces = query === '' ? [] : query.split('&');
    var entry = FALLBACK_KEY + '=' + count;
    var replaced = false;
    for (var i = 0; i < pieces.length && !replaced; i++) {
      if (pieces[i].split('=')[0] === FALLBACK_KEY) {
        pieces[i] = entry;
        replaced = true;
      }
    }
    if (!replaced) pieces.push(entry);
    next.search = '?' + pieces.join('&');
    return next.href;
  }

  function bounceWithQuery(here, target) {
    var seenMatch = /[?&]cvb=(\d+)/.exec(here);
    var seen = seenMatch ? parseInt(seenMatch[1], 10) : 0;
    if (seen >= FALLBACK_LIMIT) return;
    window.location.replace(withBounceCount(target, seen + 1));
  }

  function runScopeGuard() {
    if (window.__CV_SCOPE_GUARD__) return;
    window.__CV_SCOPE_GUARD__ = true;
    window.__cvScopeTarget = scopeTarget;

    var isTop;
    try {
      isTop = window.top === window.self;
    } catch (e) {
      isTop = false;
    }
    if (!isTop) return;

    var start = window.__CV_PANEL_URL;
    if (typeof start !== 'string' || start === '') return;
    var here = String(window.location.href);
    var referrer = '';
    try {
      if (typeof window.document.referrer === 'string') referrer = window.document.referrer;
    } catch (e) {
      referrer = '';
    }

    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      bounceWithStorage(target);
    } catch (e) {
      try {
        bounceWithQuery(here, target);
      } catch (e2) {
        // leave the page where it is
      }
    }
  }

  try {
    installDesktopBridge();
  } catch (e) {
    // the page runs without the bridge
  }
  try {
    runScopeGuard();
  } catch (e) {
    // the page runs unguarded
  }
})();
