"""The harness's secrets scan (harness.register_secret, find_secrets, the check at exit) finds
a secret wherever a shell puts it, and a finding fails the test run.

The secrets planted here are searched for explicitly and never registered in this process, so
the check at exit of this module stays clean."""
import base64
import os
import subprocess
import sys
import textwrap
import unittest
import uuid

from cmds_driver import new_channel, start_shell
from harness import FakePlatform, find_secrets, sandbox_dir, shell_written_paths, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


class SecretsScan(unittest.TestCase):
    def test_a_secret_in_what_the_shell_writes_is_found(self):
        platform = FakePlatform()
        platform.reset()
        in_name, in_content, in_cookie, clean = ("planted-%s" % uuid.uuid4().hex for _ in range(4))
        shell, driver = start_shell(platform, new_channel("secrets"))
        try:
            # A download named after one secret holding another, and a cookie holding a third
            # in the web data folder.
            path = driver.value("quarn_korvel_begin", {"filename": in_name + ".deb"})
            self.assertIn(in_name, path)
            self.assertEqual(driver.value("quarn_korvel_chunk", {"data": base64.b64encode(in_content.encode()).decode()}),
                             len(in_content))
            driver.eval("await fetch('/__ctl/set-cookie?qn_planted=%s'); return null;" % in_cookie)
            self.assertIsNone(driver.value("quarn_app_ready"))
        finally:
            shell.terminate()
        # The cookie store is written by the time the shell has gone.
        paths = [shell.stdout_path, shell.stderr_path, *shell_written_paths(shell.env)]

        def scan():
            found, _ = find_secrets(paths, [in_name, in_content, in_cookie, clean])
            return found if len({secret for _, secret in found}) == 3 else None
        found = wait_until(scan, timeout=10, message="not every planted secret was found")
        where = {secret: {p for p, s in found if s == secret} for _, secret in found}
        self.assertIn(path, where[in_name])  # the download, by its name
        self.assertIn(path, where[in_content])  # and by its content
        data = os.path.join(os.environ["XDG_DATA_HOME"], "io.quarn.desktop.velmo")
        self.assertTrue(any(p.startswith(data) for p in where[in_cookie]), where[in_cookie])
        self.assertNotIn(clean, where)
        os.remove(path)

    def test_a_finding_fails_the_run_and_a_clean_run_passes(self):
        planted = os.path.join(sandbox_dir(), "tmp", "planted-output")
        with open(planted, "w") as f:
            f.write("log line with secret-%s inside\n" % "a1b2c3")
        script = textwrap.dedent("""
            import sys
            sys.path.insert(0, %r)
            import harness
            harness.register_secret(sys.argv[1])
            harness.register_scanned(%r)
        """ % (HERE, planted))
        found = subprocess.run([sys.executable, "-c", script, "secret-a1b2c3"], capture_output=True, text=True, timeout=60)
        self.assertEqual(found.returncode, 1, found.stderr)
        self.assertIn("secrets scan: a registered secret is in %s" % planted, found.stderr)
        self.assertNotIn("secret-a1b2c3", found.stderr)  # the report names the file, not the secret
        clean = subprocess.run([sys.executable, "-c", script, "secret-zzzzzz"], capture_output=True, text=True, timeout=60)
        self.assertEqual(clean.returncode, 0, clean.stderr)
        self.assertIn("secrets scan: 1 secrets, 1 files of the shell searched, none found", clean.stderr)
        os.remove(planted)


if __name__ == "__main__":
    unittest.main()
