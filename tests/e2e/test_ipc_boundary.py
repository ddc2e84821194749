"""The IPC boundary in a real window. A call is checked as the document that sent it, as that
document stood when it sent it, also while the shell replaces it with a load of the panel's
host; a message above the size bound or nested too deeply is refused with its own text and the
shell lives on; a page of another origin cannot push a large request body into the shell."""
import json
import os
import re
import subprocess
import time
import unittest

from cmds_driver import Driver, driver_url, new_channel, start_shell
from harness import FakePlatform, Shell, page_html, sandbox_dir, wait_until

BINARY = os.environ["QUARN_BINARY"]
APP = "app.quarn.example"
TOO_LARGE = "IPC message refused: larger than 8388608 bytes"
TOO_DEEP = "IPC message refused: JSON nested deeper than 256 levels"

# An app-host page that the shell starts on. With ?to= it goes there at once; otherwise it
# reports each load as "<channel>:load" and then goes wherever "<channel>:go:<its load count>"
# says. Served slowly, as a busy platform would, so that each load of it stays pending a while.
START_SCRIPT = """
(async function () {
  var params = new URLSearchParams(location.search);
  if (params.get('to')) { location.replace(params.get('to')); return; }
  var channel = params.get('channel');
  await qnReport(channel + ':load', {href: location.href});
  var loads = await (await fetch('/__ctl/reports?key=' + encodeURIComponent(channel + ':load'), {cache: 'no-store'})).json();
  var key = channel + ':go:' + loads.length;
  for (;;) {
    var found = await (await fetch('/__ctl/reports?wait_ms=1000&key=' + encodeURIComponent(key), {cache: 'no-store'})).json();
    if (found.length) { location.href = found[0].url; return; }
  }
})();
"""


def hammer_url(channel, **query):
    return FakePlatform.url("/boundary/hammer.html", host="other.test", channel=channel, **query)


class CallsAreCheckedAsTheirSender(unittest.TestCase):
    """A page of another origin in the main window calls without pause while the shell loads an
    address of the panel's host in its place. Until the new page commits, the old one still runs
    and the window already names the new address: none of its calls may pass."""

    ROUNDS = 4

    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()
        self.platform.route("/boundary/start", page_html(START_SCRIPT), delay_ms=300,
                            headers={"Content-Type": "text/html; charset=utf-8"})

    def wait_hammering(self, channel):
        wait_until(lambda: any(r["made"] >= 200 for r in self.platform.reports(channel + ":progress")), timeout=30,
                   message="the page made no calls")

    def assert_none_passed(self, channel):
        passed = [(r["cmd"], r["value"]) for r in self.platform.reports(channel + ":passed")]
        self.assertEqual(passed, [], "calls of the page of another origin passed")
        return max(r["made"] for r in self.platform.reports(channel + ":progress"))

    def test_while_the_watcher_reloads_the_start_address(self):
        signin = os.path.join(sandbox_dir(), "signin-boundary")
        start = new_channel("start")
        shell = Shell(FakePlatform.url("/boundary/start", channel=start),
                      env={"QUARN_SHARED_SIGNIN": "1", "QUARN_SIGNIN_DIR": signin}).start()
        self.addCleanup(shell.kill)
        cli_env = dict(os.environ, QUARN_SIGNIN_DIR=signin)
        cli_env.pop("DISPLAY", None)
        made = []
        for round_ in range(1, self.ROUNDS + 1):
            self.platform.wait_report(start + ":load", timeout=30)
            wait_until(lambda: len(self.platform.reports(start + ":load")) == round_, timeout=30)
            hammer = new_channel("hammer")
            self.platform.report("%s:go:%d" % (start, round_), url=hammer_url(hammer))
            self.wait_hammering(hammer)
            # A sign-out from another process: the watcher clears the cookies and loads the start
            # address in the main window, which still shows the page of another origin.
            self.assertEqual(subprocess.run([BINARY, "--quarn-signout"], env=cli_env, capture_output=True,
                                            timeout=60).returncode, 0)
            wait_until(lambda: len(self.platform.reports(start + ":load")) == round_ + 1, timeout=30,
                       message="the watcher did not load the start address")
            made.append(self.assert_none_passed(hammer))
        self.assertEqual(shell.stderr_text().count("signed out elsewhere: clearing this app's cookies"), self.ROUNDS)
        print("\ncalls made by the replaced pages: %s" % made)

    def test_while_an_error_page_for_the_panel_host_replaces_it(self):
        # The platform's host takes a while and then drops the connection: WebKit shows its
        # error page under that address of the panel's host.
        self.platform.route("/boundary/reset", delay_ms=300, close=True)
        made = []
        for _ in range(self.ROUNDS):
            hammer = new_channel("hammer")
            reset = FakePlatform.url("/boundary/reset", q="r" * 1024)
            target = hammer_url(hammer, go=reset, after=800)
            with Shell(FakePlatform.url("/boundary/start", to=target), env={"QUARN_SHARED_SIGNIN": "0"}) as shell:
                self.wait_hammering(hammer)
                wait_until(lambda: len(self.platform.requests("/boundary/reset")) > len(made), timeout=30,
                           message="the page did not go to the panel's host")
                # The error page has committed once the page of another origin stops reporting.
                wait_until(lambda: self.progress_stopped(hammer), timeout=30)
                made.append(self.assert_none_passed(hammer))
                self.assertTrue(shell.running())
        print("\ncalls made by the replaced pages: %s" % made)

    def progress_stopped(self, channel):
        before = len(self.platform.reports(channel + ":progress"))
        time.sleep(0.5)
        return len(self.platform.reports(channel + ":progress")) == before


