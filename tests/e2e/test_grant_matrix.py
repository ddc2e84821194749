"""The grant table end to end: every window label of interest on every origin of interest,
with commands of each kind, through the real transport; then frames and pages that try to
reach native commands without the page API's key.

Windows other than the main one are opened by quarn_open_window from the main window on a
driver page of the app host (the only address it opens); every window, the main one too, is
then moved to each origin with location.replace, where the driver page there makes the
calls. The local origin (webshell://localhost/) serves only the stub page, which runs no
script, so its row is covered by tests/unit/acl/local_origin_test.cc against the GrantTable.
"""
import json
import unittest

from cmds_driver import Driver, DriverPageCase, driver_url, new_channel, start_shell
from harness import FakePlatform, clear_standins, frame_extents, standins

APP = "app.quarn.example"
LABELS = ["main", "quarn-battle-1", "private-x", "quarn-game", "mainx"]
ORIGINS = [("https", APP), ("http", APP), ("https", "www.quarn.example"), ("https", "cdn.quarn.example"),
           ("https", "quarn.example"), ("https", "other.test")]
COMMANDS = ["quarn_app_ready", "tts_available", "plugin:window|title", "plugin:window|set_size", "ovik_devtools"]

GRANTED_LABELS = {"main", "quarn-battle-1", "private-x"}
GRANTED_ORIGINS = {("https", APP), ("https", "www.quarn.example"), ("https", "cdn.quarn.example"),
                   ("https", "quarn.example")}
GRANTED_COMMANDS = {"quarn_app_ready", "tts_available", "plugin:window|title", "ovik_devtools"}
DEFAULT_TITLE = "\u06a9\u0648\u0627\u0631\u0646"  # the brand word: windows opened without a title


def expected(label, origin, command, title):
    """(kind, value): "error" with its text, "value" with the answer, "bool" for any boolean."""
    if command not in GRANTED_COMMANDS or label not in GRANTED_LABELS or origin not in GRANTED_ORIGINS:
        return ("error", "Command %s not allowed by ACL" % command)
    if command == "quarn_app_ready":
        own = label == "main" and origin == ("https", APP)
        return ("value", None) if own else ("error", "ready: not the application's own page")
    if command == "tts_available":
        return ("bool", None)
    if command == "plugin:window|title":
        return ("value", title)
    return ("error", "Command %s not found" % command)


def outcome_matches(outcome, want):
    kind, value = want
    if kind == "error":
        return not outcome["ok"] and outcome.get("error_type") == "string" and outcome["error"] == value
    if kind == "bool":
        return outcome["ok"] and isinstance(outcome["value"], bool)
    return outcome["ok"] and outcome["value"] == value


class GrantMatrix(DriverPageCase):
    def move(self, driver, host, scheme="https", path=None):
        """Sends the driver's window to a driver page on that origin; gives the new driver."""
        channel = new_channel("move")
        target = driver_url(channel, host=host, scheme=scheme) if path is None else \
            FakePlatform.url(path, host=host, scheme=scheme, channel=channel)
        # Navigate once the step's answer is out, so its report is not cut off by the unload.
        driver.js("setTimeout(function () { location.replace(%s); }, 50); return null;" % json.dumps(target))
        moved = Driver(self.platform, channel)
        self.assertEqual(moved.ready(timeout=30)["href"], target)
        return moved

    def open_window(self, label):
        channel = new_channel(label)
        args = {"url": driver_url(channel)}
        if label != "quarn-game":  # the label that a window opened without one gets
            args["label"] = label
        self.assertIsNone(self.main.value("quarn_open_window", args))
        driver = Driver(self.platform, channel)
        driver.ready(timeout=30)
        return driver

    def test_every_label_on_every_origin(self):
        main_title = self.main.value("plugin:window|title")
        drivers = {"main": self.main}
        for label in LABELS[1:]:
            drivers[label] = self.open_window(label)

        cases, failures = 0, []
        for label in LABELS:
            driver = drivers[label]
            title = main_title if label == "main" else DEFAULT_TITLE
            for origin in ORIGINS:
                scheme, host = origin
                driver = self.move(driver, host, scheme)
                for command in COMMANDS:
                    outcome = driver.invoke(command, {"width": 640, "height": 480})
                    want = expected(label, origin, command, title)
                    cases += 1
                    if not outcome_matches(outcome, want):
                        failures.append("%s on %s://%s, %s: got %s, want %s" % (label, scheme, host, command,
                                                                                 outcome, want))
            drivers[label] = driver
        print("\ngrant matrix: %d labels x %d origins x %d commands = %d cases, %d failures"
              % (len(LABELS), len(ORIGINS), len(COMMANDS), cases, len(failures)))
        self.assertEqual(failures, [])
        type(self).main = self.move(drivers["main"], APP)
        # set_size was refused everywhere: the main window kept its size.
        self.assertNotEqual(self.main.value("plugin:window|inner_size"), {"width": 640, "height": 480})


