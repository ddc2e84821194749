"""The shared sign-in in the shell: command-line modes, start-up hand-off, page commands and
the signed-out watcher, against the real Secret Service and the HTTPS fake platform."""
import json
import os
import stat
import subprocess
import time
import unittest
import urllib.parse

from cmds_driver import Driver, driver_url, new_channel
from harness import FakePlatform, Shell, active_window, register_secret, sandbox_dir, wait_until

PANEL = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11"
BINARY = os.environ["QUARN_BINARY"]
USER_ID = "user_42"
REFRESH = "refresh-token-0123456789abcdef"
NEW_REFRESH = "rotated-refresh-token-9876543210"
ACCESS = "access-token-abcdefghijklmnop"
TICKET = "ticket-0123456789abcdefghij"
SECRETS = (REFRESH, NEW_REFRESH, ACCESS, TICKET, "session-access-token", "shared-refresh-token-zzzzzzzz")
register_secret(*SECRETS)  # searched for in everything the shells print and write
ATTRS = ["service", "ir.quarn.desktop.signin", "username", "shared", "target", "default"]


def signin_dir():
    return os.path.join(sandbox_dir(), "signin")


def env(**extra):
    values = {"QUARN_SIGNIN_DIR": signin_dir()}
    values.update(extra)
    return values


def store_record(user_id=USER_ID, refresh=REFRESH, text=None):
    if text is None:
        text = json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh, "updated_at": 1}, separators=(",", ":"))
    subprocess.run(["secret-tool", "store", "--label", "test record", *ATTRS], input=text, text=True, check=True)


def stored_record():
    result = subprocess.run(["secret-tool", "lookup", *ATTRS], capture_output=True, text=True)
    return json.loads(result.stdout) if result.returncode == 0 and result.stdout else None


def clear_record():
    subprocess.run(["secret-tool", "clear", *ATTRS], check=False)


def stamp():
    try:
        with open(os.path.join(signin_dir(), "signed-out-at")) as f:
            return int(f.read().strip())
    except FileNotFoundError:
        return None


def put_fifo_for_the_stamp():
    """A FIFO under the stamp's name, as anyone who can write the sign-in directory can make:
    opening it for reading blocks until somebody writes."""
    os.makedirs(signin_dir(), exist_ok=True)
    path = os.path.join(signin_dir(), "signed-out-at")
    os.mkfifo(path + ".fifo")
    os.rename(path + ".fifo", path)  # in the place of a stamp that earlier tests left
    return path


def remove_fifo(path):
    if os.path.exists(path) and stat.S_ISFIFO(os.lstat(path).st_mode):
        os.unlink(path)


def replace_stamp(value):
    """Puts a regular stamp file in the place of whatever is there."""
    path = os.path.join(signin_dir(), "signed-out-at")
    with open(path + ".new", "w") as f:
        f.write("%d\n" % value)
    os.rename(path + ".new", path)


def cli(*args, **extra_env):
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)  # the command-line modes need no display
    environment.update(env(**extra_env))
    return subprocess.run([BINARY, *args], env=environment, capture_output=True, text=True, timeout=60)


class HeldLock:
    """A fresh device.lock that another shell seems to hold."""

    def __enter__(self):
        os.makedirs(signin_dir(), exist_ok=True)
        self.path = os.path.join(signin_dir(), "device.lock")
        with open(self.path, "w") as f:
            f.write("99999\n")
        return self

    def __exit__(self, *exc):
        os.unlink(self.path)


