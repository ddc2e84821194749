"""Window commands: quarn_window_ctl on real windows under openbox, quarn_open_window and
quarn_open_app_window; the gate commands on a hidden main window.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_windows.py (from tests/e2e).
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import PANEL_URL, Driver, DriverPageCase, driver_url, new_channel  # noqa: E402
from harness import (active_window, client_windows, frame_extents, wait_until,  # noqa: E402
                     window_geometry, window_pid, window_state, window_title, xprop)

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
SCREEN = (1280, 1024)  # the sandbox's X screen; openbox reserves nothing of it
OPS = ["size", "close", "front", "maximize", "framed", "frameless", "fullscreen"]


class ShellCase(DriverPageCase):
    """One shell for the class, its main window on a driver page."""

    def ctl(self, page, op, **sizes):
        return page.invoke("quarn_window_ctl", dict(op=op, **sizes))

    def getter(self, name, label=None):
        return self.main.value("plugin:window|" + name, {} if label is None else {"label": label})

    def until(self, predicate, message, timeout=10.0):
        return wait_until(predicate, timeout, 0.05, message)

    def open_window(self, label=None, host="app.quarn.example", port=None, **extra):
        """Opens a window on a driver page of its own; returns its driver once the page is up."""
        channel = new_channel(label or "unlabelled")
        args = dict(url=driver_url(channel, host=host, port=port), **extra)
        if label is not None:
            args["label"] = label
        self.assertIsNone(self.main.value("quarn_open_window", args))
        page = Driver(self.platform, channel)
        page.loaded = page.ready()
        # Only pages that the grants admit can close their window (not on another port).
        if port is None and label is not None and label.startswith(("quarn-battle-", "private-")):
            self.addCleanup(self.close_window, page, label)
        return page

    def close_window(self, page, label):
        if self.main.invoke("plugin:window|is_visible", {"label": label})["ok"]:
            page.send(cmd="quarn_window_ctl", args={"op": "close"})
            self.until(lambda: not self.main.invoke("plugin:window|is_visible", {"label": label})["ok"],
                       "window %s did not close" % label)

    def window_of(self, title):
        """The shell's window whose title is `title`."""
        return self.until(lambda: next((w for w in self.shell.window_ids() if window_title(w) == title), None),
                          "no window titled %r" % title)


