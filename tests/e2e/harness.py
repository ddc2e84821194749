"""Helpers for end-to-end tests that run inside tests/e2e/sandbox/run.

    from harness import FakePlatform, Shell, standins, wait_until

Python standard library only. The contract is in tests/e2e/README.md.
"""

import atexit
import base64
import glob
import itertools
import json
import os
import re
import signal
import ssl
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

__all__ = [
    "SandboxError", "WaitTimeout", "sandbox_dir", "wait_until",
    "FakePlatform", "page_html", "Shell",
    "standins", "clear_standins", "standin_path",
    "xprop", "root_xprop", "client_windows", "active_window", "window_pid", "window_state",
    "window_title", "frame_extents", "window_geometry",
    "register_secret", "register_scanned", "shell_written_paths", "find_secrets",
]


PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


class SandboxError(RuntimeError):
    """The sandbox is missing or one of its parts answered wrongly."""


class WaitTimeout(AssertionError):
    """A condition a test waited for did not come true in time."""


def sandbox_dir():
    path = os.environ.get("SANDBOX_DIR")
    if not path or not os.environ.get("QUARN_FAKE_PLATFORM"):
        raise SandboxError("not inside the sandbox: run the test through tests/e2e/sandbox/run")
    return path


def wait_until(predicate, timeout=10.0, interval=0.05, message=None):
    """Calls predicate until it returns a true value, which is returned; raises
    WaitTimeout (an AssertionError) after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(message or "condition not met within %.1f s" % timeout)
        time.sleep(interval)


# --- the fake platform --------------------------------------------------------

def _with_body(spec, body):
    """bytes go as body_base64, text as body; a JSON value is passed as json=."""
    spec = dict(spec)
    if isinstance(body, (bytes, bytearray)):
        spec["body_base64"] = base64.b64encode(bytes(body)).decode("ascii")
    elif body is not None:
        spec["body"] = body
    return spec


REPORT_SCRIPT = """
window.qnReport = function (key, data) {
  return fetch('/__ctl/report', {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(Object.assign({key: key}, data || {})),
    keepalive: true,  // a report survives the page navigating away
  });
};
"""


def page_html(script="", title="Quarn test page", head="", body=""):
    """An HTML page with window.qnReport(key, data) defined before the given script."""
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>%s"
            "<script>%s</script></head>\n<body>%s<script>%s</script></body></html>\n"
            % (title, head, REPORT_SCRIPT, body, script))


class FakePlatform:
    """Client of the fake platform's control API, over verified HTTPS."""

    def __init__(self, base=None, timeout=30.0):
        sandbox_dir()
        self.base = (base or os.environ["QUARN_FAKE_PLATFORM"]).rstrip("/")
        self.timeout = timeout
        # The system trust store: in the sandbox it holds the test CA and nothing else.
        self._opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPSHandler(context=ssl.create_default_context()))

    def call(self, method, name, body=None, query=None, timeout=None):
        url = "%s/__ctl/%s" % (self.base, name)
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(request, timeout=timeout or self.timeout) as response:
                return json.loads(response.read().decode("utf-8"))
        except urllib.error.HTTPError as err:
            detail = err.read().decode("utf-8", errors="replace")
            raise SandboxError("fake platform: %s %s: %d %s" % (method, name, err.code, detail)) from None

    def reset(self):
        """Forgets routes, files, requests and reports."""
        self.call("POST", "reset", {})

    def route(self, path, body=None, **spec):
        """Scripts an answer: route("/api/auth/refresh", method="POST", status=200,
        json={...}, headers={...}, delay_ms=0, stall_after_headers_ms=0, close=False,
        times=None, host=None). body may be text or bytes."""
        spec = _with_body(spec, body)
        spec["path"] = path
        self.call("POST", "route", spec)

    def file(self, path, body, **spec):
        """Serves body (text or bytes) for GET of path: content_type, host, status,
        headers, chunk_size, chunk_delay_ms, content_length=True, chunked=False."""
        spec = _with_body(spec, body)
        spec["path"] = path
        self.call("POST", "file", spec)

    def page(self, path, script="", **spec):
        """Serves an HTML page that has window.qnReport and runs the given script."""
        html = page_html(script, **{k: spec.pop(k) for k in ("title", "head", "body") if k in spec})
        spec.setdefault("content_type", "text/html; charset=utf-8")
        self.file(path, html, **spec)

    def serve_page(self, path, name, **spec):
        """Serves one of tests/e2e/pages/ (e.g. "invoke.html") at another path, such as
        the panel's own /app/velmo, so its query drives it there."""
        with open(os.path.join(PAGES_DIR, name), "rb") as f:
            content = f.read()
        spec.setdefault("content_type", "text/html; charset=utf-8")
        self.file(path, content, **spec)

    def requests(self, path=None):
        """Requests seen (control calls excepted), oldest first. A path without a query
        matches any query."""
        return self.call("GET", "requests", query={"path": path} if path else None)

    def wait_requests(self, path=None, count=1, timeout=10.0):
        """The requests for path once there are at least count of them."""
        def enough():
            seen = self.requests(path)
            return seen if len(seen) >= count else None
        return wait_until(enough, timeout, 0.05,
                          "fewer than %d request(s) for %s within %.1f s" % (count, path, timeout))

    def report(self, key, **data):
        data["key"] = key
        self.call("POST", "report", data)

    def reports(self, key=None, wait_ms=0):
        """Reports posted so far (with that key), waiting up to wait_ms for the first."""
        query = {"wait_ms": int(wait_ms)}
        if key is not None:
            query["key"] = key
        return self.call("GET", "reports", query=query, timeout=self.timeout + wait_ms / 1000.0)

    def wait_report(self, key, timeout=10.0):
        """The first report with this key; WaitTimeout when none comes."""
        found = self.reports(key, wait_ms=timeout * 1000)
        if not found:
            raise WaitTimeout("no report %r within %.1f s" % (key, timeout))
        return found[0]

    @staticmethod
    def url(path="/", host="app.quarn.example", scheme="https", port=None, **query):
        netloc = host if port is None else "%s:%d" % (host, port)
        url = "%s://%s%s" % (scheme, netloc, path)
        if query:
            url += ("&" if "?" in path else "?") + urllib.parse.urlencode(query)
        return url