class SigninBase(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()
        clear_record()
        self.outputs = []

    def tearDown(self):
        clear_record()
        for text in self.outputs:
            for secret in SECRETS:
                self.assertNotIn(secret, text, "a secret reached the shell's output")

    def run_cli(self, *args, **extra_env):
        result = cli(*args, **extra_env)
        self.outputs += [result.stdout, result.stderr]
        return result

    def keep(self, shell):
        self.outputs += [shell.stdout_text(), shell.stderr_text()]


class CommandLineModes(SigninBase):
    def test_state_mode_wins_and_leaves_the_record(self):
        store_record()
        for args in (["--quarn-signin-state", "--quarn-signout"], ["--quarn-signout", "--quarn-signin-state"]):
            result = self.run_cli(*args)
            self.assertEqual((result.returncode, result.stdout), (0, "shared sign-in: signed in\n"))
        self.assertEqual(stored_record()["user_id"], USER_ID)
        clear_record()
        self.assertEqual(self.run_cli("--quarn-signin-state").stdout, "shared sign-in: signed out\n")

    def test_signout_after_an_address_removes_the_record_and_tells_the_platform(self):
        store_record()
        result = self.run_cli("https://app.quarn.example/x", "--quarn-signout", QUARN_SHARED_SIGNIN="0")
        self.assertEqual((result.returncode, result.stdout), (0, "shared sign-in: signed out (record removed)\n"))
        self.assertIsNone(stored_record())
        logout = self.platform.requests("/api/auth/logout")
        self.assertEqual(len(logout), 1)
        self.assertEqual(json.loads(logout[0]["body"]), {"refreshToken": REFRESH, "everywhere": True})

    def test_signout_without_a_record_still_raises_the_stamp(self):
        before = int(time.time() * 1000)
        result = self.run_cli("--quarn-signout")
        self.assertEqual((result.returncode, result.stdout), (0, "shared sign-in: signed out (no record)\n"))
        self.assertGreaterEqual(stamp(), before)
        self.assertEqual(self.platform.requests("/api/auth/logout"), [])

    def test_busy_lock_fails_with_status_two(self):
        store_record()
        with HeldLock():
            started = time.monotonic()
            result = self.run_cli("--quarn-signout")
            self.assertGreaterEqual(time.monotonic() - started, 2.9)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, "shared sign-in: sign-out failed (busy)\n")
        self.assertEqual(result.stdout, "")
        self.assertIsNotNone(stored_record())
        self.assertIsNone(stamp())

    def test_an_option_with_a_value_is_no_mode(self):
        with Shell("--quarn-signout=1", env=env()) as shell:
            report = self.platform.wait_report("load", timeout=40)
            self.assertEqual(report["href"], PANEL)
            self.keep(shell)
        self.assertIsNone(stamp())
        self.assertNotIn("shared sign-in:", shell.stdout_text())


