#!/usr/bin/env python3
"""Runs the benchmarks inside the sandbox (bench/run calls this through tests/e2e/sandbox/run).

Every figure is measured on the shell and on the baseline program in the same sandbox, one
launch after the other (shell, baseline, shell, baseline ...), and reported as min, median and
max over the runs, with the ratio taken run by run. Absolute times on a shared machine are
noise; the ratios are the figures.

    bench.py --shell BIN --baseline BIN [--decoder BIN] [--runs N] [--smoke] [--results FILE]
"""

import argparse
import datetime
import hashlib
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
PAGES_DIR = os.path.join(BENCH_DIR, "pages")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import FakePlatform, sandbox_dir  # noqa: E402

MIB = 1024 * 1024
BLOCK_BYTES = 2 * MIB
# The upload's chunks are the block with the first 4 bytes XORed with the chunk's index.
BLOCK_HEAD = 9
WEBKIT_VARIABLES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")

FULL = {"runs": 7, "calls": 5000, "blocks": 5, "burst": 1000, "upload_mib": 256, "decoder_min_time": "0.5",
        "sizes": [256, 1024, 4096, 16384, 32768, 49152, 65536, 98304, 131072, 262144, 524288,
                  1048576, 4194304],
        "timeout_calls": 300, "timeout_upload": 600}
SMOKE = {"runs": 1, "calls": 200, "blocks": 1, "burst": 100, "upload_mib": 8, "decoder_min_time": "0.01",
         "sizes": [1024, 131072], "timeout_calls": 60, "timeout_upload": 60}


def log(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.stderr.flush()


class BenchError(RuntimeError):
    pass


# --- processes ------------------------------------------------------------------------

def read_status(pid):
    """VmRSS and VmHWM of a process in KiB (0 when it is gone)."""
    values = {"VmRSS": 0, "VmHWM": 0}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in values:
                    values[name] = int(rest.split()[0])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        pass
    return values


def process_tree(root):
    """(pid, comm) of root and all its descendants."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents[int(entry)] = ppid
        names[int(entry)] = comm
    tree = [root]
    i = 0
    while i < len(tree):
        tree += [pid for pid, ppid in parents.items() if ppid == tree[i]]
        i += 1
    return [(pid, names.get(pid, "?")) for pid in tree]


def memory_of(root):
    """RSS in KiB of the UI process, the web and network processes, and of the whole tree."""
    out = {"ui": read_status(root)["VmRSS"], "web": 0, "network": 0, "other": 0, "processes": []}
    for pid, comm in process_tree(root)[1:]:
        rss = read_status(pid)["VmRSS"]
        kind = "web" if comm.startswith("WebKitWebProc") else "network" if comm.startswith("WebKitNetwork") else "other"
        out[kind] += rss
        out["processes"].append([comm, rss])
    out["total"] = out["ui"] + out["web"] + out["network"] + out["other"]
    return out


class RssSampler(threading.Thread):
    """The highest RSS of one process, sampled every 10 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            self.peak = max(self.peak, read_status(self.pid)["VmRSS"])
            self.halt.wait(0.01)

    def stop(self):
        self.halt.set()
        self.join()
        return self.peak


class Launch:
    """One program on one benchmark page, in a process group of its own with fresh web data."""

    serial = 0

    def __init__(self, bench, program, mode, **query):
        Launch.serial += 1
        self.bench = bench
        self.program = program
        self.token = "%s-%s-%d" % (program, mode, Launch.serial)
        query = dict(query, bench=mode, token=self.token)
        url = bench.panel_url + "".join("&%s=%s" % item for item in query.items())
        work = os.path.join(bench.work_dir, self.token)
        os.makedirs(work)
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        if program == "shell":
            # The shell sets these itself; the baseline gets the same values from outside.
            for name in WEBKIT_VARIABLES:
                env.pop(name, None)
            argv = [bench.shell, url]
        else:
            env.update({name: "1" for name in WEBKIT_VARIABLES})
            argv = [bench.baseline, "--script", os.path.join(PAGES_DIR, "baseline_api.js"), url]
        self.stderr_path = os.path.join(work, "stderr")
        with open(os.path.join(work, "stdout"), "wb") as out, open(self.stderr_path, "wb") as err:
            self.spawn_ms = time.time() * 1000.0
            self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)

    @property
    def pid(self):
        return self.process.pid

    def stderr_tail(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-1500:]
        except OSError:
            return ""

    def wait_report(self, name, timeout):
        """The page's report of that name; BenchError when the page fails, the program exits or
        the time runs out."""
        deadline = time.monotonic() + timeout
        fp = self.bench.platform
        while True:
            found = fp.reports("%s:%s" % (self.token, name), wait_ms=500)
            if found:
                return found[0]
            errors = fp.reports("%s:error" % self.token)
            if errors:
                raise BenchError("%s page failed: %s" % (self.program, errors[0].get("error")))
            if self.process.poll() is not None:
                raise BenchError("%s exited (%s) before reporting %s:\n%s"
                                 % (self.program, self.process.returncode, name, self.stderr_tail()))
            if time.monotonic() >= deadline:
                raise BenchError("%s: no %s report within %d s:\n%s" % (self.program, name, timeout, self.stderr_tail()))

    def close(self):
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# --- the figures ------------------------------------------------------------------------