# --- stand-ins ----------------------------------------------------------------

def standin_path(name):
    """The stand-in on PATH for a program; delete or rename it to make the program
    missing for what starts after that."""
    sandbox_dir()
    return os.path.join(os.environ["QUARN_STANDIN_DIR"], name)


def park_standin(name):
    """Moves a program's stand-in aside, so that the program is missing (or whatever the
    caller puts in its place is found) for what starts after that. Gives the function that
    puts it back, replacing anything left in its place; calling it again does nothing."""
    path = standin_path(name)
    parked = path + ".parked"
    os.rename(path, parked)

    def put_back():
        if os.path.exists(parked):
            if os.path.lexists(path):
                os.remove(path)
            os.rename(parked, path)
    return put_back


def standins(prog=None):
    """Runs of the stand-ins recorded so far, oldest first: dicts with prog, argv
    (arguments after the program name), env, cwd, pid, ppid, time."""
    sandbox_dir()
    try:
        with open(os.environ["QUARN_STANDIN_LOG"], encoding="utf-8") as f:
            runs = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [r for r in runs if prog is None or r["prog"] == prog]


def clear_standins():
    sandbox_dir()
    with open(os.environ["QUARN_STANDIN_LOG"], "w"):
        pass


# --- X11 ----------------------------------------------------------------------

_ESCAPE = re.compile(rb'\\([0-7]{1,3}|.)', re.S)
_SIMPLE_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"\\": b"\\", b'"': b'"'}


def _unquote(text):
    """xprop's quoted string (printed in the C locale: octal escapes for other bytes)."""
    raw = text.encode("latin-1", errors="replace")
    if not (raw.startswith(b'"') and raw.endswith(b'"')):
        return text

    def replace(match):
        code = match.group(1)
        if code[:1].isdigit():
            return bytes([int(code, 8) & 0xFF])
        return _SIMPLE_ESCAPES.get(code, code)
    return _ESCAPE.sub(replace, raw[1:-1]).decode("utf-8", errors="replace")


