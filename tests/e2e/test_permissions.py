"""The main window's permission policy: location (and camera or microphone) only while it
shows a page of the start address's host, everything else refused without a prompt.

The sandbox has no capture devices, and WebKit turns a camera or microphone request down for
want of a device before it asks for permission; the user-media branch of the decision is
covered by the unit table in tests/unit/window_commands/webview_policy_test.cc instead.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_permissions.py (from tests/e2e).
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import Driver, DriverPageCase, driver_url, new_channel, start_shell  # noqa: E402

# The error code tells a refusal (PERMISSION_DENIED, 1) from an allowed request that found no
# location provider (POSITION_UNAVAILABLE, 2, or TIMEOUT, 3).
LOCATE = """return await new Promise(resolve => navigator.geolocation.getCurrentPosition(
  () => resolve('position'),
  e => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'allowed'),
  {timeout: 5000}));"""
NOTIFY = "return await Notification.requestPermission();"


class PermissionPolicy(DriverPageCase):
    channel = "perm"

    def navigate(self, page, host):
        """Sends the main window to a driver page on `host`; gives that page's driver."""
        channel = new_channel(host)
        page.send(js="location.href = %r; return null" % driver_url(channel, host=host))
        driver = Driver(self.platform, channel)
        self.assertEqual(driver.ready()["href"], driver_url(channel, host=host))
        return driver

    def test_follows_the_host_of_the_page_the_window_shows(self):
        # A shell of its own: the main window wanders off.
        shell, main = start_shell(self.platform, new_channel("wander"))
        self.addCleanup(shell.kill)
        self.assertEqual(main.eval(LOCATE, timeout=15), "allowed")
        self.assertEqual(main.eval(NOTIFY), "denied")

        elsewhere = self.navigate(main, "other.test")
        self.assertEqual(elsewhere.eval(LOCATE, timeout=15), "denied")
        self.assertEqual(elsewhere.eval(NOTIFY), "denied")

        # Another host of the platform domain is not the start address's host either.
        sibling = self.navigate(elsewhere, "www.quarn.example")
        self.assertEqual(sibling.eval(LOCATE, timeout=15), "denied")

        home = self.navigate(sibling, "app.quarn.example")
        self.assertEqual(home.eval(LOCATE, timeout=15), "allowed")

    def test_opened_windows_get_no_policy(self):
        channel = new_channel("opened")
        self.assertIsNone(self.main.value("quarn_open_window", {"url": driver_url(channel), "label": "quarn-battle-p"}))
        opened = Driver(self.platform, channel)
        opened.ready()
        self.assertEqual(opened.eval(LOCATE, timeout=15), "denied")
        opened.send(cmd="quarn_window_ctl", args={"op": "close"})


if __name__ == "__main__":
    unittest.main()