class Bench:
    def __init__(self, args, sizes):
        self.shell = args.shell
        self.baseline = args.baseline
        self.decoder = args.decoder
        self.sizes = sizes
        self.platform = FakePlatform()
        host = os.environ.get("QUARN_APP_HOST", "app.quarn.example")
        self.panel_path = "/app/%s" % args.panel
        self.panel_url = "https://%s%s?standalone=1&sv=%s" % (host, self.panel_path, args.shell_version)
        self.work_dir = os.path.join(sandbox_dir(), "bench")
        os.makedirs(self.work_dir, exist_ok=True)
        # The task command lists an empty Applications folder.
        os.makedirs(os.path.join(os.environ["HOME"], "Applications"), exist_ok=True)
        self.block = os.urandom(BLOCK_BYTES)
        self.expected_sha = {}

    def serve_pages(self):
        with open(os.path.join(PAGES_DIR, "panel.html"), "rb") as f:
            self.platform.file(self.panel_path, f.read(), content_type="text/html; charset=utf-8")
        with open(os.path.join(PAGES_DIR, "bench.js"), "rb") as f:
            self.platform.file("/bench/bench.js", f.read(), content_type="text/javascript; charset=utf-8")
        self.platform.file("/bench/block.bin", self.block, content_type="application/octet-stream")

    def upload_sha(self, chunks):
        if chunks not in self.expected_sha:
            digest = hashlib.sha256()
            rest = self.block[4:]
            for i in range(chunks):
                head = bytes(b ^ x for b, x in zip(self.block[:4], i.to_bytes(4, "big")))
                digest.update(head)
                digest.update(rest)
            self.expected_sha[chunks] = digest.hexdigest()
        return self.expected_sha[chunks]

    def startup(self, program):
        """Spawn to the load event's end, then the memory 2 s after the load."""
        with Launch(self, program, "startup") as launch:
            timing = launch.wait_report("load", 60)
            load_ms = timing["load_event_end"]
            pause = (load_ms + 2000.0) / 1000.0 - time.time()
            if pause > 0:
                time.sleep(pause)
            memory = memory_of(launch.pid)
        return {"startup_ms": load_ms - launch.spawn_ms,
                "response_ms": timing["response_end"] - launch.spawn_ms,
                "memory_kib": memory}

    def calls(self, scale):
        """Both programs side by side, taking turns block by block (shell, baseline, shell ...)."""
        blocks = scale["blocks"]
        names = ["%s-%d" % (f, b) for f in ("sync", "task") for b in range(blocks)] + ["burst_sync", "burst_task"]
        query = dict(n=scale["calls"] // blocks, blocks=blocks, burst=scale["burst"],
                     sizes=",".join(str(s) for s in self.sizes))
        out = {"shell": {}, "baseline": {}}
        with Launch(self, "shell", "calls", **query) as shell, Launch(self, "baseline", "calls", **query) as baseline:
            launches = {"shell": shell, "baseline": baseline}
            for launch in launches.values():
                launch.wait_report("load", 60)
            failed = {}  # a program that died keeps the blocks it finished
            for name in names + ["sweep"]:
                for program, launch in launches.items():
                    if name == "sweep" and (program != "shell" or not self.sizes):
                        continue
                    if program in failed:
                        out[program][name] = {"error": failed[program]}
                        continue
                    self.platform.report("go:%s:%s" % (launch.token, name))
                    try:
                        out[program][name] = launch.wait_report("block:" + name, scale["timeout_calls"])
                    except BenchError as err:
                        log("error: %s" % err)
                        failed[program] = "%s (in block %s)" % (err, name)
                        out[program][name] = {"error": failed[program]}
        for program in out:
            blocks_of = out[program]
            for figure in ("sync", "task"):
                parts = [blocks_of["%s-%d" % (figure, b)] for b in range(blocks)]
                errors = [p["error"] for p in parts if p.get("error")]
                if errors:
                    blocks_of[figure] = {"error": errors[0]}
                    continue
                count = sum(p["count"] for p in parts)
                ms = sum(p["ms"] for p in parts)
                blocks_of[figure] = {"count": count, "ms": ms, "us_per_call": ms * 1000.0 / count,
                                     "block_us": [p["us_per_call"] for p in parts]}
                for b in range(blocks):
                    del blocks_of["%s-%d" % (figure, b)]
        return out

    def upload(self, program, scale):
        with Launch(self, program, "upload", mib=scale["upload_mib"]) as launch:
            ready = launch.wait_report("ready", 60)
            with open("/proc/%d/clear_refs" % launch.pid, "w") as f:
                f.write("5")  # the peak RSS (VmHWM) restarts from the current RSS
            before = read_status(launch.pid)["VmRSS"]
            sampler = RssSampler(launch.pid)
            sampler.start()
            self.platform.report("go:%s:upload" % launch.token)
            result = launch.wait_report("upload", scale["timeout_upload"])
            peak = max(sampler.stop(), read_status(launch.pid)["VmHWM"])
        if result.get("error"):
            return result
        result["rss_before_kib"] = before
        result["peak_growth_kib"] = peak - before
        if program == "shell":
            result["sha_ok"] = self.check_upload(result, ready["chunks"])
        return result

    def check_upload(self, result, chunks):
        path = result.get("path")
        if not isinstance(path, str) or not os.path.isfile(path):
            result["error"] = "no uploaded file at %r" % (path,)
            return False
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(MIB), b""):
                digest.update(piece)
        os.unlink(path)
        result["sha256"] = digest.hexdigest()
        return result["sha256"] == self.upload_sha(chunks)

    def decoder_run(self, scale):
        if not self.decoder:
            return {"error": "not built (Google Benchmark, libbenchmark-dev, was not found)"}
        proc = subprocess.run([self.decoder, "--benchmark_format=json",
                               "--benchmark_min_time=" + scale["decoder_min_time"]],
                              capture_output=True, text=True, timeout=120)
        if proc.returncode != 0:
            return {"error": "decoder benchmark failed: " + proc.stderr[-500:]}
        out = {}
        for entry in json.loads(proc.stdout)["benchmarks"]:
            if entry.get("error_occurred"):
                return {"error": entry.get("error_message", "error")}
            out[entry["name"]] = entry["bytes_per_second"]
        return {"ours_bps": out["BM_decode_base64"], "glib_bps": out["BM_g_base64_decode"]}