class StartupHandoff(SigninBase):
    def start(self, *args):
        shell = Shell(*args, env=env())
        shell.start()
        self.addCleanup(shell.kill)
        return shell

    def outcome(self, shell):
        line = shell.wait_for_stderr(r"\[quarn-signin\] start: [^\n]*", timeout=30)
        self.platform.wait_report("load", timeout=40)
        self.keep(shell)
        return line

    def route_refresh(self, status=200, **spec):
        if "body" not in spec:
            spec.setdefault("json", {"token": ACCESS, "refreshToken": NEW_REFRESH})
        self.platform.route("/api/auth/refresh", method="POST", status=status, **spec)

    def test_no_record(self):
        self.assertIn("start: own sign-in (no-record)", self.outcome(self.start()))

    def test_refresh_refused_deletes_the_record(self):
        store_record()
        self.route_refresh(401, json={"error": "nope"})
        self.assertIn("start: own sign-in (refused)", self.outcome(self.start()))
        self.assertIsNone(stored_record())
        request = self.platform.requests("/api/auth/refresh")[0]
        self.assertEqual(json.loads(request["body"]), {"refreshToken": REFRESH})

    def test_offline_answers_keep_the_old_record(self):
        for spec in ({"status": 500, "json": {}}, {"status": 200, "body": "<html>no</html>"},
                     {"status": 200, "json": {"refreshToken": NEW_REFRESH}}):
            with self.subTest(spec=spec):
                self.platform.reset()
                store_record()
                self.route_refresh(**spec)
                shell = self.start()
                self.assertIn("start: own sign-in (offline)", self.outcome(shell))
                shell.kill()
                self.assertEqual(stored_record()["refresh_token"], REFRESH)

    def test_ticket_failure_keeps_the_rotated_record_and_403_deletes_it(self):
        store_record()
        self.route_refresh()
        self.platform.route("/api/sso/ticket", method="POST", status=500, json={})
        shell = self.start()
        self.assertIn("start: own sign-in (offline)", self.outcome(shell))
        shell.kill()
        self.assertEqual(stored_record()["refresh_token"], NEW_REFRESH)
        ticket = self.platform.requests("/api/sso/ticket")[0]
        self.assertEqual(ticket["headers"]["authorization"], "Bearer " + ACCESS)

        self.platform.reset()
        self.route_refresh(json={"token": ACCESS, "refreshToken": NEW_REFRESH + "x"})
        self.platform.route("/api/sso/ticket", method="POST", status=403, json={})
        self.assertIn("start: own sign-in (refused)", self.outcome(self.start()))
        self.assertIsNone(stored_record())

    def test_rotated_token_that_makes_no_record_is_no_vault(self):
        store_record()
        self.route_refresh(json={"token": ACCESS, "refreshToken": "short"})
        self.assertIn("start: own sign-in (no-vault)", self.outcome(self.start()))
        self.assertEqual(stored_record()["refresh_token"], REFRESH)
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])

    def test_a_start_that_cannot_open_its_window_leaves_the_sign_in_alone(self):
        # The hand-off rotates the shared token; a shell that then dies for want of a display
        # would leave every other shell with a token it never passed on.
        store_record()
        self.route_refresh()
        result = self.run_cli()  # no arguments: the shell itself, without a display
        self.assertEqual(result.returncode, 1)
        self.assertIn("error while running quarn desktop shell: ", result.stderr)
        self.assertNotIn("[quarn-signin]", result.stderr)
        self.assertEqual(self.platform.requests("/api/auth/refresh"), [])
        self.assertEqual(stored_record()["refresh_token"], REFRESH)
        self.assertFalse(os.path.exists(os.path.join(signin_dir(), "device.lock")))

    def test_a_fifo_for_the_stamp_does_not_hold_up_the_start(self):
        self.addCleanup(remove_fifo, put_fifo_for_the_stamp())
        self.assertIn("start: own sign-in (no-record)", self.outcome(self.start()))

    def test_busy_lock_leaves_the_store_alone(self):
        store_record()
        with HeldLock():
            self.assertIn("start: own sign-in (busy)", self.outcome(self.start()))
        self.assertEqual(stored_record()["refresh_token"], REFRESH)
        self.assertEqual(self.platform.requests("/api/auth/refresh"), [])

    def test_hand_off_opens_the_panel_signed_in(self):
        store_record()
        self.route_refresh()
        self.platform.route("/api/sso/ticket", method="POST", json={"ticket": TICKET})
        start = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11&from=cli"
        self.platform.route("/api/sso/session", method="GET", status=302,
                            headers={"Location": "/app/velmo?standalone=1&sv=1.2.0.11&from=cli"}, body="")
        shell = self.start(start)
        self.assertIn("start: shared session \u2192 ticket hand-off", self.outcome(shell))
        first = [r for r in self.platform.requests() if r["method"] == "GET"][0]
        self.assertEqual(first["path"], "/api/sso/session?ticket=" + TICKET +
                         "&next=" + urllib.parse.quote("/app/velmo?standalone=1&sv=1.2.0.11&from=cli", safe=""))
        report = self.platform.wait_report("load", timeout=20)
        self.assertEqual(report["panel_url"], start)
        self.assertEqual(stored_record()["refresh_token"], NEW_REFRESH)


