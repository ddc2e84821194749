"""Self-test of the end-to-end sandbox: it proves the sandbox, not the shell.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_sandbox.py (from tests/e2e).
"""

import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import FakePlatform, wait_until  # noqa: E402

E2E_DIR = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(E2E_DIR, "sandbox", "run")
HOSTS = ["app.quarn.example", "quarn.example", "www.quarn.example", "cdn.quarn.example", "other.test"]
STANDINS = ["spd-say", "pkexec", "apt-get", "xdg-open", "systemctl"]


def https_get(url, timeout=10, context=None):
    """(status, headers, body) over verified TLS with the system trust store."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context or ssl.create_default_context()))
    try:
        with opener.open(url, timeout=timeout) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as err:
        return err.code, err.headers, err.read()


def raw_get(host, port, path, tls=True, timeout=10):
    """An http.client connection, for tests that look at how the body is framed."""
    if tls:
        conn = http.client.HTTPSConnection(host, port, timeout=timeout, context=ssl.create_default_context())
    else:
        conn = http.client.HTTPConnection(host, port, timeout=timeout)
    conn.request("GET", path)
    return conn, conn.getresponse()


def sandbox_processes():
    """Pids of this pid namespace other than the ones of this test and its ancestors."""
    mine = set()
    pid = os.getpid()
    while pid > 0:
        mine.add(pid)
        with open("/proc/%d/stat" % pid) as f:
            pid = int(f.read().rsplit(")", 1)[1].split()[1])
    return {int(p) for p in os.listdir("/proc") if p.isdigit()} - mine


class NamesAndNetwork(unittest.TestCase):
    def test_hosts_resolve_to_loopback_with_addrconfig(self):
        for host in HOSTS + ["localhost"]:
            with self.subTest(host=host):
                infos = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0,
                                           socket.AI_ADDRCONFIG)
                self.assertEqual({info[4][0] for info in infos}, {"127.0.0.1"})

    def test_other_names_do_not_resolve_and_only_loopback_exists(self):
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("example.com", 443, 0, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
        self.assertEqual([name for _, name in socket.if_nameindex()], ["lo"])

    def test_all_ports_answer_for_all_hosts(self):
        cases = [("https", 443), ("https", 8443), ("http", 80)]
        for host in HOSTS:
            for scheme, port in cases:
                with self.subTest(host=host, port=port):
                    status, _, body = https_get("%s://%s:%d/__ctl/ping" % (scheme, host, port))
                    self.assertEqual((status, json.loads(body)), (200, {"ok": True}))


class Tls(unittest.TestCase):
    def test_curl_verifies_with_the_system_bundle(self):
        for url in ["https://app.quarn.example/__ctl/requests", "https://other.test:8443/__ctl/ping"]:
            with self.subTest(url=url):
                result = subprocess.run(["curl", "-sS", "--max-time", "10", url], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                json.loads(result.stdout)

    def test_a_name_outside_the_certificate_fails_verification(self):
        result = subprocess.run(["curl", "-sS", "--max-time", "10", "https://127.0.0.1/__ctl/ping"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 60, result.stderr)  # peer certificate cannot be verified
        with self.assertRaises(urllib.error.URLError) as caught:
            https_get("https://127.0.0.1/__ctl/ping")
        self.assertIsInstance(caught.exception.reason, ssl.SSLCertVerificationError)

    def test_the_trust_store_is_the_test_ca_alone(self):
        ca_path = os.environ["QUARN_TEST_CA"]
        with open(ca_path) as f:
            ca = f.read()
        with open("/etc/ssl/certs/ca-certificates.crt") as f:
            self.assertEqual(f.read(), ca)
        # A context that trusts only the test CA accepts the server; one that trusts
        # nothing rejects it: the chain really ends at the test CA.
        only_ca = ssl.create_default_context(cafile=ca_path)
        self.assertEqual(https_get("https://cdn.quarn.example/__ctl/ping", context=only_ca)[0], 200)
        nothing = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        with self.assertRaises(urllib.error.URLError):
            https_get("https://cdn.quarn.example/__ctl/ping", context=nothing)

    def test_each_run_has_its_own_ca(self):
        result = subprocess.run([RUN, "sh", "-c", 'cat "$QUARN_TEST_CA"'], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.environ["QUARN_TEST_CA"]) as f:
            self.assertNotEqual(result.stdout, f.read())
        self.assertIn("BEGIN CERTIFICATE", result.stdout)


class FakePlatformApi(unittest.TestCase):
    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()

    def test_routes_are_used_in_order_and_counted_ones_run_out(self):
        p = self.platform
        p.route("/api/auth/refresh", method="POST", status=401, json={"error": "first"}, times=1)
        p.route("/api/auth/refresh", method="POST", status=200, json={"token": "t"},
                headers={"X-Test": "yes", "Set-Cookie": ["a=1", "b=2"]})
        p.route("/api/auth/refresh", method="GET", body="get answer")
        p.route("/only-other", host="other.test", body="on other.test")

        def post(path, data=b"{}"):
            request = urllib.request.Request("https://app.quarn.example" + path, data=data, method="POST",
                                             headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=10) as r:
                    return r.status, r.headers, r.read()
            except urllib.error.HTTPError as err:
                return err.code, err.headers, err.read()

        self.assertEqual(post("/api/auth/refresh")[0], 401)
        for _ in range(2):
            status, headers, body = post("/api/auth/refresh?x=1")
            self.assertEqual((status, json.loads(body)), (200, {"token": "t"}))
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(headers["X-Test"], "yes")
            self.assertEqual(headers.get_all("Set-Cookie"), ["a=1", "b=2"])
        self.assertEqual(https_get("https://app.quarn.example/api/auth/refresh")[2], b"get answer")
        self.assertEqual(https_get("https://other.test/only-other")[2], b"on other.test")
        self.assertEqual(https_get("https://app.quarn.example/only-other")[0], 404)
        self.assertEqual(post("/api/unscripted")[0], 404)

    def test_requests_are_recorded_with_headers_body_and_port(self):
        p = self.platform
        request = urllib.request.Request("https://www.quarn.example:8443/api/x?q=1&r=%C3%A9", method="POST",
                                         data="caf\u00e9 \xff".encode("latin-1"),
                                         headers={"X-Mixed-Case": "v", "Cookie": "sid=42"})
        try:
            urllib.request.urlopen(request, timeout=10)
        except urllib.error.HTTPError as err:
            self.assertEqual(err.code, 404)
        https_get("http://quarn.example/plain")
        p.call("GET", "ping")
        seen = p.requests()
        self.assertEqual([(r["method"], r["host"], r["port"], r["path"]) for r in seen],
                         [("POST", "www.quarn.example", 8443, "/api/x?q=1&r=%C3%A9"),
                          ("GET", "quarn.example", 80, "/plain")])
        self.assertEqual(seen[0]["headers"]["x-mixed-case"], "v")
        self.assertEqual(seen[0]["headers"]["cookie"], "sid=42")
        self.assertEqual(seen[0]["body"], "caf\ufffd \ufffd")
        self.assertEqual([r["path"] for r in p.requests("/api/x")], ["/api/x?q=1&r=%C3%A9"])
        self.assertEqual(p.requests("/api/x?q=2"), [])
        p.reset()
        self.assertEqual(p.requests(), [])

    def test_reports_wait_for_their_key(self):
        p = self.platform
        p.report("other", n=0)
        timer = threading.Timer(0.3, lambda: p.report("late", n=1))
        timer.start()
        started = time.monotonic()
        found = p.reports("late", wait_ms=5000)
        elapsed = time.monotonic() - started
        timer.join()
        self.assertEqual(found, [{"key": "late", "n": 1}])
        self.assertLess(elapsed, 3)
        started = time.monotonic()
        self.assertEqual(p.reports("never", wait_ms=300), [])
        self.assertGreaterEqual(time.monotonic() - started, 0.29)
        self.assertEqual([r["key"] for r in p.reports()], ["other", "late"])

    def test_files_with_and_without_length(self):
        p = self.platform
        data = bytes(range(256)) * 200
        p.file("/dl/fixed.bin", data, content_type="application/x-test")
        p.file("/dl/closed.bin", data, content_length=False, chunk_size=1000)
        p.file("/dl/chunked.bin", data, content_length=False, chunked=True, chunk_size=7000)
        p.file("/dl/only-cdn.bin", b"cdn", host="cdn.quarn.example")
        cases = [("/dl/fixed.bin", str(len(data)), None), ("/dl/closed.bin", None, None),
                 ("/dl/chunked.bin", None, "chunked")]
        for path, length, encoding in cases:
            with self.subTest(path=path):
                conn, response = raw_get("app.quarn.example", 443, path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Content-Length"), length)
                self.assertEqual(response.getheader("Transfer-Encoding"), encoding)
                self.assertEqual(response.read(), data)
                conn.close()
        self.assertEqual(https_get("https://cdn.quarn.example/dl/only-cdn.bin")[2], b"cdn")
        self.assertEqual(https_get("https://app.quarn.example/dl/only-cdn.bin")[0], 404)

    def test_slow_chunks_arrive_over_time(self):
        self.platform.file("/dl/slow.bin", b"x" * 40, chunk_size=10, chunk_delay_ms=150)
        started = time.monotonic()
        self.assertEqual(https_get("https://app.quarn.example/dl/slow.bin")[2], b"x" * 40)
        self.assertGreaterEqual(time.monotonic() - started, 0.44)

    def test_stall_after_headers_trips_a_client_timeout(self):
        self.platform.route("/api/slow", body="0123456789", stall_after_headers_ms=1500, times=2)
        conn, response = raw_get("app.quarn.example", 443, "/api/slow", timeout=0.5)
        self.assertEqual(response.status, 200)  # the headers came at once
        self.assertEqual(response.read(5), b"01234")
        with self.assertRaises(socket.timeout):
            response.read()
        conn.close()
        conn, response = raw_get("app.quarn.example", 443, "/api/slow", timeout=5)
        self.assertEqual(response.read(), b"0123456789")  # a patient client gets it all
        conn.close()

    def test_close_drops_the_connection_and_delay_delays(self):
        p = self.platform
        p.route("/api/drop", close=True)
        p.route("/api/late", body="late", delay_ms=400)
        conn = http.client.HTTPSConnection("app.quarn.example", 443, timeout=5,
                                           context=ssl.create_default_context())
        conn.request("GET", "/api/drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
            conn.getresponse()
        conn.close()
        self.assertEqual(len(p.requests("/api/drop")), 1)
        started = time.monotonic()
        self.assertEqual(https_get("https://app.quarn.example/api/late")[2], b"late")
        self.assertGreaterEqual(time.monotonic() - started, 0.39)

    def test_pages(self):
        cases = [
            ("/app/velmo?standalone=1&sv=1.2.0.11", 200, b"Quarn test panel"),
            ("/app/anything/deeper", 200, b"Quarn test panel"),
            ("/invoke?cmd=x", 200, b"Quarn invoke page"),
            ("/plain.html", 200, b"Quarn plain page"),
            ("/nothing-here", 404, b"not found"),
            ("/../fake_platform.py", 404, b"not found"),
            ("/%2e%2e/fake_platform.py", 404, b"not found"),
        ]
        for path, status, marker in cases:
            with self.subTest(path=path):
                conn, response = raw_get("app.quarn.example", 443, path)
                self.assertEqual(response.status, status)
                self.assertIn(marker, response.read())
                conn.close()
        self.platform.file("/app/velmo", "<title>registered</title>", content_type="text/html")
        self.assertIn(b"registered", https_get("https://app.quarn.example/app/velmo?standalone=1")[2])

    def test_set_cookie_then_cookie_header_is_logged(self):
        jar = os.path.join(tempfile.mkdtemp(), "jar")
        for url in ["https://app.quarn.example/__ctl/set-cookie?sid=abc&lang=fa",
                    "https://app.quarn.example/after"]:
            result = subprocess.run(["curl", "-sS", "-c", jar, "-b", jar, "-o", "/dev/null", url],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
        seen = self.platform.requests("/after")
        self.assertEqual(sorted(seen[0]["headers"]["cookie"].split("; ")), ["lang=fa", "sid=abc"])
        self.assertEqual(self.platform.requests("/__ctl/set-cookie"), [])
        with open(jar) as f:
            self.assertIn("app.quarn.example", f.read())

    def test_bad_control_calls_are_refused(self):
        for call, body in [("route", {"status": 200}), ("route", {"path": "/x", "times": 0}),
                           ("file", {"path": "relative", "body": ""}), ("nonsense", {})]:
            with self.subTest(call=call, body=body):
                with self.assertRaises(harness.SandboxError):
                    self.platform.call("POST", call, body)


class SecretService(unittest.TestCase):
    def test_store_and_lookup_without_prompt(self):
        attrs = ["service", "quarn-sandbox-test", "account", "a%d" % os.getpid()]
        stored = subprocess.run(["secret-tool", "store", "--label=sandbox test", *attrs],
                                input="s3cr\u00e9t", capture_output=True, text=True, timeout=15)
        self.assertEqual(stored.returncode, 0, stored.stderr)
        looked = subprocess.run(["secret-tool", "lookup", *attrs], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=15)
        self.assertEqual((looked.returncode, looked.stdout), (0, "s3cr\u00e9t"))

    def test_default_collection_is_the_unlocked_login_one(self):
        def dbus(*args):
            out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                  *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(out.returncode, 0, out.stderr)
            return out.stdout
        alias = dbus("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default")
        self.assertIn("/org/freedesktop/secrets/collection/login", alias)
        locked = dbus("/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                      "string:org.freedesktop.Secret.Collection", "string:Locked")
        self.assertIn("boolean false", locked)


class Display(unittest.TestCase):
    def test_x_server_with_openbox(self):
        self.assertRegex(os.environ.get("DISPLAY", ""), r"^:\d+$")
        check = harness.root_xprop("_NET_SUPPORTING_WM_CHECK")
        self.assertIsNotNone(check, "no window manager on the display")
        wm_window = int(check.split("#")[-1], 16)
        self.assertEqual(harness.window_title(wm_window), "Openbox")
        self.assertIn("_NET_WM_STATE_FULLSCREEN", harness.root_xprop("_NET_SUPPORTED"))


class StandIns(unittest.TestCase):
    def setUp(self):
        harness.clear_standins()

    def run_prog(self, *argv, env=None):
        return subprocess.run(list(argv), env=dict(os.environ, **(env or {})), capture_output=True,
                              text=True, timeout=20)

    def test_on_path_and_which_is_the_real_one(self):
        for prog in STANDINS:
            with self.subTest(prog=prog):
                self.assertEqual(shutil.which(prog), harness.standin_path(prog))
                which = self.run_prog("which", prog)
                self.assertEqual((which.returncode, which.stdout.strip()), (0, harness.standin_path(prog)))
        self.assertFalse(shutil.which("which").startswith(os.environ["QUARN_STANDIN_DIR"]))

    def test_record_argv_env_and_scripted_status(self):
        cases = [
            ("spd-say", ["-r", "0", "-l", "fa", "--", "-starts with a hyphen", "\u0633\u0644\u0627\u0645"],
             {"QUARN_STANDIN_STATUS_SPD_SAY": "3"}, 3),
            ("apt-get", ["install", "-y", "/tmp/a b.deb"], {}, 0),
            ("xdg-open", ["/tmp/x.deb"], {"QUARN_STANDIN_STATUS_XDG_OPEN": "4"}, 4),
            ("systemctl", ["--user", "start", "quarn-remote-desktop.service"],
             {"QUARN_STANDIN_STATUS_SYSTEMCTL": "1", "APPDIR": "/opt/engine"}, 1),
        ]
        for prog, args, env, status in cases:
            with self.subTest(prog=prog):
                self.assertEqual(self.run_prog(prog, *args, env=env).returncode, status)
        runs = harness.standins()
        self.assertEqual([(r["prog"], r["argv"]) for r in runs], [(c[0], c[1]) for c in cases])
        self.assertEqual(runs[3]["env"]["APPDIR"], "/opt/engine")
        self.assertIsNone(runs[0]["env"]["APPDIR"])
        self.assertTrue(all(r["env"]["DISPLAY"] for r in runs))
        no_display = dict(os.environ)
        del no_display["DISPLAY"]
        subprocess.run(["spd-say", "y"], env=no_display, timeout=20)
        self.assertFalse(harness.standins("spd-say")[-1]["env"]["DISPLAY"])

    def test_pkexec_records_and_runs_only_when_told(self):
        self.assertEqual(self.run_prog("pkexec", "apt-get", "install", "-y", "/tmp/p.deb").returncode, 0)
        self.assertEqual([r["prog"] for r in harness.standins()], ["pkexec"])
        harness.clear_standins()
        ran = self.run_prog("pkexec", "apt-get", "install", "-y", "/tmp/p.deb",
                            env={"QUARN_STANDIN_PKEXEC_RUN": "1", "QUARN_STANDIN_STATUS_APT_GET": "100",
                                 "QUARN_STANDIN_STATUS_PKEXEC": "5"})
        self.assertEqual(ran.returncode, 100)  # the program's status, not pkexec's scripted one
        self.assertEqual([(r["prog"], r["argv"]) for r in harness.standins()],
                         [("pkexec", ["apt-get", "install", "-y", "/tmp/p.deb"]),
                          ("apt-get", ["install", "-y", "/tmp/p.deb"])])
        missing = self.run_prog("pkexec", "/nonexistent/engine", "--password", "x",
                                env={"QUARN_STANDIN_PKEXEC_RUN": "1"})
        self.assertEqual(missing.returncode, 127)

    def test_removed_stand_in_makes_the_program_missing(self):
        path = harness.standin_path("spd-say")
        os.rename(path, path + ".off")
        try:
            self.assertEqual(self.run_prog("which", "spd-say").returncode, 1)
        finally:
            os.rename(path + ".off", path)
        self.assertEqual(self.run_prog("which", "spd-say").returncode, 0)


class PrivateState(unittest.TestCase):
    def test_home_and_tmp_are_private(self):
        root = os.environ["SANDBOX_DIR"]
        home, tmp = os.environ["HOME"], os.environ["TMPDIR"]
        for name in ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"]:
            with self.subTest(name=name):
                self.assertTrue(os.environ[name].startswith(home + "/"))
                self.assertTrue(os.path.isdir(os.environ[name]))
        self.assertTrue(home.startswith(root + "/") and tmp.startswith(root + "/"))
        self.assertEqual(tempfile.gettempdir(), tmp)
        self.assertEqual(stat.S_IMODE(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(tmp).st_mode), 0o700)
        self.assertEqual(os.environ["QUARN_FAKE_PLATFORM"], "https://app.quarn.example")
        self.assertEqual(os.environ["QUARN_STANDIN_LOG"], os.path.join(root, "standins.jsonl"))


class ShellHelper(unittest.TestCase):
    """harness.Shell around a stand-in program, since the shell itself is not ours here."""

    SCRIPT = ("import os, sys, subprocess\n"
              "print(os.environ.get('LANG'), os.environ.get('LC_MESSAGES'), os.environ.get('EXTRA'),\n"
              "      'QUARN_FAKE_PLATFORM' in os.environ)\n"
              "sys.stderr.write('line one\\nready: yes\\n')\n"
              "sys.stderr.flush()\n"
              "if len(sys.argv) > 1:\n"
              "    child = subprocess.Popen(['sleep', '60'])\n"
              "    open(sys.argv[1], 'w').write(str(child.pid))\n"
              "    child.wait()\n"
              "sys.exit(3)\n")

    def test_environment_output_and_exit_code(self):
        cases = [(None, "None None None True"),
                 ({"LANG": "fa_IR.UTF-8", "EXTRA": "x", "QUARN_FAKE_PLATFORM": None}, "fa_IR.UTF-8 None x False")]
        # The caller's locale never reaches the shell unless a test sets it.
        with unittest.mock.patch.dict(os.environ, {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "de_DE.UTF-8"}):
            for env, expected in cases:
                with self.subTest(env=env):
                    with harness.Shell("-c", self.SCRIPT, env=env, binary=sys.executable) as shell:
                        self.assertEqual(shell.wait(20), 3)
                        self.assertEqual(shell.stdout_text().strip(), expected)
                        self.assertEqual(shell.wait_for_stderr(r"^ready: "), "ready: yes")
                        self.assertEqual(shell.stderr_lines(), ["line one", "ready: yes"])
                        self.assertTrue(shell.stderr_path.startswith(os.environ["SANDBOX_DIR"] + "/"))

    def test_leaving_the_context_ends_the_process_group(self):
        pid_file = os.path.join(os.environ["TMPDIR"], "shell-child.pid")
        with harness.Shell("-c", self.SCRIPT, pid_file, binary=sys.executable) as shell:
            wait_until(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), 10, 0.05)
            with open(pid_file) as f:
                child = int(f.read())
            with self.assertRaises(harness.WaitTimeout):
                shell.wait(0.2)
        self.assertEqual(shell.exit_code, -signal.SIGKILL)

        def gone_or_zombie():
            # The child may vanish between any two looks at /proc.
            try:
                with open("/proc/%d/stat" % child) as f:
                    return f.read().split(")")[1].split()[0] == "Z"
            except (FileNotFoundError, ProcessLookupError):
                return True

        wait_until(gone_or_zombie, 5, 0.05, "the shell's child outlived it")


class EntryPoint(unittest.TestCase):
    """The entry point run again inside this sandbox: each run is fresh and leaves nothing."""

    def run_nested(self, *argv, env=None, timeout=60):
        return subprocess.run([RUN, *argv], capture_output=True, text=True, timeout=timeout,
                              env=dict(os.environ, **(env or {})))

    def test_status_passes_through_and_nothing_is_left(self):
        before = sandbox_processes()
        result = self.run_nested("sh", "-c", 'echo "$HOME $SANDBOX_DIR"; exit 7')
        self.assertEqual(result.returncode, 7, result.stderr)
        home, root = result.stdout.split()
        self.assertNotEqual(home, os.environ["HOME"])
        self.assertFalse(os.path.exists(root), "temp root left behind")
        wait_until(lambda: sandbox_processes() <= before, 5, 0.05, "processes left behind")
        self.assertNotEqual(self.run_nested("/nonexistent/command").returncode, 0)

    def test_missing_prerequisite_is_named(self):
        bin_dir = tempfile.mkdtemp()
        for tool in ["bash", "unshare", "setpriv", "ip", "mount", "openssl", "python3", "openbox", "xprop",
                     "dbus-run-session", "dbus-send", "gnome-keyring-daemon", "readlink", "dirname"]:
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        result = self.run_nested("true", env={"PATH": bin_dir})
        self.assertEqual(result.returncode, 1)
        self.assertIn("sandbox: missing prerequisites: Xvfb", result.stderr)

    def test_keep_sandbox_keeps_the_temp_root(self):
        result = self.run_nested("sh", "-c", 'echo "$SANDBOX_DIR"', env={"QUARN_KEEP_SANDBOX": "1"})
        self.assertEqual(result.returncode, 0, result.stderr)
        root = result.stdout.strip()
        try:
            self.assertTrue(os.path.isfile(os.path.join(root, "fake_platform.log")))
        finally:
            shutil.rmtree(root)

    def test_terminated_run_tears_down(self):
        before = sandbox_processes()
        marker = os.path.join(os.environ["TMPDIR"], "nested-root")
        proc = subprocess.Popen([RUN, "sh", "-c", 'echo "$SANDBOX_DIR" > "$0"; exec sleep 60', marker],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0, 20, 0.05,
                   "the nested command did not start")
        with open(marker) as f:
            root = f.read().strip()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 128 + signal.SIGTERM)
        proc.stderr.close()
        self.assertFalse(os.path.exists(root), "temp root left behind")
        wait_until(lambda: sandbox_processes() <= before, 5, 0.05, "processes left behind")


SYSTEM_PYTHON = "/usr/bin/python3"


def webkit_available():
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('WebKit2', '4.1'); "
                            "gi.require_version('Gtk', '3.0'); from gi.repository import WebKit2"],
                           capture_output=True, timeout=30) if os.path.exists(SYSTEM_PYTHON) else None
    return probe is not None and probe.returncode == 0


@unittest.skipUnless(webkit_available(), "WebKitGTK python bindings missing (python3-gi, gir1.2-webkit2-4.1)")
class RealWebKit(unittest.TestCase):
    def probe(self, uri, *extra, timeout=60):
        result = subprocess.run([SYSTEM_PYTHON, os.path.join(E2E_DIR, "sandbox", "webkit_probe.py"), uri, *extra],
                                capture_output=True, text=True, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout.strip().splitlines()[-1])

    def test_webkit_loads_the_panel_with_full_certificate_checks(self):
        platform = FakePlatform()
        platform.reset()
        outcome = self.probe("https://app.quarn.example/app/velmo?standalone=1")
        self.assertEqual((outcome["failed"], outcome["tls_errors"]), (None, None))
        self.assertEqual(outcome["title"], "Quarn test panel")
        report = platform.wait_report("load")
        self.assertEqual(report["href"], "https://app.quarn.example/app/velmo?standalone=1")
        self.assertEqual(report["has_api"], "undefined")
        self.assertEqual([r["host"] for r in platform.requests("/app/velmo")], ["app.quarn.example"])
        self.assertEqual(self.probe("https://127.0.0.1/app/velmo")["tls_errors"], ["BAD_IDENTITY"])

    def test_invoke_page_reports_answers_and_errors(self):
        fake_api = ("window.__WEBSHELL__ = {core: {invoke: function (cmd, args) {"
                    " return cmd === 'fail' ? Promise.reject('fail: no') : Promise.resolve({cmd: cmd, args: args});"
                    "}}};")
        platform = FakePlatform()
        platform.reset()
        platform.serve_page("/app/velmo", "invoke.html")
        calls = json.dumps([{"cmd": "ok", "args": {"n": 1}}, {"cmd": "fail"}])
        for url, key in [(FakePlatform.url("/invoke", key="one", cmd="ok", args='{"a": "\u00e9"}'), "one"),
                         (FakePlatform.url("/app/velmo", standalone=1, key="many", calls=calls), "many")]:
            self.assertIsNone(self.probe(url, "--user-script", fake_api)["failed"])
        self.assertEqual(platform.wait_report("one")["value"], {"cmd": "ok", "args": {"a": "\u00e9"}})
        self.assertEqual(platform.wait_report("many")["results"],
                         [{"cmd": "ok", "ok": True, "value": {"cmd": "ok", "args": {"n": 1}}},
                          {"cmd": "fail", "ok": False, "error": "fail: no", "error_type": "string"}])
        self.probe(FakePlatform.url("/invoke", key="bare", cmd="x"))
        self.assertEqual(platform.wait_report("bare")["error_type"], "missing")

    def test_window_state_through_the_harness(self):
        probe = os.path.join(E2E_DIR, "sandbox", "webkit_probe.py")
        with harness.Shell(probe, "https://other.test:8443/plain", "--maximize", "--title", "Probe \u00e9\u062a",
                           "--linger", "30", binary=SYSTEM_PYTHON) as shell:
            window = shell.wait_for_window()
            self.assertEqual(shell.window_ids(), [window])
            wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                       <= harness.window_state(window), 10, 0.1, "not maximized")
            self.assertEqual(harness.window_title(window), "Probe \u00e9\u062a")
            self.assertEqual(harness.active_window(), window)
            left, right, top, bottom = harness.frame_extents(window)
            self.assertGreater(top, 0)  # openbox decorates it
            self.assertEqual(harness.window_geometry(window)[2], 1280)
            self.assertIsNone(shell.exit_code)
        self.assertEqual(shell.exit_code, -signal.SIGKILL)
        # The window manager drops the window once the X server has seen the client go.
        wait_until(lambda: harness.client_windows() == [], 10, 0.1, "the killed probe's window stayed managed")

if __name__ == "__main__":
    unittest.main()
