"""The device lock under load, against the sandbox's real Secret Service.

    tests/e2e/sandbox/run python3 driver.py <lock-stress-worker>

Eight workers run CYCLES cycles each of: take the device lock, read the shared record, write
it back with its counter one higher, release. Three of them stop inside the lock (after
taking it, after reading, after writing) and are killed with SIGKILL there, so their lock
files stay behind until another worker takes them over as stale. Checked from the workers'
common log (monotonic time stamps):
  - no two workers are ever inside the lock at once, and the writes count up one by one;
  - the final counter in the store equals the number of writes that were logged;
  - each stale lock is taken over no sooner than 20 s and no later than 20 s plus one wait
    (3 s) after it was taken;
  - the lock file is gone at the end.
Each killed holder costs the 20 s of its stale lock, one after the other, because only one
worker can hold the lock at a time: the three kills make about 60 s of the run. Workers stop
in early cycles, so the stale waits usually come while the rest still have work; but a busy
machine can starve a victim until the others are done, and then nobody would be left to take
its lock over. So once every victim is killed, one more worker (the sweeper) runs a single
cycle: it always has to take over a lock that is still stale.
"""
import json
import os
import signal
import subprocess
import sys
import time

WORKERS = 8
CYCLES = 100
# (worker, cycle, phase at which it stops inside the lock)
VICTIMS = {0: (3, "enter"), 1: (6, "read"), 2: (9, "write")}
STALE_S = 20.0
WAIT_S = 3.0
SLACK_S = 0.5
ATTRS = ["service", "ir.quarn.desktop.signin", "username", "shared", "target", "default"]


def fail(message):
    print("lock-stress: FAILED: " + message)
    sys.exit(1)


def parse(path):
    events = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            events.append({"event": parts[0], "id": int(parts[1]), "cycle": int(parts[2]),
                           "t": int(parts[3]) / 1e9, "value": parts[4] if len(parts) > 4 else None})
    events.sort(key=lambda e: e["t"])
    return events


def stored_counter():
    result = subprocess.run(["secret-tool", "lookup", *ATTRS], capture_output=True, text=True, timeout=30)
    if result.returncode != 0 or not result.stdout:
        return None
    return json.loads(result.stdout)["updated_at"]


def main():
    worker = sys.argv[1]
    sandbox = os.environ.get("SANDBOX_DIR")
    if not sandbox:
        fail("not inside the sandbox (run through tests/e2e/sandbox/run)")
    signin = os.path.join(sandbox, "lock-stress-signin")
    log_path = os.path.join(sandbox, "lock-stress.log")
    env = dict(os.environ, QUARN_SIGNIN_DIR=signin)
    subprocess.run(["secret-tool", "clear", *ATTRS], check=False)

    started = time.monotonic()
    procs = {}
    for n in range(WORKERS):
        extra = [str(VICTIMS[n][0]), VICTIMS[n][1]] if n in VICTIMS else []
        procs[n] = subprocess.Popen([worker, str(n), str(CYCLES), log_path, *extra], env=env)

    # Kill each victim as soon as it reports that it stopped inside the lock.
    killed = {}
    deadline = started + 240
    while len(killed) < len(VICTIMS) and time.monotonic() < deadline:
        if os.path.exists(log_path):
            for e in parse(log_path):
                if e["event"] == "stall" and e["id"] not in killed:
                    procs[e["id"]].send_signal(signal.SIGKILL)
                    killed[e["id"]] = time.monotonic()
        for n, p in procs.items():
            if n in VICTIMS and n not in killed and p.poll() is not None:
                fail("worker %d ended (%s) before it stopped inside the lock" % (n, p.returncode))
        time.sleep(0.01)
    if len(killed) < len(VICTIMS):
        fail("not every victim stopped inside the lock in time")
    procs[WORKERS] = subprocess.Popen([worker, str(WORKERS), "1", log_path], env=env)
    for n, p in procs.items():
        try:
            code = p.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            fail("worker %d did not finish" % n)
        if n not in VICTIMS and code != 0:
            fail("worker %d ended with status %s" % (n, code))
    elapsed = time.monotonic() - started

    events = parse(log_path)
    problems = []
    fails = [e for e in events if e["event"] == "fail"]
    if fails:
        problems.append("store or lock failures: %s" % fails[:5])

    # Mutual exclusion: inside the lock, the only events are the holder's own, and the next
    # "enter" comes after the holder's "leave" (or, for a killed holder, after it stopped).
    holder = None
    takeovers = []
    writes = []
    for e in events:
        if e["event"] in ("timeout",):
            continue
        if e["event"] == "enter":
            if holder is not None and not holder["stalled"]:
                problems.append("worker %d entered at %.6f while worker %d held the lock"
                                % (e["id"], e["t"], holder["id"]))
            if holder is not None and holder["stalled"]:
                takeovers.append((holder["id"], e["t"] - holder["t"], e["id"]))
            holder = {"id": e["id"], "t": e["t"], "stalled": False}
            continue
        if holder is None or e["id"] != holder["id"]:
            problems.append("%s of worker %d at %.6f outside its lock" % (e["event"], e["id"], e["t"]))
            continue
        if e["event"] == "write":
            writes.append(int(e["value"]))
        elif e["event"] == "leave":
            holder = None
        elif e["event"] == "stall":
            holder["stalled"] = True

    if writes != list(range(1, len(writes) + 1)):
        problems.append("the writes do not count up one by one: a lost or doubled update")
    counter = stored_counter()
    if counter != len(writes):
        problems.append("the stored counter is %s after %d logged writes" % (counter, len(writes)))
    if len(takeovers) != len(VICTIMS):
        problems.append("%d stale locks taken over instead of %d" % (len(takeovers), len(VICTIMS)))
    for victim, gap, taker in takeovers:
        if not (STALE_S - SLACK_S <= gap <= STALE_S + WAIT_S + SLACK_S):
            problems.append("worker %d's stale lock was taken over after %.2f s" % (victim, gap))
    if os.path.exists(os.path.join(signin, "device.lock")):
        problems.append("the lock file is left behind")
    done = sum(1 for e in events if e["event"] == "leave")
    expected_done = (WORKERS - len(VICTIMS)) * CYCLES + sum(c for c, phase in VICTIMS.values()) + 1
    if done != expected_done:
        problems.append("%d cycles completed instead of %d" % (done, expected_done))

    print("lock-stress: %d workers x %d cycles, %d killed holding the lock; %.1f s" %
          (WORKERS, CYCLES, len(VICTIMS), elapsed))
    print("lock-stress: %d cycles completed, %d writes, stored counter %s, %d lock waits timed out and retried" %
          (done, len(writes), counter, sum(1 for e in events if e["event"] == "timeout")))
    for victim, gap, taker in takeovers:
        print("lock-stress: stale lock of killed worker %d taken over by worker %d after %.2f s" % (victim, taker, gap))
    if problems:
        for p in problems:
            print("lock-stress: " + p)
        fail("%d problem(s)" % len(problems))
    print("lock-stress: OK (no two holders at once, no lost update)")


if __name__ == "__main__":
    main()
