"""Speech commands against the recording spd-say stand-in.

Run as: tests/e2e/sandbox/run python3 -m unittest -v test_speech.py (from tests/e2e).
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cmds_driver import DriverPageCase, new_channel, path_without, start_shell  # noqa: E402
from harness import FakePlatform, clear_standins, park_standin, standin_path, standins, wait_until  # noqa: E402


def spd_say_runs(count=None, timeout=10.0):
    """argv lists of the spd-say runs so far; with count, once there are that many."""
    if count is None:
        return [r["argv"] for r in standins("spd-say")]
    return wait_until(lambda: (lambda runs: runs if len(runs) >= count else None)(
        [r["argv"] for r in standins("spd-say")]), timeout, message="fewer than %d spd-say runs" % count)


def zombie_children(pid, comm):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == pid and state == "Z" and name == comm:
            found.append(int(entry))
    return found


class SpeechWithEngine(DriverPageCase):
    channel = "speech"

    def setUp(self):
        clear_standins()

    def test_cancel_then_speak_with_rate_and_language(self):
        self.assertIsNone(self.main.value("tts_speak", {"text": "سلام دنیا", "lang": "fa-IR", "rate": 1}))
        self.assertEqual(spd_say_runs(2), [["-C"], ["-r", "0", "-l", "fa", "--", "سلام دنیا"]])

    def test_without_language_there_is_no_language_option(self):
        self.assertIsNone(self.main.value("tts_speak", {"text": "hello", "lang": None, "rate": None}))
        self.assertEqual(spd_say_runs(2), [["-C"], ["-r", "0", "--", "hello"]])

    def test_text_that_looks_like_options_arrives_last_and_unchanged(self):
        text = "-C -l de --rate 100"
        self.assertIsNone(self.main.value("tts_speak", {"text": text, "rate": 0.5}))
        self.assertEqual(spd_say_runs(2)[1], ["-r", "-50", "--", text])

    def test_long_text_is_cut_to_four_hundred_characters_keeping_its_blanks(self):
        text = " " + "س" * 398 + " " + "ب" * 100
        self.assertIsNone(self.main.value("tts_speak", {"text": text}))
        spoken = spd_say_runs(2)[1][-1]
        self.assertEqual(spoken, " " + "س" * 398 + " ")

    def test_blank_text_starts_nothing(self):
        for text in ["", "   ", "\u00a0\u3000\n", " " * 400 + "late word"]:
            with self.subTest(text=text[:10]):
                self.assertIsNone(self.main.value("tts_speak", {"text": text, "lang": "en"}))
        # Commands run one after the other, so the stop's cancel is the first run recorded.
        self.assertIsNone(self.main.value("tts_stop"))
        self.assertEqual(spd_say_runs(1), [["-C"]])
        self.assertEqual(spd_say_runs(), [["-C"]])

    def test_stop_cancels_and_available_is_true(self):
        self.assertIsNone(self.main.value("tts_stop"))
        self.assertEqual(spd_say_runs(1), [["-C"]])
        self.assertIs(self.main.value("tts_available"), True)

    def test_bad_arguments_are_refused_before_anything_runs(self):
        cases = [
            ({}, "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"),
            ({"text": 5}, "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"),
            ({"text": "hi", "rate": "fast"},
             "invalid args `rate` for command `tts_speak`: invalid type: string \"fast\", expected f32"),
            ({"text": "hi", "lang": 7},
             "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.main.error("tts_speak", args), expected)
        self.assertIsNone(self.main.value("tts_stop"))
        self.assertEqual(spd_say_runs(1), [["-C"]])

    def test_speaking_process_is_reaped(self):
        for i in range(3):
            self.assertIsNone(self.main.value("tts_speak", {"text": "word %d" % i}))
        spd_say_runs(6)
        wait_until(lambda: not zombie_children(self.shell.pid, "spd-say"), 10.0,
                   message="finished spd-say processes were left as zombies")


class ParkedEngine(unittest.TestCase):
    """The spd-say stand-in is moved aside for the test and put back after it, replacing
    whatever a test left in its place. The shells get a search path without the system's own
    spd-say, which a search by name would otherwise find."""

    def setUp(self):
        self.platform = FakePlatform()
        self.platform.reset()
        clear_standins()
        self.standin = standin_path("spd-say")
        self.put_back = park_standin("spd-say")
        self.addCleanup(self.put_back)
        self.path = path_without("spd-say")


class SpeechWithoutEngine(ParkedEngine):
    def test_missing_engine_and_the_first_answer_of_available_sticks(self):
        shell, page = start_shell(self.platform, new_channel("no-engine"), path=self.path)
        self.addCleanup(shell.kill)
        self.assertIs(page.value("tts_available"), False)
        self.assertEqual(page.error("tts_speak", {"text": "hello"}), "no tts backend")
        self.assertEqual(page.error("tts_speak", {"text": "   "}), "no tts backend")
        self.assertIsNone(page.value("tts_stop"))

        self.put_back()
        # Speaking and stopping look for the engine every time; availability does not.
        self.assertIsNone(page.value("tts_speak", {"text": "now"}))
        self.assertEqual(spd_say_runs(2), [["-C"], ["-r", "0", "--", "now"]])
        self.assertIs(page.value("tts_available"), False)
        shell.kill()

        restarted, page = start_shell(self.platform, new_channel("engine-back"), path=self.path)
        self.addCleanup(restarted.kill)
        self.assertIs(page.value("tts_available"), True)


class SpeechEngineThatCannotStart(ParkedEngine):
    """An spd-say that `which` accepts but that no exec can start: its interpreter is missing.
    A search by name falls through to the next spd-say once the first fails to start, so the
    parked engine's search path matters here too."""

    def setUp(self):
        super().setUp()
        with open(self.standin, "w") as f:
            f.write("#!/nonexistent/quarn-interpreter\n")
        os.chmod(self.standin, 0o755)

    def test_speaking_answers_the_system_text_and_stopping_ignores_the_failure(self):
        shell, page = start_shell(self.platform, new_channel("broken-engine"), path=self.path)
        self.addCleanup(shell.kill)
        # The kernel reports the missing interpreter as a missing file.
        self.assertEqual(page.error("tts_speak", {"text": "hello"}), os.strerror(errno.ENOENT))
        self.assertIsNone(page.value("tts_stop"))


if __name__ == "__main__":
    unittest.main()