class PageCommands(SigninBase):
    def call(self, calls, switch=None, host="app.quarn.example"):
        """Runs the calls from the panel page (the own page) and gives their results."""
        self.platform.serve_page("/app/velmo", "invoke.html")
        self.calls_made = getattr(self, "calls_made", 0) + 1
        key = "k%d" % self.calls_made  # each run reports under its own key
        query = urllib.parse.urlencode({"key": key, "calls": json.dumps(calls)})
        extra = {} if switch is None else {"QUARN_SHARED_SIGNIN": switch}
        if host == "app.quarn.example":
            args = ["https://app.quarn.example/app/velmo?" + query]
        else:
            # Start on the app host, then move the main window to another host of the domain.
            self.platform.page("/app/velmo/go", "location.replace(%s);" %
                               json.dumps("https://%s/app/velmo?%s" % (host, query)))
            args = ["https://app.quarn.example/app/velmo/go"]
        with Shell(*args, env=env(**extra)) as shell:
            report = self.platform.wait_report(key, timeout=60)
            self.keep(shell)
        return [r.get("value") if r["ok"] else {"error": r["error"]} for r in report["results"]]

    def route_mint(self, ticket_status=200, session_status=200):
        self.platform.route("/api/sso/ticket", method="POST", status=ticket_status, json={"ticket": TICKET})
        self.platform.route("/api/sso/client-session", method="POST", status=session_status,
                            json={"user": {"id": "u-7"}, "token": "session-access-token",
                                  "refreshToken": "shared-refresh-token-zzzzzzzz"})

    def test_state_follows_the_store_and_the_own_page(self):
        self.assertEqual(self.call([{"cmd": "quarn_signin_state"}]), [{"signed_in": False}])
        store_record()
        self.assertEqual(self.call([{"cmd": "quarn_signin_state"}]), [{"signed_in": True}])
        self.assertEqual(self.call([{"cmd": "quarn_signin_state"}], switch="0"), [{"signed_in": False}])
        self.assertEqual(self.call([{"cmd": "quarn_signin_state"}], host="www.quarn.example"), [{"error": "no"}])

    def test_mint_and_share_write_the_record(self):
        self.route_mint()
        results = self.call([{"cmd": "quarn_signin_mint", "args": {"access": " " + ACCESS + " "}}])
        self.assertEqual(results, [True])
        self.assertEqual(stored_record()["user_id"], "u-7")
        self.assertEqual(self.run_cli("--quarn-signin-state").stdout, "shared sign-in: signed in\n")
        ticket = self.platform.requests("/api/sso/ticket")[0]
        self.assertEqual(ticket["headers"]["authorization"], "Bearer  " + ACCESS + " ")  # sent untrimmed
        self.assertEqual(json.loads(ticket["body"]), {"panel": "ovik-desktop"})

        clear_record()
        self.platform.reset()
        self.route_mint()
        self.assertEqual(self.call([{"cmd": "quarn_signin_share", "args": {"ticket": TICKET}}]), [True])
        self.assertEqual(json.loads(self.platform.requests("/api/sso/client-session")[0]["body"]), {"ticket": TICKET})
        self.assertEqual(stored_record()["user_id"], "u-7")

    def test_mint_failures(self):
        store_record()
        self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": "   "}},
                                    {"cmd": "quarn_signin_share", "args": {"ticket": ""}},
                                    {"cmd": "quarn_signin_mint", "args": {}}]),
                         [{"error": "bad-token"}, {"error": "bad-ticket"},
                          {"error": "invalid args `access` for command `quarn_signin_mint`: "
                                    "command quarn_signin_mint missing required key access"}])
        self.assertFalse(os.path.exists(os.path.join(signin_dir(), "device.lock")))
        self.route_mint(ticket_status=401)
        self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": ACCESS}}]), [{"error": "refused"}])
        self.assertEqual(stored_record()["refresh_token"], REFRESH)  # a refusal leaves the record
        self.platform.reset()
        self.route_mint(ticket_status=500)
        self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": ACCESS}}]),
                         [{"error": "unavailable"}])
        with HeldLock():
            self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": ACCESS}}]), [{"error": "busy"}])
        # A session whose refresh token makes no record: nothing is stored, the old record stays.
        self.platform.reset()
        self.platform.route("/api/sso/ticket", method="POST", json={"ticket": TICKET})
        self.platform.route("/api/sso/client-session", method="POST",
                            json={"user": {"id": "u-7"}, "token": "session-access-token", "refreshToken": "short"})
        self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": ACCESS}},
                                    {"cmd": "quarn_signin_share", "args": {"ticket": TICKET}}]),
                         [{"error": "no-vault"}, {"error": "no-vault"}])
        self.assertEqual(stored_record()["refresh_token"], REFRESH)
        self.assertFalse(os.path.exists(os.path.join(signin_dir(), "device.lock")))

    def test_switch_off_answers_false(self):
        self.assertEqual(self.call([{"cmd": "quarn_signin_mint", "args": {"access": ACCESS}},
                                    {"cmd": "quarn_signin_forget"}], switch="0"), [False, False])
        self.assertEqual(self.platform.requests("/api/sso/ticket"), [])

    def test_forget_true_then_false(self):
        store_record()
        self.assertEqual(self.call([{"cmd": "quarn_signin_forget"}, {"cmd": "quarn_signin_forget"}]), [True, False])
        self.assertIsNone(stored_record())
        self.assertIsNotNone(stamp())