class Bounds(unittest.TestCase):
    """Size and depth bounds of a message, and what a page of another origin can send."""

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.shell, cls.driver = start_shell(cls.platform, new_channel("bounds"))

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def peak_kib(self):
        with open("/proc/%d/status" % self.shell.pid) as f:
            return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))

    def move(self, host):
        channel = new_channel("bounds")
        self.driver.js("setTimeout(function () { location.replace(%s); }, 50); return null;"
                       % json.dumps(driver_url(channel, host=host)))
        driver = Driver(self.platform, channel)
        driver.ready(timeout=30)
        type(self).driver = driver
        return driver

    def test_a_page_of_another_origin_cannot_push_a_large_body_in(self):
        driver = self.move("other.test")
        before = self.peak_kib()
        outcome = driver.eval("""
            var body = new Uint8Array(300 << 20);
            body.fill(65);
            var out = [];
            for (var i = 0; i < 3; i++) {
              var started = performance.now();
              try { out.push('answered: ' + await (await fetch('webshell://ipc/', {method: 'POST', body: body})).text()); }
              catch (e) { out.push('failed: ' + e); }
              out.push(Math.round(performance.now() - started));
            }
            return out;
        """, timeout=120)
        grown_mib = (self.peak_kib() - before) / 1024
        print("\n3 x 300 MiB from other.test: %s, UI process peak grew %.1f MiB" % (outcome, grown_mib))
        for answer in outcome[0::2]:
            self.assertTrue(answer.startswith("failed: "), answer)
        for ms in outcome[1::2]:
            self.assertLess(ms, 10000)
        self.assertLess(grown_mib, 64)
        self.assertTrue(self.shell.running())
        self.assertEqual(driver.error("quarn_app_ready"), "Command quarn_app_ready not allowed by ACL")
        self.move(APP)

    def test_a_call_above_the_bound_is_refused(self):
        driver = self.move(APP)
        # Over the bound in code units, refused before it is sent; and under it in code units but
        # over it in bytes, refused by the shell.
        for text in ("'x'.repeat(9 << 20)", "'\\u00e9'.repeat(5 << 20)"):
            with self.subTest(text=text):
                outcome = driver.eval("""
                    try { await window.__WEBSHELL__.core.invoke('plugin:event|emit', {event: 'big', payload: %s}); return 'answered'; }
                    catch (e) { return String(e); }
                """ % text, timeout=60)
                self.assertEqual(outcome, TOO_LARGE)
        # A request body without the key is refused after its first line, whatever its size.
        refused = driver.eval("""
            var body = new Uint8Array(64 << 20);
            body.fill(65);
            return await (await fetch('webshell://ipc/', {method: 'POST', body: body})).text();
        """, timeout=60)
        self.assertEqual(refused, "0IPC message refused")
        self.assertIsNone(driver.value("quarn_app_ready"))

    def test_deep_json_is_refused_and_the_shell_lives_on(self):
        driver = self.move(APP)
        # Made by hand, as a page could, for both paths; then through the page API.
        outcome = driver.eval("""
            function send(path, depth) {
              var id = 900000 + depth + (path === 'L' ? 1 : 0);
              var call = '{"c":"plugin:event|emit","a":{"event":"deep","payload":' +
                         '['.repeat(depth) + ']'.repeat(depth) + '}}';
              return new Promise(function (resolve) {
                document.addEventListener('webshell:reply', function listener(e) {
                  if (e.detail.slice(0, e.detail.indexOf('\\n')) !== String(id)) return;
                  document.removeEventListener('webshell:reply', listener);
                  resolve(e.detail.slice(e.detail.indexOf('\\n') + 1));
                });
                document.dispatchEvent(new CustomEvent('webshell:call', {detail: id + ' ' + path + '\\n' + call, cancelable: true}));
              });
            }
            function nested(depth) { var v = []; for (var i = 1; i < depth; i++) v = [v]; return v; }
            var api = window.__WEBSHELL__.core;
            var out = {small: await send('S', 100000), large: await send('L', 100000)};
            try { out.api = await api.invoke('plugin:event|emit', {event: 'deep', payload: nested(300)}); }
            catch (e) { out.api = String(e); }
            out.at_the_bound = await api.invoke('plugin:event|emit', {event: 'deep', payload: nested(254)});
            return out;
        """, timeout=60)
        self.assertEqual(outcome, {"small": "0" + TOO_DEEP, "large": "0" + TOO_DEEP, "api": TOO_DEEP,
                                   "at_the_bound": None})
        self.assertTrue(self.shell.running())
        self.assertIsNone(driver.value("quarn_app_ready"))


if __name__ == "__main__":
    unittest.main()
