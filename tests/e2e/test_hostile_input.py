"""Hostile arguments for every command of the dispatcher, through the real transport.

The commands and the arguments each one reads come from the source: the command table in
src/main/dispatch.cc, then the argument readers called by each command's adapter (run_<command>),
so a new command or argument is swept as soon as it exists. For every argument: missing, null and
each JSON type it is not; for every command: arguments that are not an object and a raw
byte body. Each answer must be the argument error the readers give, or, where the argument
counts as absent or the command reads none, the command's answer to a plain call. None of it
may change a download slot, a file or a window, start a program or crash the shell. Then a
10 MB text for each text argument (the large-argument path) and 10,000 calls at once.

Required arguments that must be valid for a later one to be reached take harmless values
(INERT), so that no command body with an effect runs: a blank text to speak, an unknown
window operation, an address that does not parse. quarn_signin_forget_here, which reads no
argument but clears the web data and reloads the page on the own page, is swept from a page
of another platform host, where it answers "no" and does nothing.
"""
import json
import os
import re
import time
import unittest

from cmds_driver import Driver, driver_url, new_channel, start_shell
from harness import FakePlatform, sandbox_dir, standins

SOURCE_DIR = os.environ.get("QUARN_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

READERS = {  # reader -> (kind, required)
    "required_text": ("text", True), "take_text": ("text", True), "optional_text": ("text", False),
    "required_f64": ("f64", True), "optional_f64": ("f64", False), "optional_f32": ("f32", False),
    "optional_u64": ("u64", False), "required_bool": ("bool", True), "required_text_list": ("list", True),
}
WANTED = {"text": "a string", "f64": "f64", "f32": "f32", "u64": "u64", "bool": "a boolean", "list": "a sequence"}
# JSON values of every type, as the type error names them.
SAMPLES = [(None, "null"), (True, "boolean `true`"), (False, "boolean `false`"), (7, "integer `7`"),
           (-3, "integer `-3`"), (1.5, "floating point `1.5`"), ("s", 'string "s"'), ([1, "a"], "sequence"),
           ({"a": 1}, "map")]
FITS = {  # which samples a kind accepts
    "text": lambda v: isinstance(v, str), "f64": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "f32": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "u64": lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 0,
    "bool": lambda v: isinstance(v, bool), "list": lambda v: isinstance(v, list) and all(isinstance(i, str) for i in v),
}
VALID = {"text": "hostile", "f64": 640, "f32": 1, "u64": 5, "bool": True, "list": ["a"]}
# Values of required arguments under which the command's body, if it runs, does nothing.
INERT = {
    ("tts_speak", "text"): " ",
    ("quarn_window_ctl", "op"): "Close",
    ("quarn_open_window", "url"): "not an address",
    ("quarn_open_app_window", "url"): "not an address",
    ("quarn_korvel_begin", "filename"): "...",
    ("quarn_update_begin", "filename"): "...",
    ("quarn_korvel_chunk", "data"): "!",
    ("quarn_update_chunk", "data"): "!",
    ("quarn_korvel_launch", "path"): "/nonexistent",
    ("quarn_signin_mint", "access"): "",
    ("quarn_signin_share", "ticket"): "",
    ("quarn_rd_set_password", "password"): "x",
}
OFF_OWN_PAGE = {"quarn_signin_forget_here"}
BIG = 10 * 1024 * 1024


def read_source(relative):
    with open(os.path.join(SOURCE_DIR, relative), encoding="utf-8") as f:
        return f.read()


def command_table():
    """[(name, adapter)] in table order, from src/main/dispatch.cc; every row must read."""
    source = read_source("src/main/dispatch.cc")
    table = source[source.index("kCommands[] = {"):]
    table = table[:table.index("};")]
    rows = re.findall(r'\{"([a-z_]+)", Runs::(?:Sync|Task), (\w+)\}', table)
    if len(rows) != table.count('{"'):
        raise AssertionError("a row of the command table in src/main/dispatch.cc is not {name, runs, adapter}")
    for name, adapter in rows:
        if adapter != "run_" + name:
            raise AssertionError("the adapter of %s is %s, not run_%s" % (name, adapter, name))
    return rows


def function_body(runner):
    """The body of an adapter `name(CommandCall& call) { ... }` in src/."""
    pattern = re.compile(r"\b%s\((?:webshell::)?CommandCall&\s*\w*\)\s*\{" % re.escape(runner))
    for directory, _, files in os.walk(os.path.join(SOURCE_DIR, "src")):
        for name in files:
            if not name.endswith(".cc"):
                continue
            text = read_source(os.path.relpath(os.path.join(directory, name), SOURCE_DIR))
            match = pattern.search(text)
            if not match:
                continue
            depth, i = 1, match.end()
            while depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            return text[match.end():i - 1]
    raise AssertionError("adapter %s of the command table not found under src/" % runner)


# What an adapter may read from its call besides the keyed arguments: none of them is the page's.
UNKEYED = {"calling_page", "calling_window", "managed_slot"}


def parameters(runner):
    """[(key, kind, required)] in reading order; [] for an adapter that reads no keyed argument.
    A reader of the call that the sweep does not know fails it, so no argument goes unswept."""
    body = function_body(runner)
    for reader in re.findall(r"(\w+)(?:<\w+>)?\(call\s*[,)]", body):
        if reader not in READERS and reader not in UNKEYED:
            raise AssertionError("adapter %s reads its call through %s, which the sweep does not know" % (runner, reader))
    keyed = re.findall(r"args::(\w+)\(call, \"(\w+)\"\)", body)
    if len(keyed) != len(re.findall(r"args::(?:%s)\(" % "|".join(READERS), body)):
        raise AssertionError("adapter %s reads a key that is not written out" % runner)
    return [(key, *READERS[reader]) for reader, key in keyed]


def wrapped(command, key, inner):
    return "invalid args `%s` for command `%s`: %s" % (key, command, inner)


def cases_for(command, params):
    """[(description, args, expected)]: expected is an error text, or BASELINE for the answer
    the command gives to its plain call."""
    cases = []
    base = {key: INERT.get((command, key), VALID[kind]) for key, kind, required in params if required}
    for index, (key, kind, required) in enumerate(params):
        before = {k: base.get(k, VALID[kd]) for k, kd, _ in params[:index]}
        # A later bad argument shows whether this one was read as absent (the reader goes on).
        later = next(((k, kd) for k, kd, _ in params[index + 1:]), None)

        def absent_case(label, args):
            if later is None:
                cases.append((label, dict(args, **{k: v for k, v in base.items() if k not in args and k != key}),
                              BASELINE))
            else:
                bad = [1] if later[1] != "list" else 1
                found = "sequence" if later[1] != "list" else "integer `1`"
                cases.append((label, dict(args, **{later[0]: bad}),
                              wrapped(command, later[0], "invalid type: %s, expected %s" % (found, WANTED[later[1]]))))

        if required:
            cases.append(("%s missing" % key, dict(before),
                          wrapped(command, key, "command %s missing required key %s" % (command, key))))
        else:
            absent_case("%s missing" % key, before)
        for value, found in SAMPLES:
            if FITS[kind](value):
                continue
            args = dict(before, **{key: value})
            if value is None and not required:
                absent_case("%s null" % key, args)
            elif kind == "u64" and isinstance(value, int) and not isinstance(value, bool):
                cases.append(("%s %r" % (key, value), args, wrapped(command, key, "invalid value: %s, expected u64" % found)))
            else:
                cases.append(("%s %r" % (key, value), args,
                              wrapped(command, key, "invalid type: %s, expected %s" % (found, WANTED[kind]))))
    first_required = next((key for key, _, required in params if required), None)
    for value in ([], ["x"], "text", 5, True, None):
        # Every key is absent: the first required one is missing, or it is the plain call.
        expected = BASELINE if first_required is None else \
            wrapped(command, first_required, "command %s missing required key %s" % (command, first_required))
        cases.append(("arguments %r" % (value,), value, expected))
    cases.append(("bytes", BYTES, BASELINE if not params else wrapped(
        command, params[0][0], "command %s expected a value for key %s but the IPC call used a bytes payload"
        % (command, params[0][0]))))
    return cases


BASELINE = object()
BYTES = object()

RUN_CASES = """
    var cases = %s;
    var api = window.__WEBSHELL__.core;
    var out = [];
    for (var i = 0; i < cases.length; i++) {
      var args = cases[i].bytes ? new Uint8Array([1, 2, 3, 250]) : cases[i].args;
      try { out.push({ok: true, value: await api.invoke(cases[i].cmd, args)}); }
      catch (e) { out.push({ok: false, error: typeof e === 'string' ? e : 'not a text: ' + String(e)}); }
    }
    return out;
"""


def answer_text(outcome):
    return ("value", outcome["value"]) if outcome["ok"] else ("error", outcome["error"])


class HostileInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = FakePlatform()
        cls.platform.reset()
        cls.shell, cls.driver = start_shell(cls.platform, new_channel("hostile"))
        cls.xid = cls.shell.wait_for_window()

    @classmethod
    def tearDownClass(cls):
        cls.shell.kill()

    def run_cases(self, driver, command, cases):
        payload = [{"cmd": command, "bytes": True} if args is BYTES else {"cmd": command, "args": args}
                   for _, args, _ in cases]
        return driver.eval(RUN_CASES % json.dumps(payload), timeout=60)

    def snapshot(self):
        home = os.environ["HOME"]
        tmp = os.environ["TMPDIR"]

        def listing(path):
            out = []
            for directory, dirs, files in os.walk(path):
                out += [os.path.relpath(os.path.join(directory, n), path) for n in dirs + files]
            return sorted(out)
        d = self.driver
        return {
            "download folders": [n for n in os.listdir(tmp) if n.startswith("quarn-")],
            "Applications": listing(os.path.join(home, "Applications")),
            "windows": d.value("plugin:window|get_all_windows"),
            "x windows": len(self.shell.window_ids()),
            "size": d.value("plugin:window|inner_size"),
            "decorated": d.value("plugin:window|is_decorated"),
            "fullscreen": d.value("plugin:window|is_fullscreen"),
            "visible": d.value("plugin:window|is_visible"),
            "korvel slot": answer_text(d.invoke("quarn_korvel_chunk", {"data": "AA=="})),
            "update slot": answer_text(d.invoke("quarn_update_chunk", {"data": "AA=="})),
            "programs started": [(r["prog"], r["argv"]) for r in standins() if r["prog"] != "spd-say"],
            "speech": [r["argv"] for r in standins("spd-say") if any("hostile" in a for a in r["argv"])],
        }

    def test_every_argument_of_every_command(self):
        table = command_table()
        self.assertGreaterEqual(len(table), 1, "no command table found in src/main/dispatch.cc")
        before = self.snapshot()
        self.assertEqual(before["korvel slot"], ("error", "no download in progress"))

        total, failures = 0, []
        # Commands whose arguments are hostile even though their body would be harmful.
        dangerous = [
            ("quarn_window_ctl", {"op": "close", "width": "wide"},
             wrapped("quarn_window_ctl", "width", 'invalid type: string "wide", expected f64')),
            ("quarn_window_ctl", {"op": "frameless", "height": [1]},
             wrapped("quarn_window_ctl", "height", "invalid type: sequence, expected f64")),
            ("quarn_window_ctl", {"op": "fullscreen", "width": None, "height": False},
             wrapped("quarn_window_ctl", "height", "invalid type: boolean `false`, expected f64")),
            ("quarn_open_window", {"url": driver_url("never"), "label": 5},
             wrapped("quarn_open_window", "label", "invalid type: integer `5`, expected a string")),
            ("quarn_open_window", {"url": driver_url("never"), "title": {}},
             wrapped("quarn_open_window", "title", "invalid type: map, expected a string")),
            ("quarn_korvel_begin", {"filename": "setup.deb", "total": -1},
             wrapped("quarn_korvel_begin", "total", "invalid value: integer `-1`, expected u64")),
            ("quarn_update_begin", {"filename": "setup.deb", "total": "10"},
             wrapped("quarn_update_begin", "total", 'invalid type: string "10", expected u64')),
            ("tts_speak", {"text": "hostile speech", "lang": 5},
             wrapped("tts_speak", "lang", "invalid type: integer `5`, expected a string")),
            ("tts_speak", {"text": "hostile speech", "rate": "fast"},
             wrapped("tts_speak", "rate", 'invalid type: string "fast", expected f32')),
        ]
        names = [name for name, _ in table]
        for command, args, want in dangerous:
            self.assertIn(command, names)
            outcome = self.run_cases(self.driver, command, [(None, args, want)])[0]
            total += 1
            if answer_text(outcome) != ("error", want):
                failures.append("%s %r: %s" % (command, args, answer_text(outcome)))

        # The commands that must run off the own page go last, from a page on another host.
        ordered = [row for row in table if row[0] not in OFF_OWN_PAGE] + [row for row in table if row[0] in OFF_OWN_PAGE]
        driver = self.driver
        for command, runner in ordered:
            params = parameters(runner)
            cases = cases_for(command, params)
            if command in OFF_OWN_PAGE and driver is self.driver:
                driver = self.page_on(driver, "cdn.quarn.example")
            plain = {k: INERT.get((command, k), VALID[kind]) for k, kind, required in params if required}
            baseline = answer_text(self.run_cases(driver, command, [(None, plain, None)])[0])
            if command in OFF_OWN_PAGE:
                self.assertEqual(baseline, ("error", "no"))
            outcomes = self.run_cases(driver, command, cases)
            for (label, args, want), outcome in zip(cases, outcomes):
                total += 1
                got = answer_text(outcome)
                expected = baseline if want is BASELINE else ("error", want)
                if got != expected:
                    failures.append("%s, %s: %r, want %r" % (command, label, got, expected))
        if driver is not self.driver:
            type(self).driver = self.page_on(driver, "app.quarn.example")

        print("\nhostile input: %d commands, %d cases, %d failures" % (len(table), total, len(failures)))
        self.assertEqual(failures, [])
        self.assertTrue(self.shell.running())
        self.assertEqual(self.snapshot(), before, "an argument error changed a slot, a file or a window")

    def page_on(self, driver, host):
        """Moves the driver's window to a driver page on `host`; gives the new driver."""
        channel = new_channel("page")
        driver.js("setTimeout(function () { location.replace(%s); }, 50); return null;"
                  % json.dumps(driver_url(channel, host=host)))
        moved = Driver(self.platform, channel)
        moved.ready(timeout=30)
        return moved

    def test_ten_megabyte_texts(self):
        figures = []
        for command, runner in command_table():
            params = parameters(runner)
            for key, kind, _ in params:
                if kind != "text":
                    continue
                args = {k: INERT.get((command, k), VALID[kd]) for k, kd, required in params if required and k != key}
                outcome = self.driver.eval("""
                    var args = %s;
                    args[%s] = 'x'.repeat(%d);
                    var started = performance.now();
                    var out;
                    try { var v = await window.__WEBSHELL__.core.invoke(%s, args); out = {ok: true, value: JSON.stringify(v === undefined ? null : v).slice(0, 200)}; }
                    catch (e) { out = {ok: false, error: String(e).slice(0, 200), text: typeof e === 'string'}; }
                    out.ms = Math.round(performance.now() - started);
                    return out;
                """ % (json.dumps(args), json.dumps(key), BIG, json.dumps(command)), timeout=120)
                with self.subTest(command=command, key=key):
                    self.assertTrue(outcome["ok"] or outcome["text"], outcome)
                    self.assertTrue(self.shell.running(), "the shell ended on a 10 MB %s" % key)
                figures.append("%s.%s %d ms" % (command, key, outcome["ms"]))
        print("\n10 MB texts: " + ", ".join(figures))
        self.assertIsNone(self.driver.value("quarn_app_ready"))

    def rss_kib(self):
        with open("/proc/%d/status" % self.shell.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))

    def test_ten_thousand_calls_at_once(self):
        before = self.rss_kib()
        outcome = self.driver.eval("""
            var api = window.__WEBSHELL__.core;
            var started = performance.now();
            var calls = [];
            for (var i = 0; i < 10000; i++) calls.push(api.invoke('quarn_app_ready', {n: i}).then(
              function (v) { return v === null ? 'null' : JSON.stringify(v); }, function (e) { return 'error: ' + e; }));
            var answers = await Promise.all(calls);
            var counts = {};
            answers.forEach(function (a) { counts[a] = (counts[a] || 0) + 1; });
            return {ms: Math.round(performance.now() - started), answered: answers.length, counts: counts};
        """, timeout=120)
        after = self.rss_kib()
        print("\n10,000 calls: %d answered in %d ms (%s); shell memory %d KiB before, %d KiB after"
              % (outcome["answered"], outcome["ms"], outcome["counts"], before, after))
        self.assertEqual(outcome["counts"], {"null": 10000})
        self.assertIsNone(self.driver.value("quarn_app_ready"))
        self.assertEqual(self.driver.value("plugin:app|version"), "1.2.0")


if __name__ == "__main__":
    unittest.main()