class WatcherAndForgetHere(SigninBase):
    def test_forget_here_with_the_switch_off_still_cleans_up(self):
        self.platform.page("/app/velmo/here", """
          if (!sessionStorage.getItem('done')) {
            sessionStorage.setItem('done', '1');
            fetch('/__ctl/set-cookie?qn_test=1').then(function () {
              return qnReport('pre', {cookie: document.cookie});
            }).then(function () {
              return window.__WEBSHELL__.core.invoke('quarn_signin_forget_here', {});
            }).then(function (v) { qnReport('here', {value: v}); }, function (e) { qnReport('here', {error: String(e)}); });
          }""")
        with Shell("https://app.quarn.example/app/velmo/here", env=env(QUARN_SHARED_SIGNIN="0")) as shell:
            self.assertIn("qn_test=1", self.platform.wait_report("pre", timeout=40)["cookie"])
            self.assertEqual(self.platform.wait_report("here", timeout=40).get("value"), False)
            shell.wait_for_stderr(r"forget: this app clears its cookies now", timeout=10)
            report = self.platform.wait_report("load", timeout=20)  # the panel URL is loaded again
            self.assertEqual(report["href"], PANEL)
            self.assertNotIn("qn_test", report["cookie"])
            self.keep(shell)

    def test_forget_here_that_fails_changes_nothing_here(self):
        store_record()
        # After the answer the page proves its cookie is still sent.
        self.platform.page("/app/velmo/here", """
          if (!sessionStorage.getItem('done')) {
            sessionStorage.setItem('done', '1');
            fetch('/__ctl/set-cookie?qn_stay=1').then(function () {
              return window.__WEBSHELL__.core.invoke('quarn_signin_forget_here', {});
            }).then(function (v) { return qnReport('here', {value: v}); },
                    function (e) { return qnReport('here', {error: String(e)}); })
              .then(function () { return fetch('/probe'); });
          }""")
        with HeldLock():
            with Shell("https://app.quarn.example/app/velmo/here", env=env()) as shell:
                self.assertEqual(self.platform.wait_report("here", timeout=40).get("error"), "busy")
                probe = self.platform.wait_requests("/probe", timeout=10)[0]
                self.assertIn("qn_stay=1", probe["headers"].get("cookie", ""))
                time.sleep(2)
                self.assertNotIn("this app clears its cookies now", shell.stderr_text())
                self.assertEqual(self.platform.requests("/app/velmo"), [])  # the panel URL was not loaded
                self.keep(shell)
        self.assertEqual(stored_record()["refresh_token"], REFRESH)

    def test_a_signout_elsewhere_clears_cookies_and_reloads_the_start_address(self):
        start = "https://app.quarn.example/app/velmo/w?x=1"
        # Each load reports whether the cookie is there, then sets it and proves it is sent.
        self.platform.page("/app/velmo/w", """
          var had = document.cookie.indexOf('qn_w=1') >= 0;
          qnReport(had ? 'again' : 'fresh', {href: location.href}).then(function () {
            return fetch('/__ctl/set-cookie?qn_w=1');
          }).then(function () { return fetch('/probe'); });""")
        with Shell(start, env=env()) as shell:
            self.assertEqual(self.platform.wait_report("fresh", timeout=40)["href"], start)
            wait_until(lambda: any("qn_w=1" in r["headers"].get("cookie", "") for r in self.platform.requests("/probe")),
                       timeout=10)
            self.assertEqual(self.run_cli("--quarn-signout").returncode, 0)
            shell.wait_for_stderr(r"signed out elsewhere: clearing this app's cookies and showing the sign-in wall",
                                  timeout=10)
            wait_until(lambda: len(self.platform.reports("fresh")) == 2, timeout=20)
            self.assertEqual(self.platform.reports("fresh")[1]["href"], start)
            self.assertEqual(self.platform.reports("again"), [])
            self.keep(shell)

    def test_a_fifo_for_the_stamp_stops_neither_the_watcher_nor_the_focus_check(self):
        channel = new_channel("fifo")
        with Shell(driver_url(channel), env=env()) as shell:
            main = Driver(self.platform, channel)
            main.ready(timeout=40)
            main_xid = shell.wait_for_window()
            self.addCleanup(remove_fifo, put_fifo_for_the_stamp())
            time.sleep(3.5)  # the watcher has looked at it twice

            # The focus check runs on the main thread: another window takes the focus, then the
            # main window takes it back and still answers its page.
            other = new_channel("fifo-other")
            self.assertIsNone(main.value("quarn_open_window", {"url": driver_url(other), "label": "quarn-battle-fifo"}))
            Driver(self.platform, other).ready()
            wait_until(lambda: active_window() not in (None, main_xid), timeout=10, message="no other window in front")
            self.assertIsNone(main.value("quarn_window_ctl", {"op": "front"}))
            wait_until(lambda: active_window() == main_xid, timeout=10,
                       message="the main window did not take the focus")
            wait_until(lambda: main.value("plugin:window|is_focused") is True, timeout=10)
            self.assertNotIn("signed out elsewhere", shell.stderr_text())

            # A real stamp in its place is noticed as a sign-out elsewhere.
            replace_stamp(int(time.time() * 1000))
            shell.wait_for_stderr(r"signed out elsewhere: clearing this app's cookies and showing the sign-in wall",
                                  timeout=10)
            wait_until(lambda: len(self.platform.reports(channel + ":ready")) == 2, timeout=20,
                       message="the start address was not loaded again")
            self.keep(shell)

    def test_no_watcher_when_the_switch_is_off(self):
        with Shell(env=env(QUARN_SHARED_SIGNIN="0")) as shell:
            self.platform.wait_report("load", timeout=40)
            self.platform.reset()
            self.assertEqual(self.run_cli("--quarn-signout").returncode, 0)
            time.sleep(4)
            self.assertNotIn("signed out elsewhere", shell.stderr_text())
            self.assertEqual(self.platform.reports("load"), [])
            self.keep(shell)

    def test_forget_here_is_not_acted_on_again(self):
        store_record()
        self.platform.page("/app/velmo/bye", """
          if (!sessionStorage.getItem('done')) {
            sessionStorage.setItem('done', '1');
            window.__WEBSHELL__.core.invoke('quarn_signin_forget_here', {})
              .then(function (v) { qnReport('bye', {value: v}); }, function (e) { qnReport('bye', {error: String(e)}); });
          }""")
        with Shell("https://app.quarn.example/app/velmo/bye", env=env()) as shell:
            self.assertEqual(self.platform.wait_report("bye", timeout=40).get("value"), True)
            time.sleep(4)  # more than two watch periods
            self.assertNotIn("signed out elsewhere", shell.stderr_text())
            self.keep(shell)


if __name__ == "__main__":
    unittest.main()
