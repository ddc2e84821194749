// Launcher guard: a window of this shell belongs to one panel. When a page sends it to the
// platform's launcher page (after a sign-out, a "home" link, a stale redirect), the guard sends it
// back to the panel's start address. Sign-in and hand-off flows carry one of the kept query
// parameters and are left alone, and a bounce limit keeps a page that insists on the launcher
// from looping forever.
(function () {
  try {
    if (window.__QN_SCOPE_GUARD__) return;
    window.__QN_SCOPE_GUARD__ = true;

    var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'quarn_sso', 'signin', 'login', 'ticket'];
    var LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
    var OPEN_PANEL_PATH = '/app/browser'; // this panel opens any address by design
    var BOUNCE_KEY = 'quarn.scope.bounce';
    var BOUNCE_LIMIT = 3;
    var BOUNCE_WINDOW_MS = 15000;
    var FALLBACK_PARAM = 'qnb';
    var FALLBACK_LIMIT = 2;

    function parseAbsolute(text) {
      try {
        return new URL(text);
      } catch (e) {
        return null;
      }
    }

    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
    }

    function isLauncherPath(path) {
      return LAUNCHER_PATHS.indexOf(path) !== -1;
    }

    // Where a window on `here` should go back to, or '' to leave it alone. No side effects.
    function scopeTarget(start, here, referrer) {
      try {
        var startUrl = parseAbsolute(start);
        var hereUrl = parseAbsolute(here);
        if (!startUrl || !hereUrl) return '';
        if (!sameOrigin(startUrl, hereUrl)) return '';
        var panel = /^\/app\/([^/]+)/.exec(startUrl.pathname);
        if (!panel) return '';
        var ownPath = '/app/' + panel[1];
        if (ownPath === OPEN_PANEL_PATH) return '';
        var path = hereUrl.pathname;
        if (path === ownPath || path.indexOf(ownPath + '/') === 0) return '';
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
        }
        if (isLauncherPath(path)) return startUrl.href;
        if (typeof referrer === 'string' && referrer) {
          var from = parseAbsolute(referrer);
          if (from && sameOrigin(from, startUrl) && isLauncherPath(from.pathname)) return startUrl.href;
        }
        return '';
      } catch (e) {
        return '';
      }
    }

    window.__qnScopeTarget = scopeTarget;

    // Frames are the page's own business; only the window itself is brought back.
    if (window.top !== window) return;

    try {
      var start = window.__QN_PANEL_URL;
      if (typeof start !== 'string' || !start) return;
      var here = String(window.location.href);
      var referrer = '';
      try {
        var r = window.document.referrer;
        if (typeof r === 'string') referrer = r;
      } catch (e) { /* unreadable referrer counts as none */ }
      var target = scopeTarget(start, here, referrer);
      if (!target) return;

      try {
        var now = Date.now();
        var count = 0;
        var stored = window.sessionStorage.getItem(BOUNCE_KEY);
        if (stored !== null && stored !== undefined) {
          var last = JSON.parse(stored);
          if (last && typeof last === 'object' && typeof last.t === 'number' && typeof last.n === 'number' &&
              now - last.t < BOUNCE_WINDOW_MS) {
            count = Math.trunc(last.n);
          }
        }
        if (count >= BOUNCE_LIMIT) return;
        window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
        window.location.replace(target);
      } catch (e) {
        // Without session storage the count travels in the address itself.
        var m = new RegExp('[?&]' + FALLBACK_PARAM + '=(\\d+)').exec(here);
        var seen = m ? parseInt(m[1], 10) : 0;
        if (seen >= FALLBACK_LIMIT) return;
        var next = new URL(target);
        next.searchParams.set(FALLBACK_PARAM, String(seen + 1));
        window.location.replace(next.href);
      }
    } catch (e) { /* the guard never breaks a page */ }
  } catch (e) { /* the guard never breaks a page */ }
})();