def _xprop(target, prop):
    result = subprocess.run(["xprop", *target, "-notype", prop], capture_output=True,
                            env=dict(os.environ, LC_ALL="C"), timeout=10)
    out = result.stdout.decode("latin-1").strip()
    if result.returncode != 0 or not out or "not found" in out or "no such atom" in out:
        return None
    # "NAME = value" or "NAME: window id # 0x1, 0x2"
    match = re.match(r"^[^=:]+(?: = |:\s*)(.*)$", out, re.S)
    return match.group(1) if match else None


def xprop(window_id, prop):
    """A property of a window as xprop prints its value, or None when it is unset."""
    return _xprop(["-id", str(window_id)], prop)


def root_xprop(prop):
    return _xprop(["-root"], prop)


def _window_list(value):
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", value or "")]


def client_windows():
    """The top-level windows the window manager manages (_NET_CLIENT_LIST)."""
    return _window_list(root_xprop("_NET_CLIENT_LIST"))


def active_window():
    windows = _window_list(root_xprop("_NET_ACTIVE_WINDOW"))
    return windows[0] if windows and windows[0] != 0 else None


def window_pid(window_id):
    value = xprop(window_id, "_NET_WM_PID")
    return int(value) if value and value.isdigit() else None


def window_state(window_id):
    """The atoms of _NET_WM_STATE, e.g. {"_NET_WM_STATE_FULLSCREEN"}."""
    value = xprop(window_id, "_NET_WM_STATE")
    return {atom.strip() for atom in value.split(",") if atom.strip()} if value else set()


def window_title(window_id):
    value = xprop(window_id, "_NET_WM_NAME") or xprop(window_id, "WM_NAME")
    return _unquote(value) if value is not None else None


def frame_extents(window_id):
    """(left, right, top, bottom) of the window manager's frame; all 0 without decorations."""
    value = xprop(window_id, "_NET_FRAME_EXTENTS")
    return tuple(int(v) for v in value.split(",")) if value else None


