"""IPC through the real transport: the grant check, the dispatcher, the own-page check, the
layer's core commands, argument errors and frame isolation. One shell runs for the whole
class; each test first sends its main window to the page it needs."""
import json
import unittest

from cmds_driver import Driver, driver_url, new_channel, start_shell
from harness import FakePlatform, standins, wait_until, window_title

OWN_HOST = "app.quarn.example"


class Ipc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        # The first argument (an https address on the app host) is the start address.
        cls.shell, cls.driver = start_shell(cls.platform, new_channel("ipc"))
        cls.window = cls.shell.wait_for_window()

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def goto(self, host=OWN_HOST, scheme="https", port=None):
        """Sends the main window to the driver page on that origin, by setting location."""
        channel = new_channel("ipc")
        target = driver_url(channel, host=host, scheme=scheme, port=port)
        # Navigate once the step's answer is out, so the report is not cut off by the unload.
        self.driver.js("setTimeout(function () { location.href = %s; }, 50); return null;" % json.dumps(target))
        driver = Driver(self.platform, channel)
        ready = driver.ready(timeout=30)
        self.assertEqual(ready["href"], target)
        type(self).driver = driver
        return driver

    def refusal(self, command):
        return "Command %s not allowed by ACL" % command

    def test_main_window_on_the_app_host(self):
        d = self.goto()
        self.assertIsNone(d.value("quarn_app_ready"))
        self.assertIsNone(d.value("quarn_gate_open"))
        self.assertIsNone(d.value("quarn_gate_show"))
        self.assertEqual(d.value("plugin:window|title"), window_title(self.window))
        for command in ("plugin:window|set_size", "plugin:window|close", "Quarn_app_ready", "quarn_app_ready ",
                        "quarn_app_readyx", "tts_speak_now"):
            self.assertEqual(d.error(command, {"width": 10, "height": 10}), self.refusal(command))
        for command in ("ovik_devtools", "ovik_private_window", "ovik_set_options"):
            self.assertEqual(d.error(command), "Command %s not found" % command)

    def test_core_commands_answer_with_real_values(self):
        d = self.goto()
        self.assertEqual(d.value("plugin:app|version"), "1.2.0")
        self.assertEqual(d.value("plugin:app|name"), "Quarn-velmo")
        self.assertEqual(d.value("plugin:app|identifier"), "io.quarn.desktop.velmo")
        self.assertIsNone(d.value("plugin:app|bundle_type"))
        self.assertIs(d.value("plugin:app|supports_multiple_windows"), True)
        self.assertEqual(d.value("plugin:window|get_all_windows"), ["main"])
        self.assertEqual(d.value("plugin:webview|get_all_webviews"), [{"label": "main", "windowLabel": "main"}])
        self.assertIs(d.value("plugin:window|is_visible"), True)
        self.assertIs(d.value("plugin:window|is_decorated"), True)
        self.assertIs(d.value("plugin:window|is_closable"), True)
        self.assertIn(d.value("plugin:window|theme"), ("light", "dark"))
        self.assertEqual(d.value("plugin:window|scale_factor"), 1)
        self.assertEqual(d.error("plugin:window|activity_name"), "not supported on this platform")
        self.assertEqual(d.error("plugin:menu|new"), "menus are not available in this shell")
        self.assertEqual(d.error("plugin:tray|new"), "tray icons are not available in this shell")
        self.assertEqual(d.error("plugin:webview|internal_toggle_devtools"),
                         "developer tools are not available in this build")

        # The sandbox's screen is one 1280x1024 monitor.
        monitors = d.value("plugin:window|available_monitors")
        self.assertEqual(len(monitors), 1)
        self.assertEqual(monitors[0]["size"], {"width": 1280, "height": 1024})
        self.assertEqual(monitors[0]["position"], {"x": 0, "y": 0})
        self.assertEqual(monitors[0]["scaleFactor"], 1)
        self.assertEqual(set(monitors[0]["workArea"]), {"position", "size"})
        self.assertEqual(d.value("plugin:window|current_monitor")["size"], monitors[0]["size"])
        self.assertEqual(d.value("plugin:window|monitor_from_point", {"x": 10, "y": 10})["size"], monitors[0]["size"])
        self.assertIsNone(d.value("plugin:window|monitor_from_point", {"x": 5000, "y": 10}))

        # The main window starts maximized; the toggle restores it (1280 x 800) and maximizes it again.
        wait_until(lambda: d.value("plugin:window|is_maximized"), timeout=10)
        self.assertIsNone(d.value("plugin:window|internal_toggle_maximize"))
        wait_until(lambda: d.value("plugin:window|is_maximized") is False, timeout=10)
        wait_until(lambda: d.value("plugin:window|inner_size") == {"width": 1280, "height": 800}, timeout=10)
        self.assertIsNone(d.value("plugin:window|internal_toggle_maximize"))
        wait_until(lambda: d.value("plugin:window|is_maximized"), timeout=10)
        size = d.value("plugin:webview|webview_size")
        self.assertEqual(size, d.value("plugin:window|inner_size"))
        self.assertEqual(d.value("plugin:webview|webview_position"), {"x": 0, "y": 0})

    def test_pages_outside_the_grants_are_refused_every_command(self):
        commands = ["quarn_app_ready", "quarn_gate_open", "ovik_devtools", "plugin:window|title", "plugin:app|version",
                    "plugin:event|emit"]
        # Another host, plain http on the app host and on a platform host, and the app host on a
        # port other than the default one.
        for host, scheme, port in (("other.test", "https", None), (OWN_HOST, "http", None),
                                   ("www.quarn.example", "http", None), (OWN_HOST, "https", 8443)):
            with self.subTest(host=host, scheme=scheme, port=port):
                d = self.goto(host, scheme, port)
                for command in commands:
                    self.assertEqual(d.error(command, {"event": "x"}), self.refusal(command))

    def test_other_platform_hosts_pass_the_grants_but_are_not_the_own_page(self):
        for host in ("www.quarn.example", "quarn.example", "cdn.quarn.example"):
            with self.subTest(host=host):
                d = self.goto(host)
                self.assertEqual(d.error("quarn_gate_open"), "gate: not the application's own page")
                self.assertEqual(d.error("quarn_gate_show"), "gate: not the application's own page")
                self.assertEqual(d.error("quarn_app_ready"), "ready: not the application's own page")
                self.assertEqual(d.value("plugin:window|title"), window_title(self.window))
                self.assertEqual(d.error("ovik_devtools"), "Command ovik_devtools not found")

    def test_keyed_argument_errors_reach_the_page(self):
        """Each reader's texts through the real transport. The layer's path and window commands
        read their keys with the same readers as the shell's commands; commands of the shell
        that take keyed arguments add their cases here."""
        d = self.goto()

        def wrapped(command, key, inner):
            return "invalid args `%s` for command `%s`: %s" % (key, command, inner)

        basename = "plugin:path|basename"
        cases = [
            (basename, {}, wrapped(basename, "path", "command %s missing required key path" % basename)),
            (basename, {"path": None}, wrapped(basename, "path", "invalid type: null, expected a string")),
            (basename, {"path": 5}, wrapped(basename, "path", "invalid type: integer `5`, expected a string")),
            (basename, {"path": -5}, wrapped(basename, "path", "invalid type: integer `-5`, expected a string")),
            (basename, {"path": 1.5}, wrapped(basename, "path", "invalid type: floating point `1.5`, expected a string")),
            (basename, {"path": True}, wrapped(basename, "path", "invalid type: boolean `true`, expected a string")),
            (basename, {"path": ["a"]}, wrapped(basename, "path", "invalid type: sequence, expected a string")),
            (basename, {"path": {"a": 1}}, wrapped(basename, "path", "invalid type: map, expected a string")),
            (basename, {"path": "a", "ext": 2}, wrapped(basename, "ext", "invalid type: integer `2`, expected a string")),
            ("plugin:path|join", {"paths": "a"},
             wrapped("plugin:path|join", "paths", 'invalid type: string "a", expected a sequence')),
            ("plugin:window|monitor_from_point", {"x": "1", "y": 2},
             wrapped("plugin:window|monitor_from_point", "x", 'invalid type: string "1", expected f64')),
            # The shell's own commands: each fails at its first bad parameter, before its body runs.
            ("tts_speak", {}, wrapped("tts_speak", "text", "command tts_speak missing required key text")),
            ("tts_speak", {"text": 5}, wrapped("tts_speak", "text", "invalid type: integer `5`, expected a string")),
            ("tts_speak", {"text": "hi", "lang": False},
             wrapped("tts_speak", "lang", "invalid type: boolean `false`, expected a string")),
            ("tts_speak", {"text": "hi", "rate": "fast"},
             wrapped("tts_speak", "rate", 'invalid type: string "fast", expected f32')),
            ("quarn_korvel_begin", {"filename": "x.deb", "total": -1},
             wrapped("quarn_korvel_begin", "total", "invalid value: integer `-1`, expected u64")),
            ("quarn_korvel_begin", {"filename": "x.deb", "total": 1.5},
             wrapped("quarn_korvel_begin", "total", "invalid type: floating point `1.5`, expected u64")),
            ("quarn_window_ctl", {"op": "size", "width": "wide"},
             wrapped("quarn_window_ctl", "width", 'invalid type: string "wide", expected f64')),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(d.error(command, args), error)
        self.assertEqual([run for run in standins("spd-say") if "hi" in run["argv"]], [])
        # Arguments that are not an object have no keys.
        self.assertEqual(d.error(basename, [1, 2]), wrapped(basename, "path", "command %s missing required key path" % basename))
        # Optional keys: null is absent; keys nobody reads are ignored.
        self.assertEqual(d.value(basename, {"path": "/a/b.png", "ext": None, "other": 1}), "b.png")
        # A 2.0 from the page is the JSON number 2.
        self.assertIsNone(d.value("plugin:window|monitor_from_point", {"x": 5000.0, "y": 2.0}))

        # A bytes payload has no keys at all.
        outcome = d.js("try { await window.__WEBSHELL__.core.invoke(%s, new Uint8Array([1, 2, 3])); return 'resolved'; }"
                       " catch (e) { return e; }" % json.dumps(basename))
        self.assertEqual(outcome["value"], wrapped(
            basename, "path", "command %s expected a value for key path but the IPC call used a bytes payload" % basename))

        # Large arguments take the request-body path and answer the same way.
        long_name = "x" * 100000
        self.assertEqual(d.value(basename, {"path": "/tmp/" + long_name}), long_name)
        self.assertEqual(d.error(basename, {"path": 7, "pad": long_name}),
                         wrapped(basename, "path", "invalid type: integer `7`, expected a string"))

    def test_event_listeners_of_an_earlier_page_reach_no_handler_of_the_next(self):
        listen = """
            window.seen = [];
            await window.__WEBSHELL__.event.listen(%s, function (e) { window.seen.push(e.event); });
            return null;
        """
        first = self.goto()
        first.eval(listen % json.dumps("ipc-first"))
        # The next page's first listener gets the same id as the earlier page's did.
        second = self.goto()
        second.eval(listen % json.dumps("ipc-second"))
        second.eval("await window.__WEBSHELL__.event.emit('ipc-first', 1);"
                    "await window.__WEBSHELL__.event.emit('ipc-second', 2);"
                    "await new Promise(function (r) { setTimeout(r, 300); }); return null;")
        self.assertEqual(second.eval("return window.seen;"), ["ipc-second"])

    def test_a_cross_origin_frame_reaches_nothing(self):
        d = self.goto()
        channel = new_channel("frame")
        frame = FakePlatform.url("/ipc/frame.html", host="other.test", channel=channel)
        seen = d.eval("""
            var seen = [];
            var api = window.__WEBSHELL__;
            await api.event.listen('ipc-probe', function (e) { seen.push('probe:' + e.payload); });
            await api.event.listen('ipc-control', function (e) { seen.push('control:' + e.payload); });
            var done = new Promise(function (resolve) {
              window.addEventListener('message', function (e) {
                if (e.data === 'frame-done:' + %s) resolve();
              });
            });
            var f = document.createElement('iframe');
            f.src = %s;
            document.body.appendChild(f);
            await done;
            // The listeners work: an event of the page itself arrives.
            await api.event.emit('ipc-control', 1);
            await new Promise(function (r) { setTimeout(r, 500); });
            return seen;
        """ % (json.dumps(channel), json.dumps(frame)), timeout=30)
        self.assertEqual(seen, ["control:1"])

        report = self.platform.wait_report(channel + ":frame", timeout=10)
        self.assertEqual(report["has_api"], "undefined")
        self.assertEqual(report["has_internals"], "undefined")
        self.assertIs(report["is_top"], False)
        # The message handler exists only in the layer's own script world of the top frame, and
        # WebKit blocks the layer's scheme for frames: the frame has nothing to post to.
        self.assertIs(report["has_handler"], False)
        for attempt in ("top_document", "top_api", "fetch_right_length_key"):
            with self.subTest(attempt=attempt):
                self.assertIs(report[attempt]["ok"], False, report[attempt])
        self.assertIn("cross-origin", report["top_document"]["error"])
        # The refusals ran nothing: the own page is still answered normally afterwards.
        self.assertIsNone(d.value("quarn_app_ready"))


if __name__ == "__main__":
    unittest.main()
