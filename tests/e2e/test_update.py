"""Self-update: the update slot with its progress events, starting the installer and the exit
that follows; the remote-desktop commands in a build for another panel.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_update.py (from tests/e2e).
"""

import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import new_channel, start_shell  # noqa: E402
from harness import FakePlatform, clear_standins, standins, wait_until  # noqa: E402

LISTEN = """
window.__progress = [];
await window.__WEBSHELL__.event.listen("quarn://update-progress",
    function (e) { window.__progress.push(JSON.stringify(e.payload)); });
return true;
"""


def b64(data):
    return base64.b64encode(data).decode("ascii")


def recorder(marker):
    """An installer that writes the time it started and its arguments to `marker`."""
    return ('#!/bin/sh\nprintf "%%s\\n%%s\\n" "$(date +%%s.%%N)" "$*" > "%s"\n' % marker).encode()


def read_marker(marker):
    with open(marker) as f:
        started, args = f.read().split("\n")[:2]
    return float(started), args


class UpdateSlotAndRemoteCommands(unittest.TestCase):
    """One shell that never starts an installer."""

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.shell, cls.page = start_shell(cls.platform, new_channel("update"))
        cls.page.eval(LISTEN)

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def progress(self, count):
        """The next `count` progress payloads as the page's listener received them."""
        return wait_until(lambda: self.page.eval(
            "return window.__progress.length >= %d ? window.__progress.splice(0) : null;" % count),
            message="fewer than %d progress events" % count)

    def test_one_event_per_chunk_in_key_order(self):
        self.page.eval("window.__progress.length = 0; return true;")
        self.page.value("quarn_update_begin", {"filename": "shell.AppImage", "total": 1000})
        for data, received in [(b"x" * 5, 5), (b"", 5), (b"y" * 989, 994), (b"z" * 506, 1500)]:
            self.assertEqual(self.page.value("quarn_update_chunk", {"data": b64(data)}), received)
        self.assertEqual(self.progress(4), [
            '{"received":5,"total":1000,"percent":1}',
            '{"received":5,"total":1000,"percent":1}',
            '{"received":994,"total":1000,"percent":99}',
            '{"received":1500,"total":1000,"percent":100}',
        ])
        self.page.value("quarn_update_begin", {"filename": "shell.AppImage"})
        self.assertEqual(self.page.value("quarn_update_chunk", {"data": "YWJj"}), 3)
        self.assertEqual(self.page.error("quarn_update_chunk", {"data": "!"}), "bad base64")
        self.assertEqual(self.progress(1), ['{"received":3,"total":0,"percent":-1}'])
        time.sleep(0.3)
        self.assertEqual(self.page.eval("return window.__progress.length;"), 0, "a failed chunk sent an event")

    def test_size_mismatch_keeps_the_download(self):
        path = self.page.value("quarn_update_begin", {"filename": "shell.deb", "total": 10})
        self.page.value("quarn_update_chunk", {"data": "YWJj"})
        self.assertEqual(self.page.error("quarn_update_install"), "size mismatch")
        self.assertTrue(os.path.exists(path))
        os.truncate(path, 2)
        self.assertEqual(self.page.error("quarn_update_install"), "incomplete download")
        self.assertTrue(os.path.exists(path))

    def test_remote_desktop_commands_are_refused_in_this_build(self):
        for cmd, args in [("quarn_rd_start", {}), ("quarn_rd_set_password", {"password": "x"}),
                          ("quarn_rd_new_password", {}), ("quarn_rd_info", {})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.page.error(cmd, args), "not the remote-desktop app")
        self.assertEqual(self.page.error("quarn_rd_set_password", {}),
                         "invalid args `password` for command `quarn_rd_set_password`: "
                         "command quarn_rd_set_password missing required key password")
        self.assertEqual(standins(), [])


class InstallerStart(unittest.TestCase):
    """A shell of its own for each test: a started installer ends it."""

    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()
        clear_standins()
        self.shell, self.page = start_shell(self.platform, new_channel("installer"))
        self.addCleanup(self.shell.kill)
        self.marker = os.path.join(os.environ["SANDBOX_DIR"], "installer-%d" % id(self))

    def wait_exit(self, timeout=10.0):
        wait_until(lambda: self.shell.exit_code is not None, timeout, interval=0.01,
                   message="the shell did not exit after the installer started")
        return time.time()

    def test_appimage_runs_and_the_shell_exits_about_a_second_later(self):
        path = self.page.value("quarn_update_begin", {"filename": "shell.AppImage"})
        self.page.value("quarn_update_chunk", {"data": b64(recorder(self.marker))})
        self.assertEqual(self.page.value("quarn_update_install"), path)
        answered = time.time()
        exited = self.wait_exit()
        self.assertEqual(self.shell.exit_code, 0)
        started, args = read_marker(self.marker)
        self.assertEqual(args, "")
        self.assertGreaterEqual(exited - started, 0.85)
        self.assertLess(exited - started, 3.0)
        self.assertGreater(exited, answered)

    def test_windows_installer_needs_its_permission_bits(self):
        path = self.page.value("quarn_update_begin", {"filename": "Setup.EXE"})
        self.page.value("quarn_update_chunk", {"data": b64(recorder(self.marker))})
        self.assertEqual(self.page.error("quarn_update_install"), "Failed to start installer: Permission denied")
        time.sleep(1.5)
        self.assertIsNone(self.shell.exit_code, "a failed start must not end the shell")
        self.assertFalse(os.path.exists(self.marker))

        os.chmod(path, 0o755)
        self.assertEqual(self.page.value("quarn_update_install"), path)
        self.wait_exit()
        self.assertEqual(self.shell.exit_code, 0)
        self.assertEqual(read_marker(self.marker)[1], "/S /UPDATE /R")

    def test_debian_package_goes_to_the_opener(self):
        path = self.page.value("quarn_update_begin", {"filename": "shell.deb", "total": 3})
        self.page.value("quarn_update_chunk", {"data": "YWJj"})
        self.assertEqual(self.page.value("quarn_update_install"), path)
        self.wait_exit()
        self.assertEqual(self.shell.exit_code, 0)
        self.assertEqual([r["argv"] for r in standins("xdg-open")], [[path]])


if __name__ == "__main__":
    unittest.main()