def window_geometry(window_id):
    """(x, y, width, height) of the client area on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"), timeout=10).stdout
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", out, re.M))
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


# --- the shell ----------------------------------------------------------------

# The shell reads its language from these; a test that wants one sets it explicitly.
LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")


class Shell:
    """The shell under test as a child process:

        with Shell(FakePlatform.url("/invoke", cmd="tts_available"), env={"LANG": "fa_IR.UTF-8"}) as shell:
            window = shell.wait_for_window()
            ...
        # the shell and its process group are gone here

    env adds to (a value of None removes from) the sandbox's environment, in which the
    locale variables are unset. Output goes to files in the sandbox (stdout_path,
    stderr_path)."""

    _serial = itertools.count(1)

    def __init__(self, *args, env=None, binary=None, cwd=None, stdin=subprocess.DEVNULL):
        directory = sandbox_dir()
        self.binary = binary or os.environ.get("QUARN_BINARY")
        if not self.binary:
            raise SandboxError("QUARN_BINARY is not set")
        self.args = [str(a) for a in args]
        self.env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARIABLES}
        for name, value in (env or {}).items():
            if value is None:
                self.env.pop(name, None)
            else:
                self.env[name] = str(value)
        self.cwd = cwd
        self.stdin = stdin
        serial = next(self._serial)
        self.stdout_path = os.path.join(directory, "shell-%d.stdout" % serial)
        self.stderr_path = os.path.join(directory, "shell-%d.stderr" % serial)
        self.process = None
        register_scanned(self.stdout_path, self.stderr_path,
                         *shell_written_paths(self.env, identifier_of(self.binary)))

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([self.binary, *self.args], env=self.env, cwd=self.cwd,
                                            stdin=self.stdin, stdout=out, stderr=err,
                                            start_new_session=True)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()
        return False

    @property
    def pid(self):
        return self.process.pid

    @property
    def exit_code(self):
        """None while running; negative -N when ended by signal N."""
        return self.process.poll()

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("the shell did not exit within %.1f s" % timeout) from None

    def terminate(self, timeout=10.0):
        """SIGTERM to the shell, then SIGKILL to its process group if it lingers."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        self.kill()
        return self.exit_code

    def kill(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.process.wait()

    def stdout_text(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr_lines(self):
        return self.stderr_text().splitlines()

    def wait_for_stderr(self, pattern, timeout=10.0):
        """The first stderr line that matches the regular expression."""
        regex = re.compile(pattern)

        def find():
            return next((line for line in self.stderr_lines() if regex.search(line)), None)
        return wait_until(find, timeout, 0.05, "no stderr line matching %r within %.1f s:\n%s"
                          % (pattern, timeout, self.stderr_text()[-2000:]))

    def window_ids(self):
        """The shell's managed top-level windows (by _NET_WM_PID), in mapping order."""
        return [w for w in client_windows() if window_pid(w) == self.pid]

    def wait_for_window(self, count=1, timeout=20.0):
        """Waits until the shell has at least count windows; returns the first."""
        def enough():
            if not self.running():
                raise AssertionError("the shell exited (%s) before showing a window:\n%s"
                                     % (self.exit_code, self.stderr_text()[-2000:]))
            windows = self.window_ids()
            return windows if len(windows) >= count else None
        return wait_until(enough, timeout, 0.1, "the shell showed fewer than %d window(s) within %.1f s"
                          % (count, timeout))[0]

    def xprop(self, window_id, prop):
        return xprop(window_id, prop)


# --- secrets ------------------------------------------------------------------
# Tests register the tokens, tickets and passwords they hand the shell; every Shell registers
# its output and the places it writes. When the test process ends, all of it is searched (file
# contents and names) for every registered secret, and a finding fails the run: the summary
# above says OK, the last lines name the file and the exit status is 1. The harness's own
# recordings (stand-in log, fake platform log) are not searched.

IDENTIFIER = "io.quarn.desktop.velmo"
_secrets = set()
_scanned = set()


def register_secret(*texts):
    """Texts that must never appear in what the shell prints or writes."""
    _secrets.update(t for t in texts if t)


def register_scanned(*paths):
    """Files or directories to search at the end (those missing then are skipped)."""
    _scanned.update(os.path.abspath(p) for p in paths if p)


def identifier_of(binary):
    """The identifier that a shell binary (quarn-<panel>) was built with; it names the web data
    and cache folders."""
    name = os.path.basename(binary)
    return "io.quarn.desktop." + name[len("quarn-"):] if name.startswith("quarn-") else IDENTIFIER


def shell_written_paths(env=None, identifier=IDENTIFIER):
    """Where a shell with this environment writes: its sign-in directory, the temporary
    directory, and its web data and cache folders (named after its identifier)."""
    env = os.environ if env is None else env
    home = env.get("HOME", "")
    paths = [env.get("TMPDIR") or "/tmp",
             os.path.join(env.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share"), identifier),
             os.path.join(env.get("XDG_CACHE_HOME") or os.path.join(home, ".cache"), identifier)]
    if env.get("QUARN_SIGNIN_DIR"):
        paths.append(env["QUARN_SIGNIN_DIR"])
    else:
        base = env.get("XDG_RUNTIME_DIR") or env.get("TMPDIR") or "/tmp"
        paths += glob.glob(os.path.join(base, "quarn-signin-*"))
    return paths


def _files(paths):
    for path in sorted(paths):
        if os.path.isfile(path) and not os.path.islink(path):
            yield path
        for directory, _, names in os.walk(path):
            for name in names:
                full = os.path.join(directory, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    yield full


def find_secrets(paths=None, secrets=None):
    """[(file, secret)] for every registered (or given) secret found in a file's contents or
    name under the registered (or given) paths, and the number of files searched."""
    secrets = sorted(_secrets if secrets is None else secrets)
    needles = [(s, s.encode("utf-8")) for s in secrets]
    found, searched = [], set()
    for path in _files(_scanned if paths is None else paths):
        if path in searched:
            continue
        searched.add(path)
        try:
            with open(path, "rb") as f:
                content = f.read()
        except OSError:
            continue
        for text, needle in needles:
            if needle in content or text in path:
                found.append((path, text))
    return found, len(searched)


def _scan_at_exit():
    if not _secrets or not _scanned:
        return
    found, searched = find_secrets()
    import sys
    if not found:
        sys.stderr.write("secrets scan: %d secrets, %d files of the shell searched, none found\n"
                         % (len(_secrets), searched))
        return
    sys.stderr.write("secrets scan: FAILED: %d secrets, %d files searched\n" % (len(_secrets), searched))
    for path, _ in found:
        sys.stderr.write("secrets scan: a registered secret is in %s\n" % path)
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(1)


atexit.register(_scan_at_exit)
