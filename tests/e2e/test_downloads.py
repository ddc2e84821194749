"""Korvel commands (download slot, install, list, launch) driven from a page on the app host.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_downloads.py (from tests/e2e).
"""

import base64
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import new_channel, start_shell  # noqa: E402
from harness import FakePlatform, clear_standins, standins, wait_until  # noqa: E402

PKEXEC_STATUS = 100


def b64(data):
    return base64.b64encode(data).decode("ascii")


class KorvelCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.home = os.environ["HOME"]
        cls.folder = os.path.join(os.environ["TMPDIR"], "quarn-korvel")
        cls.shell, cls.page = start_shell(cls.platform, new_channel("korvel"),
                                          env={"QUARN_STANDIN_STATUS_PKEXEC": str(PKEXEC_STATUS)})

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def setUp(self):
        clear_standins()
        self.assertIsNone(self.page.value("quarn_korvel_cancel"))

    def download(self, name, data, total=None):
        path = self.page.value("quarn_korvel_begin", {"filename": name, "total": total})
        self.assertEqual(self.page.value("quarn_korvel_chunk", {"data": b64(data)}), len(data))
        return path

    def test_appimage_is_installed_listed_and_launched(self):
        marker = os.path.join(self.home, "launch-marker")
        script = b'#!/bin/sh\necho "launched $#" > "$HOME/launch-marker"\n'
        path = self.download("../Quarn Marker.AppImage", script, len(script))
        self.assertEqual(path, os.path.join(self.folder, "QuarnMarker.AppImage"))
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)

        installed = os.path.join(self.home, "Applications", "QuarnMarker.AppImage")
        self.assertEqual(self.page.value("quarn_korvel_install", {"kind": None}), {"exit": 0, "path": installed})
        self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), 0o755)
        with open(installed, "rb") as f:
            self.assertEqual(f.read(), script)
        self.assertFalse(os.path.exists(path))

        listed = self.page.value("quarn_korvel_installed")
        self.assertIn({"key": "QuarnMarker.AppImage", "location": installed, "name": "QuarnMarker", "version": ""},
                      listed)

        self.assertIsNone(self.page.value("quarn_korvel_launch", {"path": '"%s"' % installed}))
        wait_until(lambda: os.path.exists(marker), message="the launched program left no marker")
        with open(marker) as f:
            self.assertEqual(f.read(), "launched 0\n")

    def test_debian_package_goes_to_pkexec_apt_get(self):
        path = self.download("quarn-game_1.0_amd64.deb", b"!<arch>\n")
        self.assertEqual(self.page.value("quarn_korvel_install"), {"exit": PKEXEC_STATUS})
        self.assertEqual([r["argv"] for r in standins("pkexec")], [["apt-get", "install", "-y", path]])
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.page.error("quarn_korvel_install"), "no download in progress")

    def test_chunk_after_cancel_and_after_the_file_was_deleted(self):
        path = self.download("tool.exe", b"MZ")
        self.assertIsNone(self.page.value("quarn_korvel_cancel"))
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.page.error("quarn_korvel_chunk", {"data": "YWJj"}), "no download in progress")

        path = self.download("tool.exe", b"MZ")
        os.remove(path)
        self.assertEqual(self.page.error("quarn_korvel_chunk", {"data": "YWJj"}), "No such file or directory")
        self.assertFalse(os.path.exists(path))

    def test_refused_downloads(self):
        self.assertEqual(self.page.error("quarn_korvel_begin", {"filename": "notes.txt"}), "unsupported installer kind")
        self.assertEqual(self.page.error("quarn_korvel_begin", {"filename": "..."}), "bad installer name")
        self.download("tool.exe", b"MZ")
        self.assertEqual(self.page.error("quarn_korvel_chunk", {"data": "YW-j"}), "bad base64")
        self.assertEqual(self.page.error("quarn_korvel_install"), "unknown package kind")

    def test_argument_texts(self):
        path = self.download("keep.deb", b"abc")
        cases = [
            ({"filename": "x.deb", "total": -1},
             "invalid args `total` for command `quarn_korvel_begin`: invalid value: integer `-1`, expected u64"),
            ({"filename": "x.deb", "total": 1.5},
             "invalid args `total` for command `quarn_korvel_begin`: invalid type: floating point `1.5`, expected u64"),
            ({"total": 3},
             "invalid args `filename` for command `quarn_korvel_begin`: "
             "command quarn_korvel_begin missing required key filename"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.page.error("quarn_korvel_begin", args), expected)
        self.assertEqual(self.page.error("quarn_korvel_chunk", {"data": 5}),
                         "invalid args `data` for command `quarn_korvel_chunk`: invalid type: integer `5`, "
                         "expected a string")
        # The refused begins left the download alone.
        self.assertEqual(self.page.value("quarn_korvel_chunk", {"data": "ZGVm"}), 6)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"abcdef")


if __name__ == "__main__":
    unittest.main()
