// Desktop and speech bridge: tells the page it runs inside the desktop shell and answers the
// panels' quarn.tts.* messages with the shell's native speech, so a panel needs no changes to
// speak through the system's speech dispatcher. When native speech is missing nothing answers,
// and the panel keeps its own speech fallback.
(function () {
  try {
    if (window.__QUARN_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__QUARN_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__QUARN_DESKTOP__ = true;

    var PLATFORM_DOMAIN = '@QUARN_PLATFORM_DOMAIN@'.toLowerCase();
    var MAX_TEXT = 400;
    var DEFAULT_LANG = 'fa-IR';
    var DEFAULT_RATE = 1.0;
    var TYPE_PREFIX = 'quarn.tts.';

    function noop() {}

    function ownOrigin() {
      try {
        return String(window.location.origin);
      } catch (e) {
        return undefined;
      }
    }

    function isTrustedOrigin(origin) {
      if (typeof origin !== 'string') return false;
      if (origin === ownOrigin()) return true;
      var host;
      try {
        host = new URL(origin).hostname;
      } catch (e) {
        return false; // "null" and other opaque origins
      }
      if (host === PLATFORM_DOMAIN) return true;
      var suffix = '.' + PLATFORM_DOMAIN;
      if (host.slice(-suffix.length) === suffix) return true;
      return host === 'localhost' || host === '127.0.0.1';
    }

    // The shell's answer as a promise, or nothing when the shell cannot be reached.
    function callShell(cmd, args) {
      try {
        var api = window.__WEBSHELL__;
        if (!api || !api.core || typeof api.core.invoke !== 'function') return undefined;
        return api.core.invoke(cmd, args);
      } catch (e) {
        return undefined;
      }
    }

    // Fire and forget: the outcome does not matter, but a rejection must not reach the page.
    function sendToShell(cmd, args) {
      var answer = callShell(cmd, args);
      try {
        if (answer && typeof answer.then === 'function') answer.then(noop, noop);
      } catch (e) { /* ignored */ }
    }

    var probed = false;
    var available = false;

    // Asks the shell once per page; later callers get what is known at that moment.
    function probeNativeTts() {
      if (probed) return Promise.resolve(available);
      probed = true;
      var answer = callShell('tts_available', {});
      if (!answer || typeof answer.then !== 'function') {
        available = false;
        return Promise.resolve(false);
      }
      return Promise.resolve(answer).then(function (value) {
        available = !!value;
        return available;
      }, function () {
        available = false;
        return false;
      });
    }

    function speak(data) {
      var text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
      if (!text) return;
      var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
      var rate = (typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2) ? data.rate : DEFAULT_RATE;
      probeNativeTts().then(function (ok) {
        if (ok) sendToShell('tts_speak', { text: text, lang: lang, rate: rate });
      });
    }

    function stop() {
      if (probed && available) sendToShell('tts_stop', {});
    }

    function ping(event) {
      var source = event.source;
      var origin = event.origin;
      probeNativeTts().then(function (ok) {
        if (!ok) return;
        try {
          var target = source || window;
          target.postMessage({ type: 'quarn.tts.pong' }, origin === 'null' ? '*' : origin);
        } catch (e) { /* the asking frame may be gone */ }
      });
    }

    window.addEventListener('message', function (event) {
      try {
        var data = event.data;
        if (!data || typeof data !== 'object') return;
        var type = data.type;
        if (typeof type !== 'string' || type.indexOf(TYPE_PREFIX) !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (type === 'quarn.tts.speak') speak(data);
        else if (type === 'quarn.tts.stop') stop();
        else if (type === 'quarn.tts.ping') ping(event);
      } catch (e) { /* never break the page */ }
    });
  } catch (e) { /* never break the page */ }
})();