def guarded(fn, *args):
    try:
        return fn(*args)
    except (BenchError, OSError, ValueError, KeyError) as err:
        log("error: %s" % err)
        return {"error": str(err)}


def measure(bench, scale):
    bench.serve_pages()
    log("warming up")
    for program in ("shell", "baseline"):
        guarded(bench.startup, program)
    runs = []
    for i in range(scale["runs"]):
        run = {"shell": {}, "baseline": {}}
        for program in ("shell", "baseline"):
            log("run %d/%d: start-up and memory, %s" % (i + 1, scale["runs"], program))
            run[program]["startup"] = guarded(bench.startup, program)
        log("run %d/%d: calls, shell and baseline taking turns" % (i + 1, scale["runs"]))
        calls = guarded(bench.calls, scale)
        for program in ("shell", "baseline"):
            run[program]["calls"] = calls.get(program, calls)
        for program in ("shell", "baseline"):
            log("run %d/%d: upload, %s" % (i + 1, scale["runs"], program))
            run[program]["upload"] = guarded(bench.upload, program, scale)
        log("run %d/%d: decoder" % (i + 1, scale["runs"]))
        run["decoder"] = guarded(bench.decoder_run, scale)
        runs.append(run)
    return runs


# --- the machine ------------------------------------------------------------------------

