"""The bridge script in a real window: the speech protocol and the launcher guard."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import path_without  # noqa: E402
from harness import FakePlatform, Shell, clear_standins, park_standin, standins, wait_until  # noqa: E402

PANEL = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11"

# Posts a ping to itself and reports a pong; the frame from other.test pings its parent.
PING_PAGE = """
  window.addEventListener('message', function (e) {
    if (e.data && e.data.type === 'quarn.tts.pong') qnReport('top-pong', {origin: e.origin});
  });
  window.postMessage({type: 'quarn.tts.ping'}, '*');
  var frame = document.createElement('iframe');
  frame.src = 'https://other.test/frame';
  document.body.appendChild(frame);
"""
FRAME_PAGE = """
  window.addEventListener('message', function (e) {
    if (e.data && e.data.type === 'quarn.tts.pong') qnReport('frame-pong', {});
  });
  parent.postMessage({type: 'quarn.tts.ping'}, '*');
  parent.postMessage({type: 'quarn.tts.speak', text: 'from the frame'}, '*');
  setTimeout(function () { qnReport('frame-done', {}); }, 1500);
"""


class SpeechBridge(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()
        self.platform.page("/app/velmo/ping", PING_PAGE)
        self.platform.page("/frame", FRAME_PAGE, host="other.test")
        clear_standins()

    def test_pong_only_for_trusted_pings_and_when_speech_exists(self):
        with Shell("https://app.quarn.example/app/velmo/ping"):
            self.assertEqual(self.platform.wait_report("top-pong", timeout=40)["origin"], "https://app.quarn.example")
            self.platform.wait_report("frame-done", timeout=20)
            self.assertEqual(self.platform.reports("frame-pong"), [])
        # The frame's speak message came from an untrusted origin: nothing was spoken.
        self.assertFalse([r for r in standins("spd-say") if "from the frame" in r["argv"]])

        self.platform.reset()
        self.platform.page("/app/velmo/ping", PING_PAGE)
        self.platform.page("/frame", FRAME_PAGE, host="other.test")
        # Without the speech engine the page keeps its own fallback: no pong.
        put_back = park_standin("spd-say")
        try:
            with Shell("https://app.quarn.example/app/velmo/ping", env={"PATH": path_without("spd-say")}):
                self.platform.wait_report("frame-done", timeout=40)
                time.sleep(0.5)
                self.assertEqual(self.platform.reports("top-pong"), [])
        finally:
            put_back()

    def test_speak_message_reaches_the_engine_cut_and_trimmed(self):
        text = "  " + "\u0633" * 450 + "  "
        self.platform.page("/app/velmo/speak", "window.postMessage({type: 'quarn.tts.speak', text: %r}, '*');"
                           % text)
        with Shell("https://app.quarn.example/app/velmo/speak"):
            runs = wait_until(lambda: [r["argv"] for r in standins("spd-say") if r["argv"][:1] == ["-r"]],
                              timeout=40)
        # Cut to 400 code units by the page, trimmed, then spoken at rate 1 in the default language.
        self.assertEqual(runs[0], ["-r", "0", "-l", "fa", "--", "\u0633" * 398])
        self.assertEqual(standins("spd-say")[0]["argv"], ["-C"])


class LauncherGuard(unittest.TestCase):
    def test_launcher_page_sends_the_window_back_at_most_three_times(self):
        platform = FakePlatform()
        platform.reset()
        # The panel goes to the launcher page "/" after loading; the guard sends it back.
        platform.page("/app/velmo", "qnReport('panel', {href: location.href});"
                                    "setTimeout(function () { location.href = '/'; }, 200);")
        platform.page("/", "window.addEventListener('load', function () {"
                           "  setTimeout(function () { qnReport('launcher', {href: location.href}); }, 300); });")
        with Shell():
            launcher = platform.wait_report("launcher", timeout=60)
            self.assertEqual(launcher["href"], "https://app.quarn.example/")
            panels = platform.reports("panel")
            # The first load and three bounces back; the fourth arrival at "/" stays.
            self.assertEqual(len(panels), 4)
            self.assertTrue(all(p["href"] == PANEL for p in panels))


if __name__ == "__main__":
    unittest.main()