class WindowCtl(ShellCase):
    def setUp(self):
        # Every case starts from a maximized, decorated, windowed main window.
        for op in ("framed", "maximize"):
            self.assertIsNone(self.main.value("quarn_window_ctl", {"op": op}))
        self.until(lambda: MAXIMIZED <= window_state(self.main_xid) and self.getter("is_maximized"), "not maximized")

    def test_size_leaves_fullscreen_and_maximized_then_resizes_and_centers(self):
        self.assertTrue(self.ctl(self.main, "fullscreen")["ok"])
        self.until(lambda: FULLSCREEN in window_state(self.main_xid) and self.getter("is_fullscreen"), "not fullscreen")

        self.assertEqual(self.ctl(self.main, "size", width=800, height=600)["value"], None)

        def settled():
            state = window_state(self.main_xid)
            return (not state & (MAXIMIZED | {FULLSCREEN}) and not self.getter("is_maximized")
                    and not self.getter("is_fullscreen") and self.getter("inner_size") == {"width": 800, "height": 600})
        self.until(settled, "not a plain 800 x 600 window: %s %s" % (window_state(self.main_xid), self.getter("inner_size")))
        # Centered: the frame's top left corner sits where a window of that size is centered.
        left, _, top, _ = frame_extents(self.main_xid)
        x, y, width, height = window_geometry(self.main_xid)
        self.assertEqual((width, height), (800, 600))
        self.assertEqual((x - left, y - top), ((SCREEN[0] - 800) // 2, (SCREEN[1] - 600) // 2))

    def test_size_defaults_and_the_main_windows_minimum(self):
        self.assertIsNone(self.ctl(self.main, "size")["value"])
        self.until(lambda: self.getter("inner_size") == {"width": 1280, "height": 800}, "not 1280 x 800")
        # 320 x 240 is asked for; the main window keeps its 480 x 360 minimum.
        self.assertIsNone(self.ctl(self.main, "size", width=100, height=239.5)["value"])
        self.until(lambda: self.getter("inner_size") == {"width": 480, "height": 360}, "not 480 x 360")
        left, _, top, _ = frame_extents(self.main_xid)
        x, y, _, _ = window_geometry(self.main_xid)
        self.assertEqual((x - left, y - top), ((SCREEN[0] - 480) // 2, (SCREEN[1] - 360) // 2))

    def test_maximize_twice_stays_maximized(self):
        self.assertIsNone(self.ctl(self.main, "size", width=640, height=480)["value"])
        self.until(lambda: not self.getter("is_maximized"), "still maximized")
        for _ in range(2):
            self.assertIsNone(self.ctl(self.main, "maximize")["value"])
        self.until(lambda: MAXIMIZED <= window_state(self.main_xid) and self.getter("is_maximized"), "not maximized")

    def test_frameless_and_framed(self):
        self.assertIsNone(self.ctl(self.main, "frameless")["value"])
        self.until(lambda: not self.getter("is_decorated") and frame_extents(self.main_xid) == (0, 0, 0, 0),
                   "still decorated")
        self.assertIsNone(self.ctl(self.main, "framed")["value"])
        self.until(lambda: self.getter("is_decorated") and (frame_extents(self.main_xid) or (0,))[2] > 0,
                   "no decorations")

    def test_fullscreen(self):
        self.assertIsNone(self.ctl(self.main, "fullscreen")["value"])
        self.until(lambda: FULLSCREEN in window_state(self.main_xid), "not fullscreen")
        self.until(lambda: window_geometry(self.main_xid) == (0, 0) + SCREEN, "not covering the screen")
        self.assertIsNone(self.ctl(self.main, "size")["value"])  # back to a window
        self.until(lambda: FULLSCREEN not in window_state(self.main_xid), "still fullscreen")

    def test_unknown_ops(self):
        for op in ["Size", "SIZE", "", " size", "size ", "toggle", "minimize"]:
            with self.subTest(op=op):
                self.assertEqual(self.main.error("quarn_window_ctl", {"op": op}), "quarn_window_ctl: unknown op")

    def test_arguments_are_read_before_any_op(self):
        wrong_width = "invalid args `width` for command `quarn_window_ctl`: invalid type: string \"wide\", expected f64"
        for op in OPS + ["Size"]:
            with self.subTest(op=op):
                self.assertEqual(self.main.error("quarn_window_ctl", {"op": op, "width": "wide"}), wrong_width)
        self.assertEqual(self.main.error("quarn_window_ctl", {"op": "size", "height": [1]}),
                         "invalid args `height` for command `quarn_window_ctl`: invalid type: sequence, expected f64")
        self.assertEqual(self.main.error("quarn_window_ctl", {"width": 5}),
                         "invalid args `op` for command `quarn_window_ctl`: "
                         "command quarn_window_ctl missing required key op")
        # "close" with a bad width closed nothing, "fullscreen" changed nothing.
        self.assertIn(self.main_xid, client_windows())
        self.assertFalse(self.getter("is_fullscreen"))

    def test_front_and_close(self):
        other = self.open_window("quarn-battle-front")
        other_xid = self.window_of("کوارن")
        self.until(lambda: active_window() == other_xid, "the new window did not take focus")

        self.assertIsNone(self.ctl(self.main, "front")["value"])
        self.until(lambda: active_window() == self.main_xid and self.getter("is_focused"), "main not in front")

        # Sizes of windows without a minimum are held to 320 x 240.
        self.assertIsNone(self.ctl(other, "size", width=100, height=239.5)["value"])
        self.until(lambda: self.getter("inner_size", "quarn-battle-front") == {"width": 320, "height": 240},
                   "not 320 x 240")

        # The window goes with its page, so the answer has nowhere to arrive.
        other.send(cmd="quarn_window_ctl", args={"op": "close"})
        self.until(lambda: other_xid not in client_windows(), "the window did not close")
        self.assertEqual(self.main.error("plugin:window|is_visible", {"label": "quarn-battle-front"}), "window not found")
        self.assertIn(self.main_xid, client_windows())


def hide_in_process(pid, xid):
    """Hides the shell's window `xid` as the layer's own hide does (gtk_widget_hide on the main
    thread), through a debugger: no page is granted a command that hides a window, and a window
    manager that unmaps or iconifies a window leaves it shown for GTK."""
    script = [
        "set scheduler-locking on",
        "thread 1",
        "set $gdk = (void *) gdk_x11_window_lookup_for_display((void *) gdk_display_get_default(), "
        "(unsigned long) %d)" % xid,
        "set $widget = (void **) malloc(sizeof(void *))",
        "call (void) gdk_window_get_user_data($gdk, $widget)",
        "call (void) gtk_widget_hide(*$widget)",
        "call (void) free($widget)",
    ]
    command = ["gdb", "-nx", "-batch", "-p", str(pid)]
    for line in script:
        command += ["-ex", line]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("gdb could not hide the window: %s" % done.stderr[-2000:])


class HiddenWindow(ShellCase):
    """The main window hidden as the layer hides a window, its page still running."""

    def setUp(self):
        self.assertTrue(shutil.which("gdb"), "gdb is needed to hide a window of the shell")
        # A window to hold the focus while the main window is hidden.
        self.behind = self.open_window("quarn-battle-behind", title="Behind")
        self.behind_xid = self.window_of("Behind")

    def hide_main(self):
        hide_in_process(self.shell.pid, self.main_xid)
        self.until(lambda: self.getter("is_visible") is False and self.main_xid not in client_windows(),
                   "the main window is still shown")
        self.assertIsNone(self.ctl(self.behind, "front")["value"])
        self.until(lambda: active_window() == self.behind_xid, "the other window did not take the focus")

    def assert_main_shown(self):
        self.until(lambda: self.getter("is_visible") is True and self.main_xid in client_windows()
                   and "Normal" in (xprop(self.main_xid, "WM_STATE") or ""),
                   "the main window was not shown again")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", window_state(self.main_xid))

    def test_gate_commands_show_the_hidden_main_window(self):
        for command in ("quarn_gate_open", "quarn_gate_show"):
            with self.subTest(command=command):
                self.hide_main()
                self.assertIsNone(self.main.value(command))
                self.assert_main_shown()
                # Shown again, it is the same page and still the own page.
                self.assertIsNone(self.main.value("quarn_app_ready"))

    def test_front_shows_and_focuses_a_hidden_window(self):
        self.hide_main()
        self.assertIsNone(self.ctl(self.main, "front")["value"])
        self.assert_main_shown()
        self.until(lambda: active_window() == self.main_xid and self.getter("is_focused"), "main not focused")


class OpenWindow(ShellCase):
    def test_addresses_that_are_refused(self):
        cases = [
            (driver_url("x", scheme="http"), "quarn_open_window: foreign host refused"),
            (driver_url("x", host="www.quarn.example"), "quarn_open_window: foreign host refused"),
            (driver_url("x", host="other.test"), "quarn_open_window: foreign host refused"),
            ("/cmds/driver.html?channel=x", "quarn_open_window: bad address"),
            ("app.quarn.example/cmds/driver.html", "quarn_open_window: bad address"),
        ]
        before = set(self.shell.window_ids())
        for url, expected in cases:
            with self.subTest(url=url):
                self.assertEqual(self.main.error("quarn_open_window", {"url": url, "label": "quarn-battle-refused"}),
                                 expected)
        self.assertEqual(self.main.error("quarn_open_window", {"url": 5}),
                         "invalid args `url` for command `quarn_open_window`: invalid type: integer `5`, expected a string")
        self.assertEqual(self.main.error("quarn_open_window", {"url": driver_url("x"), "width": "wide"}),
                         "invalid args `width` for command `quarn_open_window`: invalid type: string \"wide\", "
                         "expected f64")
        self.assertEqual(set(self.shell.window_ids()), before)

    def test_other_port_and_capitals_are_the_app_host(self):
        on_port = self.open_window("quarn-battle-port", port=8443)
        self.assertTrue(on_port.loaded["href"].startswith("https://app.quarn.example:8443/cmds/driver.html"))

        channel = new_channel("capitals")
        url = "HTTPS://APP.QUARN.EXAMPLE/cmds/driver.html?channel=" + channel
        self.assertIsNone(self.main.value("quarn_open_window", {"url": url, "label": "quarn-battle-caps"}))
        loaded = Driver(self.platform, channel).ready()
        self.assertEqual(loaded["href"], "https://app.quarn.example/cmds/driver.html?channel=" + channel)

    def test_same_label_only_shows_and_focuses_the_window(self):
        first = self.open_window("quarn-battle-1", title="First")
        xid = self.window_of("First")
        self.assertIsNone(self.ctl(self.main, "front")["value"])
        self.until(lambda: active_window() == self.main_xid, "main not in front")

        channel = new_channel("again")
        count = len(self.shell.window_ids())
        self.assertIsNone(self.main.value("quarn_open_window", {
            "url": driver_url(channel), "label": "quarn-battle-1!", "title": "Second", "width": 500}))
        self.until(lambda: active_window() == xid, "the existing window did not come to the front")
        self.assertEqual(len(self.shell.window_ids()), count)
        self.assertEqual(window_title(xid), "First")
        self.assertEqual(first.eval("return location.href"), first.loaded["href"])
        self.assertEqual(self.platform.reports(channel + ":ready"), [])
        # A refused address stays refused although the window exists.
        self.assertEqual(self.main.error("quarn_open_window", {"url": driver_url(channel, scheme="http"),
                                                               "label": "quarn-battle-1"}),
                         "quarn_open_window: foreign host refused")

    def test_two_calls_with_one_new_label_at_once_open_one_window(self):
        channel = new_channel("twice")
        count = len(self.shell.window_ids())
        outcomes = self.main.eval("""
            var args = %s;
            var calls = [0, 1].map(function () {
              return window.__WEBSHELL__.core.invoke('quarn_open_window', args).then(
                function (value) { return {ok: true, value: value === undefined ? null : value}; },
                function (e) { return {ok: false, error: String(e)}; });
            });
            return await Promise.all(calls);
        """ % json.dumps({"url": driver_url(channel), "label": "quarn-battle-twice", "title": "Twice"}))
        self.assertEqual(outcomes, [{"ok": True, "value": None}] * 2)
        page = Driver(self.platform, channel)
        page.ready()
        self.addCleanup(self.close_window, page, "quarn-battle-twice")
        xid = self.window_of("Twice")
        self.until(lambda: active_window() == xid, "the new window did not take focus")
        self.assertEqual(len(self.shell.window_ids()), count + 1)
        self.assertEqual(len(self.platform.reports(channel + ":ready")), 1)

    def test_label_main_brings_the_main_window_to_the_front(self):
        self.open_window("quarn-battle-main")
        self.window_of("کوارن")
        count = len(self.shell.window_ids())
        self.assertIsNone(self.main.value("quarn_open_window", {"url": driver_url(new_channel("m")), "label": "main"}))
        self.until(lambda: active_window() == self.main_xid, "main not in front")
        self.assertEqual(len(self.shell.window_ids()), count)

    def test_unlabelled_window_is_quarn_game_and_may_call_nothing(self):
        game = self.open_window(None, title="Game")
        self.assertEqual(self.getter("title", "quarn-game"), "Game")
        for cmd, args in [("tts_available", {}), ("quarn_window_ctl", {"op": "close"}),
                          ("quarn_open_window", {"url": driver_url("y")}), ("quarn_app_ready", {})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(game.error(cmd, args), "Command %s not allowed by ACL" % cmd)
        # A label that reduces to nothing is the same window.
        count = len(self.shell.window_ids())
        self.assertIsNone(self.main.value("quarn_open_window", {"url": driver_url("z"), "label": "کوارن ***"}))
        self.assertEqual(len(self.shell.window_ids()), count)

    def test_battle_window_calls_commands_but_is_not_the_own_page(self):
        battle = self.open_window("quarn-battle-7")
        self.assertIn(battle.value("tts_available"), (True, False))
        self.assertEqual(battle.error("quarn_app_ready"), "ready: not the application's own page")
        self.assertIsNone(self.main.value("quarn_app_ready"))

    def test_page_globals_title_and_size_of_a_new_window(self):
        page = self.open_window("quarn-battle-globals", width=200)
        self.assertTrue(page.loaded["has_panel_url"])
        self.assertEqual(page.loaded["panel_url"], PANEL_URL)
        self.assertFalse(page.loaded["has_boot_lang"])
        self.assertEqual(self.getter("title", "quarn-battle-globals"), "کوارن")
        self.assertEqual(window_title(self.window_of("کوارن")), "کوارن")
        self.until(lambda: self.getter("inner_size", "quarn-battle-globals") == {"width": 480, "height": 800},
                   "not 480 x 800: %s" % self.getter("inner_size", "quarn-battle-globals"))

        self.open_window("quarn-battle-untitled", title="", width=700, height=100)
        self.assertEqual(self.getter("title", "quarn-battle-untitled"), "")
        self.until(lambda: self.getter("inner_size", "quarn-battle-untitled") == {"width": 700, "height": 360},
                   "not 700 x 360: %s" % self.getter("inner_size", "quarn-battle-untitled"))


class OpenAppWindow(ShellCase):
    def test_second_instance_gets_the_serialised_address(self):
        channel = new_channel("second")
        url = "https://APP.QUARN.EXAMPLE/cmds/driver.html?channel=" + channel
        self.assertIsNone(self.main.value("quarn_open_app_window", {"url": url}))
        second = Driver(self.platform, channel)
        expected = "https://app.quarn.example/cmds/driver.html?channel=" + channel
        self.assertEqual(second.ready()["href"], expected)

        def second_window():
            return next((w for w in client_windows() if window_pid(w) not in (None, self.shell.pid)), None)
        xid = self.until(second_window, "no window of a second process")
        with open("/proc/%d/cmdline" % window_pid(xid), "rb") as f:
            argv = f.read().split(b"\0")[:-1]
        self.assertEqual(os.path.realpath(argv[0].decode()), os.path.realpath(self.shell.binary))
        self.assertEqual(argv[1:], [expected.encode()])
        # The second instance's window is a main window on its own page.
        self.assertIsNone(second.value("quarn_app_ready"))
        requests = self.platform.requests("/cmds/driver.html")
        self.assertEqual([r["host"] for r in requests if channel in r["path"]], ["app.quarn.example"])

    def test_refusals(self):
        cases = [
            (driver_url("x", scheme="http"), "foreign host refused"),
            (driver_url("x", host="quarn.example"), "foreign host refused"),
            ("cmds/driver.html", "bad address"),
            ("https://", "bad address"),
        ]
        for url, expected in cases:
            with self.subTest(url=url):
                self.assertEqual(self.main.error("quarn_open_app_window", {"url": url}), expected)
        self.assertEqual(self.main.error("quarn_open_app_window", {}),
                         "invalid args `url` for command `quarn_open_app_window`: "
                         "command quarn_open_app_window missing required key url")
        self.assertEqual(len([w for w in client_windows() if window_pid(w) != self.shell.pid]), 0)


if __name__ == "__main__":
    unittest.main()