def machine(baseline):
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    webkit = subprocess.run([baseline, "--version"], capture_output=True, text=True).stdout.strip() or "unknown"
    kernel = os.uname().release
    mem_kib = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kib = int(line.split()[1])
    return {"cores": os.cpu_count(), "cpu": model, "webkitgtk": webkit, "kernel": kernel,
            "memory_gib": round(mem_kib / MIB, 1)}


# --- the table --------------------------------------------------------------------------

def values(runs, getter):
    out = []
    for run in runs:
        try:
            v = getter(run)
        except (KeyError, TypeError, ZeroDivisionError):
            continue
        if isinstance(v, (int, float)):
            out.append(float(v))
    return out


def first_error(runs, *paths):
    for run in runs:
        for path in paths:
            node = run
            for part in path:
                node = node.get(part, {}) if isinstance(node, dict) else {}
            if isinstance(node, dict) and node.get("error"):
                return node["error"]
    return None


def fmt(v, digits):
    return "%.*f" % (digits, v)


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.missed = []
        self.unmeasured = []
        self.broken = []  # functional checks (every call answered, the file intact) that failed

    def row(self, figure, what, getter, digits, target=None, check=None, error_paths=(), functional=False):
        vs = values(self.runs, getter)
        if not vs:
            error = first_error(self.runs, *error_paths) or "no value"
            self.rows.append((figure, what, "-", "-", "-", target or "", "NOT MEASURED: " + error.splitlines()[0][:160]))
            self.unmeasured.append(figure)
            return None
        med = statistics.median(vs)
        verdict = ""
        if check is not None:
            ok = check(med, vs)
            verdict = "met" if ok else "**MISSED**"
            if not ok:
                self.missed.append("%s (%s)" % (figure, what))
                if functional:
                    self.broken.append(figure)
        if len(vs) < len(self.runs):
            verdict += " (%d of %d runs measured)" % (len(vs), len(self.runs))
        self.rows.append((figure, what, fmt(min(vs), digits), fmt(med, digits), fmt(max(vs), digits),
                          target or "", verdict.strip()))
        return med

    def markdown(self):
        lines = ["| figure | what | min | median | max | target | verdict |",
                 "|---|---|---:|---:|---:|---|---|"]
        for r in self.rows:
            lines.append("| " + " | ".join(r) + " |")
        return "\n".join(lines)


