"""Start-up: the main window, its start address, page globals, title and exit status."""
import os
import subprocess
import unittest

from harness import FakePlatform, Shell, wait_until, window_state, window_title, xprop

PANEL = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11"
ENGLISH, PERSIAN = "Lumvara", "\u0644\u0648\u0645\u0648\u0627\u0631\u0627"


class StartUp(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()

    def load_report(self, shell):
        return self.platform.wait_report("load", timeout=40)

    def test_panel_url_with_persian_locale(self):
        with Shell(env={"LANG": "fa_IR.UTF-8"}) as shell:
            report = self.load_report(shell)
            self.assertEqual(report["href"], PANEL)
            self.assertEqual(report["panel_url"], PANEL)
            self.assertEqual(report["boot_lang"], "fa")
            self.assertEqual(report["has_api"], "object")
            window = shell.wait_for_window()
            self.assertEqual(window_title(window), PERSIAN)
            state = wait_until(lambda: window_state(window) >= {"_NET_WM_STATE_MAXIMIZED_VERT",
                                                                 "_NET_WM_STATE_MAXIMIZED_HORZ"} and window_state(window))
            self.assertTrue(state)
            # The program's own icon, as the window manager sees it.
            self.assertIn("Icon (32 x 32)", xprop(window, "_NET_WM_ICON") or "")

    def test_no_locale_gives_english_title_and_empty_boot_language(self):
        with Shell() as shell:
            report = self.load_report(shell)
            self.assertEqual(report["boot_lang"], "")
            self.assertEqual(window_title(shell.wait_for_window()), ENGLISH)

    def test_first_argument_on_the_app_host_is_kept_verbatim(self):
        cases = [
            "https://app.quarn.example:8443/app/other/x?y=1&qn_key=load#frag",
            # Upper-case scheme and host: accepted, and the page globals keep the letters.
            "HTTPS://APP.QUARN.EXAMPLE/app/velmo?qn_key=load",
            # A quote and a backslash survive the page-globals escaping.
            'https://app.quarn.example/app/velmo?qn_key=load&q="a\\b',
        ]
        for address in cases:
            with self.subTest(address=address):
                self.platform.reset()
                with Shell(address):
                    report = self.load_report(None)
                    self.assertEqual(report["panel_url"], address)
                    self.assertTrue(report["href"].lower().startswith(address.split("?")[0].lower()))

    def test_other_first_arguments_fall_back_to_the_panel_url(self):
        for args in (["http://app.quarn.example/app/velmo"], ["https://other.test/app/velmo"],
                     ["https://www.app.quarn.example/"], ["/app/velmo"], ["", "https://app.quarn.example/x"],
                     ["--quarn-signout=1"]):
            with self.subTest(args=args):
                self.platform.reset()
                with Shell(*args):
                    report = self.load_report(None)
                    self.assertEqual(report["href"], PANEL)
                    self.assertEqual(report["panel_url"], PANEL)

    def test_cookies_survive_a_restart(self):
        script = """
          var had = document.cookie.indexOf('qn_keep=1') >= 0;
          fetch('/__ctl/set-cookie?qn_keep=1').then(function () { qnReport('cookie', {had: had}); });"""
        for expected in (False, True):
            self.platform.reset()
            self.platform.page("/app/velmo/cookie", script)
            with Shell("https://app.quarn.example/app/velmo/cookie") as shell:
                self.assertEqual(self.platform.wait_report("cookie", timeout=40)["had"], expected)
                subprocess.run(["wmctrl", "-i", "-c", hex(shell.wait_for_window())], check=True)
                shell.wait(timeout=20)

    def test_closing_the_last_window_ends_with_status_zero(self):
        with Shell() as shell:
            self.load_report(shell)
            window = shell.wait_for_window()
            subprocess.run(["wmctrl", "-i", "-c", hex(window)], check=True)
            shell.wait(timeout=20)
            self.assertEqual(shell.exit_code, 0)

    def test_webkit_defaults_and_signin_switch(self):
        # With the switch off, start-up logs one line and still opens the panel.
        with Shell(env={"QUARN_SHARED_SIGNIN": " 0 ", "WEBKIT_DISABLE_DMABUF_RENDERER": ""}) as shell:
            self.load_report(shell)
            shell.wait_for_stderr(r"\[quarn-signin\] start: off", timeout=10)
            # The shell's own environment changes show in its children: WebKit's processes.
            children = subprocess.run(["pgrep", "-P", str(shell.pid)], capture_output=True, text=True).stdout.split()
            self.assertTrue(children)
            with open(f"/proc/{children[0]}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            self.assertIn(b"WEBKIT_DISABLE_DMABUF_RENDERER=", environ)
            self.assertIn(b"WEBKIT_DISABLE_COMPOSITING_MODE=1", environ)

    def test_no_display_is_an_error(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([os.environ["QUARN_BINARY"]], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("error while running quarn desktop shell: ", result.stderr)


if __name__ == "__main__":
    unittest.main()