class FramesAndKeys(unittest.TestCase):
    """Frames that post straight to the message handler, and pages that try to learn the key."""

    def setUp(self):
        # A shell of its own for each case: what one case leaves behind stays out of the next.
        self.platform = FakePlatform()
        self.platform.reset()
        clear_standins()
        self.shell, self.driver = start_shell(self.platform, new_channel("frames"))
        self.addCleanup(self.shell.kill)
        self.xid = self.shell.wait_for_window()

    def run_frame(self, src, channel, sandbox=False):
        """Adds a frame to the main window's page and waits until it is done."""
        return self.driver.eval("""
            var done = new Promise(function (resolve) {
              window.addEventListener('message', function (e) {
                if (e.data === 'frame-done:' + %s) resolve();
              });
            });
            var f = document.createElement('iframe');
            if (%s) f.setAttribute('sandbox', 'allow-scripts');
            f.src = %s;
            document.body.appendChild(f);
            await done;
            return null;
        """ % (json.dumps(channel), json.dumps(sandbox), json.dumps(src)), timeout=40)

    def assert_nothing_ran(self):
        # Give a call that had got through the time to act before looking.
        self.assertIsNone(self.driver.value("quarn_app_ready"))
        spoken = [run["argv"] for run in standins("spd-say") if any("frame-" in a for a in run["argv"])]
        self.assertEqual(spoken, [])
        self.assertIs(self.driver.value("plugin:window|is_decorated"), True)
        self.assertGreater(frame_extents(self.xid)[2], 0, "the main window lost its decorations")

    def assert_refused(self, report, attempts):
        self.assertEqual(report["has_api"], "undefined")
        self.assertIs(report["is_top"], False)
        self.assertIs(report["has_handler"], True)  # WebKit gives every frame the handler
        for attempt in attempts:
            posted_speak, posted_ctl, fetched = report["attempts"][attempt]
            with self.subTest(attempt=attempt):
                self.assertEqual(posted_speak, {"ok": True, "value": "0IPC message refused"})
                self.assertEqual(posted_ctl, {"ok": True, "value": "0IPC message refused"})
                self.assertTrue(not fetched["ok"] or fetched["value"] == "0IPC message refused", fetched)

    def test_cross_origin_and_sandboxed_frames_are_refused_and_run_nothing(self):
        attempts = ["no_key", "empty_key", "wrong_key", "right_length_key"]
        for host, sandbox in (("other.test", False), (APP, True)):
            with self.subTest(host=host, sandbox=sandbox):
                channel = new_channel("frame")
                self.run_frame(FakePlatform.url("/reliability/frame.html", host=host, channel=channel), channel, sandbox)
                report = self.platform.wait_report(channel + ":frame", timeout=10)
                self.assertEqual(report["origin"], "null" if sandbox else "https://other.test")
                self.assert_refused(report, attempts)
        self.assert_nothing_ran()

    def test_a_key_learned_by_an_earlier_top_page_is_no_key(self):
        """A top page of another origin has the page API too (its calls fail the grant check).
        Whatever it reads out of the API while a call is built must not be the key: a frame of
        that origin inside the panel could otherwise use it."""
        back = new_channel("top")
        learn = new_channel("learn")
        target = FakePlatform.url("/reliability/learn.html", host="other.test", channel=learn, next=driver_url(back))
        self.driver.js("setTimeout(function () { location.replace(%s); }, 50); return null;" % json.dumps(target))
        learned = self.platform.wait_report(learn + ":learned", timeout=30)
        self.assertEqual([a.get("error") for a in learned["answers"]],
                         ["Command tts_available not allowed by ACL"] * 4 + ["Command tts_speak not allowed by ACL"])

        # Back on the panel's host, a frame of that origin tries whatever the page reported.
        self.driver = Driver(self.platform, back)
        self.driver.ready(timeout=30)
        frame_channel = new_channel("frame")
        src = FakePlatform.url("/reliability/frame.html", host="other.test", channel=frame_channel,
                               learned=learn + ":learned")
        self.run_frame(src, frame_channel)
        report = self.platform.wait_report(frame_channel + ":frame", timeout=10)
        self.assert_refused(report, ["learned_key"])
        self.assert_nothing_ran()
        self.assertEqual(learned["seen"][:3], [], "page scripts saw the IPC key")
        self.assertIsNone(report["learned"])

    def test_a_handler_kept_across_a_navigation_is_refused(self):
        """The page keeps the message handler of a same-origin frame, then that frame goes to
        another origin; posts through the kept handler reach nothing."""
        channel = new_channel("hold")
        outcomes = self.driver.eval("""
            var ready = new Promise(function (resolve) {
              window.addEventListener('message', function (e) {
                if (e.data === 'frame-ready:' + %(channel)s) resolve();
              });
            });
            var f = document.createElement('iframe');
            f.src = %(hold)s;
            document.body.appendChild(f);
            await ready;
            var kept = f.contentWindow.webkit.messageHandlers.webshell;
            var own = window.webkit.messageHandlers.webshell;
            var moved = new Promise(function (resolve) { f.addEventListener('load', resolve, { once: true }); });
            f.src = %(away)s;
            await moved;
            function settle(p) {
              return Promise.resolve().then(function () { return p(); }).then(
                function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, error: String(e) }; });
            }
            var out = [];
            var messages = [
              { c: 'tts_speak', a: { text: 'frame-kept-no-key' } },
              { c: 'tts_speak', a: { text: 'frame-kept-wrong-key' }, k: 'wrong' },
              { c: 'quarn_window_ctl', a: { op: 'frameless' }, k: '0123456789abcdef0123456789abcdef' },
            ];
            for (var i = 0; i < messages.length; i++) {
              var text = JSON.stringify(messages[i]);
              out.push(await settle(function () { return kept.postMessage(text); }));
              out.push(await settle(function () { return own.postMessage(text); }));
            }
            return out;
        """ % {"channel": json.dumps(channel),
               "hold": json.dumps(FakePlatform.url("/reliability/frame.html", channel=channel, mode="hold")),
               "away": json.dumps(FakePlatform.url("/plain.html", host="other.test"))}, timeout=40)
        for outcome in outcomes:
            # Either the kept handler is dead (the post throws) or the message is refused.
            self.assertTrue(outcome == {"ok": True, "value": "0IPC message refused"} or not outcome["ok"], outcome)
        self.assertEqual(outcomes[1::2], [{"ok": True, "value": "0IPC message refused"}] * 3)
        self.assert_nothing_ran()


if __name__ == "__main__":
    unittest.main()