def build_table(runs):
    t = Table(runs)
    S = lambda *p: (lambda r: dig(r["shell"], p))  # noqa: E731
    B = lambda *p: (lambda r: dig(r["baseline"], p))  # noqa: E731
    kib_mib = 1024.0

    t.row("start-up", "shell, spawn to load end (ms)", S("startup", "startup_ms"), 0, error_paths=[("shell", "startup")])
    t.row("start-up", "baseline (ms)", B("startup", "startup_ms"), 0, error_paths=[("baseline", "startup")])
    t.row("start-up", "shell / baseline", lambda r: S("startup", "startup_ms")(r) / B("startup", "startup_ms")(r), 3,
          "<= 1.10", lambda m, v: m <= 1.10, [("shell", "startup"), ("baseline", "startup")])

    for part, label in (("ui", "UI process RSS"), ("web", "web process RSS"), ("network", "network process RSS"),
                        ("total", "RSS of all processes")):
        t.row("memory", "shell %s (MiB)" % label, lambda r, p=part: S("startup", "memory_kib", p)(r) / kib_mib, 1,
              error_paths=[("shell", "startup")])
        t.row("memory", "baseline %s (MiB)" % label, lambda r, p=part: B("startup", "memory_kib", p)(r) / kib_mib, 1,
              error_paths=[("baseline", "startup")])
    t.row("memory", "shell UI RSS - baseline UI RSS (MiB)",
          lambda r: (S("startup", "memory_kib", "ui")(r) - B("startup", "memory_kib", "ui")(r)) / kib_mib, 1,
          "<= 15 MiB", lambda m, v: m <= 15.0, [("shell", "startup"), ("baseline", "startup")])

    for fig, cmd, target, limit in (("sync call", "quarn_app_ready", "<= 1.25", 1.25),
                                    ("task call", "quarn_korvel_installed", "<= 2", 2.0)):
        key = "sync" if fig == "sync call" else "task"
        t.row(fig, "shell %s (us/call)" % cmd, S("calls", key, "us_per_call"), 1, error_paths=[("shell", "calls", key), ("shell", "calls")])
        t.row(fig, "baseline echo (us/call)", B("calls", key, "us_per_call"), 1, error_paths=[("baseline", "calls", key), ("baseline", "calls")])
        t.row(fig, "shell / baseline", lambda r, k=key: S("calls", k, "us_per_call")(r) / B("calls", k, "us_per_call")(r), 3,
              target, lambda m, v, lim=limit: m <= lim, [("shell", "calls", key), ("baseline", "calls", key)])

    for key, label in (("burst_sync", "quarn_app_ready"), ("burst_task", "quarn_korvel_installed")):
        t.row("burst", "shell %s, all at once (calls/s)" % label, S("calls", key, "calls_per_s"), 0,
              error_paths=[("shell", "calls", key), ("shell", "calls")])
        t.row("burst", "shell %s calls not answered" % label, S("calls", key, "lost"), 0,
              "all answered, none lost", lambda m, v: all(x == 0 for x in v),
              [("shell", "calls", key), ("shell", "calls")], functional=True)
    t.row("burst", "baseline echo at once (calls/s)", B("calls", "burst_sync", "calls_per_s"), 0,
          error_paths=[("baseline", "calls", "burst_sync"), ("baseline", "calls")])

    t.row("transport sweep", "shell finished the sweep without dying (1 = yes)",
          sweep_finished, 0, "every run",
          lambda m, v: all(x == 1 for x in v), [("shell", "calls", "sweep"), ("shell", "calls")], functional=True)

    mibps = lambda side: (lambda r: dig(r[side], ("upload", "total")) / MIB / (dig(r[side], ("upload", "ms")) / 1000.0))  # noqa: E731
    t.row("upload", "shell begin + chunk (MiB/s)", mibps("shell"), 1, error_paths=[("shell", "upload")])
    t.row("upload", "baseline echo of the same text (MiB/s)", mibps("baseline"), 1, error_paths=[("baseline", "upload")])
    t.row("upload", "shell speed / baseline speed", lambda r: mibps("shell")(r) / mibps("baseline")(r), 2,
          ">= 2", lambda m, v: m >= 2.0, [("shell", "upload"), ("baseline", "upload")])
    t.row("upload", "shell file SHA-256 equals the source (1 = yes)",
          lambda r: 1 if dig(r["shell"], ("upload", "sha_ok")) else 0, 0, "equal in every run",
          lambda m, v: all(x == 1 for x in v), [("shell", "upload")], functional=True)
    t.row("upload", "shell UI peak RSS growth (MiB)", lambda r: dig(r["shell"], ("upload", "peak_growth_kib")) / kib_mib, 1,
          "<= 64 MiB", lambda m, v: m <= 64.0, [("shell", "upload")])
    t.row("upload", "baseline UI peak RSS growth (MiB)", lambda r: dig(r["baseline"], ("upload", "peak_growth_kib")) / kib_mib, 1,
          error_paths=[("baseline", "upload")])

    t.row("decoder", "decode_base64 (MB/s of base64)", lambda r: r["decoder"]["ours_bps"] / 1e6, 0, error_paths=[("decoder",)])
    t.row("decoder", "g_base64_decode (MB/s)", lambda r: r["decoder"]["glib_bps"] / 1e6, 0, error_paths=[("decoder",)])
    t.row("decoder", "decode_base64 / GLib", lambda r: r["decoder"]["ours_bps"] / r["decoder"]["glib_bps"], 2,
          ">= 1.0", lambda m, v: m >= 1.0, [("decoder",)])
    return t


