"""./run.sh --demo: the shell against the fake platform's demo panel, inside the sandbox.

With a screen the window stays until you close it; without one the demo prints what the
page saw and ends.
"""
import os
import sys

from harness import FakePlatform, Shell


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.environ["QUARN_BINARY"]
    platform = FakePlatform()
    platform.reset()
    platform.serve_page("/app/velmo", "demo/velmo.html")
    with Shell(*sys.argv[2:], binary=binary, env={"LANG": os.environ.get("QUARN_DEMO_LANG", "en_US.UTF-8")}) as shell:
        report = platform.wait_report("demo", timeout=60)
        print("The demo panel loaded at", report["panel_url"])
        for line in report["results"]:
            print("  " + line)
        if os.environ.get("QUARN_SANDBOX_HOST_DISPLAY") == "1":
            print("Close the window to end the demo.")
            shell.wait(timeout=None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
