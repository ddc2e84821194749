"""Korvel commands (download slot, install, list, launch) driven from a page on the app host.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_downloads.py (from tests/e2e).
"""

import base64
import json
import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import Driver, new_channel, start_shell  # noqa: E402
from harness import FakePlatform, Shell, clear_standins, standins, wait_until  # noqa: E402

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

    def test_launch_judges_the_program_that_would_start(self):
        # Every path in the sandbox holds the brand word (in its folder's name), so the program
        # without it lives on a private /mnt of the sandbox's own mount namespace.
        if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a private /mnt")
        self.addCleanup(subprocess.run, ["umount", "/mnt"])
        log = "/mnt/started.log"
        script = '#!/bin/sh\necho "$0" >> %s\n' % log
        plain = "/mnt/tools/mark.sh"
        branded = os.path.join(self.home, "Quarn Tools", "quarnprog")
        for path in (plain, branded):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(script)
            os.chmod(path, 0o755)

        # A page learns the application's data folder, whose name holds the brand word.
        data = self.page.value("plugin:path|resolve_directory", {"directory": "AppData"})
        self.assertIn("quarn", data.lower())
        cases = [
            (data + "/.." * data.count("/") + plain, "not a Quarn program"),
            (branded + "\u0000junk", "not installed"),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(self.page.error("quarn_korvel_launch", {"path": path}), expected)
        # The program itself does start and leave its line, so the log shows every start.
        self.assertIsNone(self.page.value("quarn_korvel_launch", {"path": branded}))
        wait_until(lambda: os.path.exists(log), message="the launched program left no line")
        time.sleep(0.5)
        with open(log) as f:
            self.assertEqual(f.read(), branded + "\n")

    def test_appimage_install_where_the_applications_folder_is_a_file(self):
        applications = os.path.join(self.home, "Applications")
        moved = applications + ".real"
        if os.path.lexists(applications):
            os.rename(applications, moved)

        def restore():
            if os.path.lexists(applications) and not os.path.isdir(applications):
                os.remove(applications)
            if os.path.lexists(moved):
                os.rename(moved, applications)
        self.addCleanup(restore)
        with open(applications, "w") as f:
            f.write("not a folder")

        script = b"#!/bin/sh\nexit 0\n"
        path = self.download("Quarn Blocked.AppImage", script, len(script))
        self.assertEqual(self.page.error("quarn_korvel_install"), "Not a directory")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), script)
        with open(applications) as f:
            self.assertEqual(f.read(), "not a folder")
        # The install took the download out of the slot, though the file stays.
        self.assertEqual(self.page.error("quarn_korvel_install"), "no download in progress")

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
        # A NUL is a byte like any other bad one, also in a text long enough to travel raw.
        for data in ("YW\u0000j", "QUJD" * 10000 + "\u0000"):
            self.assertEqual(self.page.error("quarn_korvel_chunk", {"data": data}), "bad base64")
        self.assertEqual(self.page.error("quarn_korvel_install"), "unknown package kind")

    def test_planted_symbolic_link_in_place_of_the_folder_is_refused(self):
        folder = os.path.join(os.environ["TMPDIR"], "quarn-korvel")
        victim = os.path.join(os.environ["SANDBOX_DIR"], "victim")
        os.makedirs(victim, exist_ok=True)
        with open(os.path.join(victim, "tool.deb"), "w") as f:
            f.write("the victim's file")
        moved = folder + ".real"
        if os.path.lexists(folder):
            os.rename(folder, moved)
        os.symlink(victim, folder)
        try:
            error = self.page.error("quarn_korvel_begin", {"filename": "tool.deb"})
            self.assertIn("symbolic link", error)
            with open(os.path.join(victim, "tool.deb")) as f:
                self.assertEqual(f.read(), "the victim's file")
            self.assertEqual(os.listdir(victim), ["tool.deb"])
        finally:
            os.unlink(folder)
            if os.path.lexists(moved):
                os.rename(moved, folder)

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


# Collects the install bridge's replies on the catalogue page.
COLLECT_REPLIES = """
window.__replies = [];
window.addEventListener('message', function (e) {
  if (e.source === window && e.data && e.data.quarnKorvelReply === 1) window.__replies.push(e.data);
});
return true;
"""

# Waits (in the page) for the job `key` to end and gives its replies in order.
JOB_REPLIES = """
const key = %s;
const deadline = Date.now() + 15000;
while (Date.now() < deadline) {
  const mine = window.__replies.filter(function (r) { return r.key === key; });
  if (mine.some(function (r) { return r.op === 'state' && ['installed', 'failed', 'cancelled'].includes(r.state); }))
    return mine;
  await new Promise(function (r) { setTimeout(r, 50); });
}
return null;
"""