def sweep_finished(run):
    calls = run["shell"].get("calls") or {}
    if calls.get("error"):
        return 0
    return 0 if calls["sweep"].get("error") else 1


def dig(node, path):
    for part in path:
        if isinstance(node, dict) and node.get("error") and part not in node:
            raise KeyError(node["error"])
        node = node[part]
    return node


# The page API sends a text argument longer than this as raw bytes after a JSON header.
LONG_TEXT = 32768
# What the sweep's invoke call holds besides its payload text.
SWEEP_ENVELOPE = len('{"c":"plugin:event|emit","a":{"event":"bench","payload":""}}')


def layer_path(size, layer_switch):
    if size - SWEEP_ENVELOPE > LONG_TEXT:
        return "fetch, text as raw bytes"
    return "fetch" if size > layer_switch else "message"


def sweep_table(runs, layer_switch=65536):
    by_size = {}
    for run in runs:
        calls = run["shell"].get("calls")
        sweep = calls.get("sweep") if isinstance(calls, dict) else None
        rows = sweep.get("rows") if isinstance(sweep, dict) else None
        if not isinstance(rows, list):
            continue
        for row in rows:
            by_size.setdefault(row["size"], []).append(row)
    if not by_size:
        return None, None
    lines = ["| message (bytes) | script message, bare (us) | fetch POST, bare (us) | faster, bare | "
             "script message, parsed (us) | fetch POST, parsed (us) | invoke (us) | path the layer takes |",
             "|---:|---:|---:|---|---:|---:|---:|---|"]
    faster = []
    for size in sorted(by_size):
        rows = by_size[size]
        med = {name: statistics.median(r[name] for r in rows)
               for name in ("message_raw_us", "fetch_raw_us", "message_us", "fetch_us", "invoke_us")}
        fetch_wins = med["fetch_raw_us"] < med["message_raw_us"]
        faster.append((size, fetch_wins))
        lines.append("| %d | %.0f | %.0f | %s | %.0f | %.0f | %.0f | %s |" % (
            size, med["message_raw_us"], med["fetch_raw_us"], "fetch" if fetch_wins else "message",
            med["message_us"], med["fetch_us"], med["invoke_us"], layer_path(size, layer_switch)))
    # The switch point: the smallest size from which the fetch POST stays faster.
    switch = None
    for i, (size, fetch_wins) in enumerate(faster):
        if fetch_wins and all(w for _, w in faster[i:]):
            switch = (faster[i - 1][0] if i > 0 else None, size)
            break
    if switch is None:
        note = "On the bare paths the script message is faster at every size measured."
    elif switch[0] is None:
        note = "On the bare paths the fetch POST is faster at every size measured."
    else:
        note = ("On the bare paths the fetch POST is faster from between %d and %d bytes on; "
                "the layer switches above %d bytes (above %d bytes of one text argument)."
                % (switch[0], switch[1], layer_switch, LONG_TEXT))
    return "\n".join(lines), note


