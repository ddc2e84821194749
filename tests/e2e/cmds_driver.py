"""Drives pages/cmds/driver.html from a test: native commands and page scripts, one step at
a time, through the fake platform's reports (see the page for the protocol)."""

import itertools
import os
import unittest

from harness import FakePlatform, Shell, sandbox_dir, standin_path

PANEL_URL = "https://app.quarn.example/app/velmo?standalone=1&sv=1.2.0.11"
_channels = itertools.count(1)


def new_channel(name="page"):
    """A channel name no earlier page load of this run has used."""
    return "%s-%d-%d" % (name, os.getpid(), next(_channels))


def driver_url(channel, host="app.quarn.example", scheme="https", port=None):
    return FakePlatform.url("/cmds/driver.html", host=host, scheme=scheme, port=port, channel=channel)


class Driver:
    def __init__(self, platform, channel):
        self.platform = platform
        self.channel = channel
        self._steps = itertools.count(1)

    def ready(self, timeout=30.0):
        """What the page saw on load (href, title, panel_url, has_panel_url, has_boot_lang)."""
        return self.platform.wait_report(self.channel + ":ready", timeout)

    def send(self, **job):
        """Hands the page its next step without waiting for the outcome; gives the step's key."""
        n = next(self._steps)
        self.platform.report("%s:do:%d" % (self.channel, n), **job)
        return "%s:done:%d" % (self.channel, n)

    def step(self, timeout=20.0, **job):
        return self.platform.wait_report(self.send(**job), timeout)

    def invoke(self, cmd, args=None, timeout=20.0):
        """{ok, value} or {ok: False, error, error_type}."""
        return self.step(timeout, cmd=cmd, args={} if args is None else args)

    def js(self, body, timeout=20.0):
        return self.step(timeout, js=body)

    def value(self, cmd, args=None, timeout=20.0):
        outcome = self.invoke(cmd, args, timeout)
        if not outcome["ok"]:
            raise AssertionError("%s %r failed: %s" % (cmd, args, outcome["error"]))
        return outcome["value"]

    def error(self, cmd, args=None, timeout=20.0):
        outcome = self.invoke(cmd, args, timeout)
        if outcome["ok"]:
            raise AssertionError("%s %r answered %r instead of an error" % (cmd, args, outcome["value"]))
        if outcome["error_type"] != "string":
            raise AssertionError("%s %r rejected with a %s, not a text" % (cmd, args, outcome["error_type"]))
        return outcome["error"]

    def eval(self, body, timeout=20.0):
        outcome = self.js(body, timeout)
        if not outcome["ok"]:
            raise AssertionError("page script failed: %s" % outcome["error"])
        return outcome["value"]


def start_shell(platform, channel, env=None, path=None):
    """The shell on the driver page of `channel` as its start address, with the shared sign-in
    off; returns (shell, driver) once the page is up."""
    extra = {"QUARN_SHARED_SIGNIN": "0"}
    if path is not None:
        extra["PATH"] = path
    extra.update(env or {})
    shell = Shell(driver_url(channel), env=extra).start()
    driver = Driver(platform, channel)
    try:
        shell.wait_for_window()
        driver.ready()
    except BaseException:
        shell.kill()
        raise
    return shell, driver


def path_without(program):
    """A search path that finds the stand-ins first and every other program of PATH except
    `program`: the stand-in directory, then a directory of links to the rest."""
    standins = os.path.dirname(standin_path(program))
    mirror = os.path.join(sandbox_dir(), "path-without-" + program)
    if not os.path.isdir(mirror):
        os.mkdir(mirror)
        for directory in os.environ["PATH"].split(os.pathsep):
            if not directory or os.path.realpath(directory) == os.path.realpath(standins):
                continue
            try:
                names = os.listdir(directory)
            except OSError:
                continue
            for name in names:
                link = os.path.join(mirror, name)
                if name == program or os.path.lexists(link):
                    continue
                os.symlink(os.path.join(directory, name), link)
    return standins + os.pathsep + mirror


class DriverPageCase(unittest.TestCase):
    """One shell for the test class, its main window (cls.main) on a driver page."""

    channel = "main"

    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.shell, cls.main = start_shell(cls.platform, new_channel(cls.channel))
        cls.main_xid = cls.shell.wait_for_window()

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()