class KorvelThroughTheInstallBridge(unittest.TestCase):
    """Whole installs asked for by window messages on a page of the korvel panel."""

    FILES = "https://app.quarn.example/files/"

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.home = os.environ["HOME"]
        cls.folder = os.path.join(os.environ["TMPDIR"], "quarn-korvel")
        cls.channel = new_channel("catalogue")
        cls.platform.serve_page("/app/korvel-desktop/catalogue", "cmds/driver.html")
        cls.shell = Shell(FakePlatform.url("/app/korvel-desktop/catalogue", channel=cls.channel),
                          env={"QUARN_SHARED_SIGNIN": "0"}).start()
        cls.page = Driver(cls.platform, cls.channel)
        try:
            cls.shell.wait_for_window()
            cls.page.ready()
        except BaseException:
            cls.shell.kill()
            raise
        cls.page.eval(COLLECT_REPLIES)

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def install(self, key, url, size=None, cancel_after_progress=False):
        """Asks the bridge for an install and gives the job's replies once it has ended."""
        message = {"quarnKorvel": 1, "op": "install", "key": key, "url": url}
        if size is not None:
            message["size"] = size
        script = "window.postMessage(%s, '*');\n" % json.dumps(message)
        if cancel_after_progress:
            script += ("while (!window.__replies.some(function (r) { return r.key === %s && r.op === 'progress'; }))\n"
                       "  await new Promise(function (r) { setTimeout(r, 20); });\n"
                       "window.postMessage({quarnKorvel: 1, op: 'cancel', key: %s}, '*');\n"
                       % (json.dumps(key), json.dumps(key)))
        script += JOB_REPLIES % json.dumps(key)
        replies = self.page.eval(script)
        self.assertIsNotNone(replies, "the job %s did not end" % key)
        return replies

    @staticmethod
    def states(replies):
        return [r["state"] for r in replies if r["op"] == "state"]

    def test_whole_install_reports_every_state(self):
        body = b"#!/bin/sh\n" + (b"#" * 99 + b"\n") * 3000
        self.platform.file("/files/Quarn%20Editor-1.2.AppImage", body, chunk_size=16384, chunk_delay_ms=60)
        replies = self.install("editor", self.FILES + "Quarn%20Editor-1.2.AppImage", size=len(body))
        installed = os.path.join(self.home, "Applications", "QuarnEditor-1.2.AppImage")
        self.assertEqual(self.states(replies), ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(replies[-1]["path"], installed)
        progress = [r for r in replies if r["op"] == "progress"]
        self.assertGreaterEqual(len(progress), 2, "no progress while the download ran")
        self.assertEqual((progress[-1]["received"], progress[-1]["total"], progress[-1]["rate"]),
                         (len(body), len(body), 0))
        verifying = next(r for r in replies if r.get("state") == "verifying")
        self.assertLess(replies.index(progress[-1]), replies.index(verifying))
        self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), 0o755)
        with open(installed, "rb") as f:
            self.assertEqual(f.read(), body)

    def test_cancel_during_a_slow_download(self):
        body = b"\x7fELF" + b"\0" * 400000
        self.platform.file("/files/slow.AppImage", body, chunk_size=4096, chunk_delay_ms=40)
        replies = self.install("slow", self.FILES + "slow.AppImage", cancel_after_progress=True)
        self.assertEqual(self.states(replies), ["downloading", "cancelled"])
        self.assertTrue(replies[-1]["reason"])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "slow.AppImage")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Applications", "slow.AppImage")))

    def test_size_tolerance_of_the_catalogue(self):
        body = b"#!/bin/sh\n" + b"#" * 10000
        self.platform.file("/files/sized.AppImage", body)
        replies = self.install("off-4097", self.FILES + "sized.AppImage", size=len(body) + 4097)
        self.assertEqual(self.states(replies), ["downloading", "verifying", "failed"])
        self.assertEqual(replies[-1]["reason"], "size differs from the catalogue")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "sized.AppImage")))
        replies = self.install("off-4096", self.FILES + "sized.AppImage", size=len(body) - 4096)
        self.assertEqual(self.states(replies)[-1], "installed")

    def test_addresses_outside_the_platform_and_names_ending_in_a_slash(self):
        replies = self.install("plain", "http://app.quarn.example/files/plain.AppImage")
        self.assertEqual([(r["state"], r["reason"]) for r in replies], [("failed", "not a Quarn address")])
        self.assertEqual(self.platform.requests("/files/plain.AppImage"), [])

        self.platform.file("/files/dir/", b"MZ installer")
        replies = self.install("k5", self.FILES + "dir/")
        self.assertEqual(self.states(replies), ["downloading", "verifying", "installing", "failed"])
        self.assertEqual(replies[-1]["reason"], "unknown package kind")
        # The shell keeps a download that it cannot install.
        with open(os.path.join(self.folder, "k5.exe"), "rb") as f:
            self.assertEqual(f.read(), b"MZ installer")


if __name__ == "__main__":
    unittest.main()