def render(runs, info, scale, smoke):
    t = build_table(runs)
    date = info.get("date") or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    out = ["# Benchmark results", "",
           "%s, `bench/run%s`: %d run(s), in the sandbox against the fake platform." % (
               date, " --smoke" if smoke else "", len(runs)), "",
           "Machine: %(cores)s cores, %(cpu)s, %(memory_gib)s GiB, kernel %(kernel)s, WebKitGTK %(webkitgtk)s." % info, "",
           "Each run: start-up with memory, then the upload, as one launch of the shell followed by one of the "
           "baseline; the calls with both programs open side by side, taking turns block by block (%d blocks "
           "of %d sequential calls each, then the bursts), so both meet the same load. Sizes: %d sequential "
           "calls, bursts of %d calls, %d MiB upload in 2 MiB chunks, decoder input 2.67 MiB (2 MiB decoded). "
           "Ratios are taken run by run, then min/median/max; targets apply to medians." % (
               scale["blocks"], scale["calls"] // scale["blocks"], scale["calls"], scale["burst"],
               scale["upload_mib"]), "",
           t.markdown(), ""]
    sweep, note = sweep_table(runs)
    if sweep:
        out += ["## Transport paths", "",
                "Per call, median over runs, each sent by the page as the page API sends it to the layer's "
                "transport script, with the path named. \"Bare\" calls have an empty header: the shell reads "
                "them and refuses them at once, so they cost the path alone. \"Parsed\" calls are JSON for a "
                "command no grant allows: read, parsed, checked and then refused. Both answers are short. "
                "\"invoke\" is `plugin:event|emit` through the page API, which picks the path by size.", "",
                sweep, "", note, ""]
    failures = sorted({run["shell"]["calls"]["sweep"]["error"].split("\n")[0] for run in runs
                       if isinstance(run["shell"].get("calls"), dict)
                       and isinstance(run["shell"]["calls"].get("sweep"), dict)
                       and run["shell"]["calls"]["sweep"].get("error")})
    if failures:
        out += ["The sweep failed in some runs: " + "; ".join(failures) + ".", ""]
    if t.missed:
        out += ["Targets missed: " + "; ".join(t.missed) + ".", ""]
    if t.unmeasured:
        out += ["Not measured: " + "; ".join(sorted(set(t.unmeasured))) + ".", ""]
    if not t.missed and not t.unmeasured:
        out += ["Every target is met.", ""]
    return "\n".join(out), t


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell")
    parser.add_argument("--baseline")
    parser.add_argument("--from-json", help="render the table again from a run's raw measurements; measures nothing")
    parser.add_argument("--decoder")
    parser.add_argument("--panel", default="velmo")
    parser.add_argument("--shell-version", default="1.2.0.11")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--smoke", action="store_true", help="one run of each figure, small sizes, no targets")
    parser.add_argument("--results", help="write the table (and the notes file) to this Markdown file")
    parser.add_argument("--notes", help="a Markdown file appended to the results")
    parser.add_argument("--json", help="write the raw measurements here")
    args = parser.parse_args()

    if args.from_json:
        with open(args.from_json) as f:
            saved = json.load(f)
        info, scale, runs = saved["machine"], saved["scale"], saved["runs"]
        args.smoke = saved.get("smoke", False)
        args.json = None
    else:
        if not args.shell or not args.baseline:
            parser.error("--shell and --baseline are needed to measure")
        scale = dict(SMOKE if args.smoke else FULL)
        if args.runs:
            scale["runs"] = args.runs
        if not args.smoke and scale["runs"] < 5:
            parser.error("a full run needs at least 5 runs")
        info = machine(args.baseline)
        info["date"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        bench = Bench(args, scale["sizes"])
        runs = measure(bench, scale)
    text, table = render(runs, info, scale, args.smoke)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": info, "scale": scale, "smoke": args.smoke, "runs": runs}, f, indent=1)
    print(text)
    if args.results:
        notes = ""
        if args.notes and os.path.exists(args.notes):
            with open(args.notes, encoding="utf-8") as f:
                notes = "\n" + f.read()
        with open(args.results, "w", encoding="utf-8") as f:
            f.write(text + notes)
    # A figure that could not be measured is a broken benchmark; a missed target is a result.
    if table.unmeasured or table.broken:
        log("not measured or broken: %s" % ", ".join(sorted(set(table.unmeasured + table.broken))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
