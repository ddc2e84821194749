"""Remote-desktop engine control in the shell built for the remote-desktop panel
(<build>/remote-desktop/quarn-remote-desktop, made by remote/CMakeLists.txt).

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_remote.py (from tests/e2e).
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import Driver, driver_url, new_channel, path_without  # noqa: E402
from harness import (FakePlatform, Shell, clear_standins, park_standin, register_secret, sandbox_dir,  # noqa: E402
                     standins)

ENGINE = "quarnremotedesktop"

# Records each run (where it lives, its arguments, APPDIR) and answers like an engine would,
# then fails: the exit status must not matter.
ENGINE_SCRIPT = """#!/bin/sh
printf '%%s|%%s|%%s\\n' '%(tag)s' "$*" "${APPDIR-unset}" >> '%(log)s'
case "$1" in
  --quarn-info)
    echo "engine %(tag)s starting"
    echo '   {"service": true, "id": "%(tag)s-id", "version": "2.1"}'
    echo '{"service": false}' ;;
  --quarn-new-password) echo "new password: hunter22" ;;
esac
exit 4
"""


def remote_desktop_binary():
    build = os.environ.get("QUARN_BUILD_DIR")
    if not build:
        raise unittest.SkipTest("QUARN_BUILD_DIR is not set")
    path = os.path.join(build, "remote-desktop", "quarn-remote-desktop")
    if not os.path.isfile(path):
        raise AssertionError("%s is missing: build the target quarn-remote-desktop" % path)
    return path


class RemoteDesktopBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        # A copy of the program in a folder of the sandbox, so that the "engine" folder beside
        # it is ours to fill.
        cls.app_dir = os.path.join(sandbox_dir(), "rd-app")
        os.makedirs(cls.app_dir, exist_ok=True)
        cls.binary = os.path.join(cls.app_dir, "quarn-remote-desktop")
        shutil.copy2(remote_desktop_binary(), cls.binary)
        cls.beside = os.path.join(cls.app_dir, "engine", ENGINE)
        cls.log = os.path.join(sandbox_dir(), "engine.log")
        # /opt of the sandbox's own mount namespace, so an engine there touches nothing outside.
        cls.opt_engine = None
        if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/opt"], stderr=subprocess.DEVNULL).returncode == 0:
            cls.opt_engine = os.path.join("/opt/quarn-remote-desktop", ENGINE)

        cls.channel = new_channel("remote")
        cls.shell = Shell(driver_url(cls.channel), binary=cls.binary,
                          env={"QUARN_SHARED_SIGNIN": "0", "QUARN_STANDIN_STATUS_SYSTEMCTL": "5",
                               "QUARN_STANDIN_STATUS_PKEXEC": "126"}).start()
        cls.page = Driver(cls.platform, cls.channel)
        try:
            cls.shell.wait_for_window()
            cls.page.ready()
        except BaseException:
            cls.shell.kill()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def setUp(self):
        clear_standins()
        for path in (self.beside, self.opt_engine):
            if path:
                self.remove(path)
                self.put_engine(path, "beside" if path == self.beside else "opt")
        if os.path.exists(self.log):
            os.remove(self.log)

    @staticmethod
    def remove(path):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)

    def put_engine(self, path, tag):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(ENGINE_SCRIPT % {"tag": tag, "log": self.log})
        os.chmod(path, 0o755)

    def engine_runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.rstrip("\n").split("|") for line in f]

    def test_info_from_the_engine_beside_the_program(self):
        self.assertEqual(self.page.value("quarn_rd_info"),
                         {"id": "beside-id", "installed": True, "service": True, "version": "2.1"})
        self.assertEqual(self.engine_runs(), [["beside", "--quarn-info", os.path.dirname(self.beside)]])

    def test_a_directory_of_the_engines_name_is_passed_over(self):
        if not self.opt_engine:
            self.skipTest("cannot mount a private /opt")
        self.remove(self.beside)
        os.makedirs(self.beside)
        self.assertEqual(self.page.value("quarn_rd_info"),
                         {"id": "opt-id", "installed": True, "service": True, "version": "2.1"})
        self.assertEqual(self.engine_runs(), [["opt", "--quarn-info", os.path.dirname(self.opt_engine)]])

    def test_new_password_runs_the_engine_and_answers_null(self):
        register_secret("hunter22")  # what the engine prints must not reach the shell's output
        self.assertIsNone(self.page.value("quarn_rd_new_password"))
        self.assertEqual(self.engine_runs(), [["beside", "--quarn-new-password", os.path.dirname(self.beside)]])

    def test_set_password_goes_through_pkexec_without_appdir(self):
        password = "my pass w\u00f6rd"
        register_secret(password)
        self.assertIsNone(self.page.value("quarn_rd_set_password", {"password": password}))
        runs = standins("pkexec")
        self.assertEqual([r["argv"] for r in runs], [[self.beside, "--password", password]])
        self.assertIsNone(runs[0]["env"]["APPDIR"])
        for bad in ["short", "long enough but it's quoted", "x" * 129]:
            with self.subTest(password=bad[:20]):
                self.assertEqual(self.page.error("quarn_rd_set_password", {"password": bad}), "bad password")
        self.assertEqual(len(standins("pkexec")), 1)
        self.assertEqual(self.engine_runs(), [])

    def test_a_nul_in_the_password_starts_nothing(self):
        # Nine characters by the rule, but the engine would get what comes before the NUL.
        self.assertEqual(self.page.error("quarn_rd_set_password", {"password": "\u0000aaaaaaaa"}), "Invalid argument")
        self.assertEqual(standins("pkexec"), [])
        self.assertEqual(self.engine_runs(), [])

    def test_start_asks_the_user_service_manager_and_ignores_its_status(self):
        self.assertIsNone(self.page.value("quarn_rd_start"))
        runs = standins("systemctl")
        self.assertEqual([r["argv"] for r in runs], [["--user", "start", "quarn-remote-desktop.service"]])
        self.assertIsNone(runs[0]["env"]["APPDIR"])

    def test_a_program_that_cannot_be_started_answers_the_system_text(self):
        cases = [("systemctl", "quarn_rd_start", None),
                 ("pkexec", "quarn_rd_set_password", {"password": "long enough"})]
        for program, cmd, args in cases:
            with self.subTest(program=program):
                self.addCleanup(park_standin(program))
                channel = new_channel("remote-without-" + program)
                # Every other program stays on the search path; only this one is gone.
                with Shell(driver_url(channel), binary=self.binary,
                           env={"QUARN_SHARED_SIGNIN": "0", "PATH": path_without(program)}) as shell:
                    page = Driver(self.platform, channel)
                    shell.wait_for_window()
                    page.ready()
                    self.assertEqual(page.error(cmd, args), "No such file or directory")
                self.assertEqual(standins(), [])
                self.assertEqual(self.engine_runs(), [])

    def test_without_an_engine(self):
        self.remove(self.beside)
        if self.opt_engine:
            self.remove(self.opt_engine)
        if os.path.exists("/usr/bin/" + ENGINE):
            self.skipTest("this machine has an engine in /usr/bin")
        self.assertEqual(self.page.value("quarn_rd_info"), {"installed": False})
        self.assertEqual(self.page.error("quarn_rd_new_password"), "engine not installed")
        self.assertEqual(self.page.error("quarn_rd_set_password", {"password": "long enough"}), "engine not installed")
        self.assertEqual(standins("pkexec"), [])


if __name__ == "__main__":
    unittest.main()
