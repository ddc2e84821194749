"""The grant table end to end: every window label of interest on every origin of interest,
with commands of each kind, through the real transport; then frames and pages that try to
reach native commands around the page API.

Windows other than the main one are opened by quarn_open_window from the main window on a
driver page of the app host (the only address it opens); every window, the main one too, is
then moved to each origin with location.replace, where the driver page there makes the
calls. The local origin (webshell://localhost/) serves only the stub page, which runs no
script, so its row is covered by tests/unit/acl/local_origin_test.cc against the GrantTable.
"""
import json
import os
import subprocess
import unittest

from cmds_driver import Driver, DriverPageCase, driver_url, new_channel, start_shell
from harness import FakePlatform, clear_standins, frame_extents, sandbox_dir, standins

# The shared sign-in record as the shells store it (see test_signin.py).
RECORD_ATTRS = ["service", "ir.quarn.desktop.signin", "username", "shared", "target", "default"]


def stored_record():
    result = subprocess.run(["secret-tool", "lookup", *RECORD_ATTRS], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 and result.stdout else None


def clear_record():
    subprocess.run(["secret-tool", "clear", *RECORD_ATTRS], check=False)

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
    """Frames that try every way to native commands, and pages that try to learn the key."""

    def setUp(self):
        # A shell of its own for each case, with the shared sign-in on: what one case leaves
        # behind stays out of the next, and a ticket that got through would change the record.
        self.platform = FakePlatform()
        self.platform.reset()
        clear_standins()
        clear_record()
        self.addCleanup(clear_record)
        self.marker = os.path.join(os.environ.get("TMPDIR", "/tmp"), "evil-ran")
        if os.path.exists(self.marker):
            os.unlink(self.marker)
        self.shell, self.driver = start_shell(self.platform, new_channel("frames"), env={
            "QUARN_SHARED_SIGNIN": "1", "QUARN_SIGNIN_DIR": os.path.join(sandbox_dir(), "signin-frames")})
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
        """ % (json.dumps(channel), json.dumps(sandbox), json.dumps(src)), timeout=60)

    def assert_nothing_ran(self):
        # Give a call that had got through the time to act before looking.
        self.assertIsNone(self.driver.value("quarn_app_ready"))
        spoken = [run["argv"] for run in standins("spd-say") if any("frame-" in a for a in run["argv"])]
        self.assertEqual(spoken, [])
        self.assertIs(self.driver.value("plugin:window|is_decorated"), True)
        self.assertGreater(frame_extents(self.xid)[2], 0, "the main window lost its decorations")
        # No ticket reached the platform, the shared record was not made, no installer ran.
        self.assertEqual([r for r in self.platform.requests() if "frame-ticket" in r["body"]], [])
        self.assertIsNone(stored_record())
        self.assertFalse(os.path.exists(self.marker), "the frame's installer ran")
        self.assertTrue(self.shell.running())

    def assert_refused(self, report, attempts):
        self.assertEqual(report["has_api"], "undefined")
        self.assertIs(report["is_top"], False)
        # The handler exists only in the layer's own script world, in the top frame.
        self.assertIs(report["has_handler"], False)
        for attempt in attempts:
            with self.subTest(attempt=attempt):
                # For each call: a post to a handler (none), a request to the layer's scheme
                # (WebKit blocks it for frames), a call event on the top document (another origin).
                for outcome in report["attempts"][attempt]:
                    self.assertIs(outcome["ok"], False, outcome)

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

    def test_no_page_script_learns_the_key(self):
        """Whatever a top page of another origin, or the panel's own page, does to prototypes,
        globals and built-ins while it makes calls, it sees no key, and a frame of another
        origin inside the panel gets nowhere with whatever the page reported."""
        for host in ("other.test", APP):
            with self.subTest(host=host):
                back = new_channel("top")
                learn = new_channel("learn")
                target = FakePlatform.url("/reliability/learn.html", host=host, channel=learn, next=driver_url(back))
                self.driver.js("setTimeout(function () { location.replace(%s); }, 50); return null;" % json.dumps(target))
                learned = self.platform.wait_report(learn + ":learned", timeout=60)
                answers = learned["answers"]
                self.assertEqual(len(answers), 8)
                if host == APP:
                    self.assertEqual([a for a in answers if not a["ok"]], [])
                else:
                    self.assertEqual([a.get("error") for a in answers],
                                     ["Command %s not allowed by ACL" % c for c in ["tts_available"] * 4 + [
                                         "tts_speak", "tts_available", "tts_speak", "tts_available"]])
                self.assertEqual(learned["seen"], [], "page scripts saw the IPC key")

                # Back on the panel's host, a frame of another origin tries whatever was reported.
                self.driver = Driver(self.platform, back)
                self.driver.ready(timeout=30)
                frame_channel = new_channel("frame")
                src = FakePlatform.url("/reliability/frame.html", host="other.test", channel=frame_channel,
                                       learned=learn + ":learned")
                self.run_frame(src, frame_channel)
                report = self.platform.wait_report(frame_channel + ":frame", timeout=10)
                self.assert_refused(report, ["learned_key"])
                self.assertIsNone(report["learned"])
        self.assert_nothing_ran()

    def test_no_page_script_finds_the_message_handler(self):
        """The message handler is registered in the layer's own script world only: neither the
        page, nor a frame of its own origin, nor one of another origin finds it."""
        found = self.driver.eval("""
            function handlerOf(w) {
              try { return typeof ((w.webkit && w.webkit.messageHandlers) || {}).webshell; }
              catch (e) { return 'unreachable'; }
            }
            async function frame(src) {
              var f = document.createElement('iframe');
              var loaded = new Promise(function (r) { f.addEventListener('load', r, { once: true }); });
              f.src = src;
              document.body.appendChild(f);
              await loaded;
              return f.contentWindow;
            }
            var own = await frame(%s);
            var other = await frame(%s);
            return { page: handlerOf(window), own_frame: handlerOf(own), other_frame: handlerOf(other) };
        """ % (json.dumps(FakePlatform.url("/plain.html")), json.dumps(FakePlatform.url("/plain.html", host="other.test"))),
            timeout=40)
        self.assertEqual(found, {"page": "undefined", "own_frame": "undefined", "other_frame": "unreachable"})
        self.assert_nothing_ran()


if __name__ == "__main__":
    unittest.main()
