"""Inside a display of its own: starts the headless runner and Corvane in
turn on one profile and one loopback relay broker, and measures each start
(to the first answered GET on the local port; for Corvane also its window
shown, and apart from that, its page loaded and filled) and the resident
memory then."""
import os, statistics, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agentdemo import agent_windows, answered, demo_profile, free_port, rss_kib  # noqa: E402

build, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
runner = f"{build}/tools/runner/corvane-runner"
agent = f"{build}/agent/app/program/Corvane"


def children(pid):
    try:
        out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    except OSError:
        return []
    return [int(p) for p in out.split()]


def window_shown():
    return bool(agent_windows())


profile, relay, broker_proc = demo_profile(build, work)


def measure(kind):
    port = free_port()
    program = runner if kind == "runner" else agent
    # The agent writes the page's text there once its page has loaded and
    # been filled (until then the window shows its own drawn face).
    report = f"{work}/page.txt"
    if os.path.exists(report):
        os.remove(report)
    env = dict(os.environ, CORVANE_AGENT_PAGE_REPORT=report)
    start = time.monotonic()
    proc = subprocess.Popen([program, "--profile", profile, "--bind", "127.0.0.1", "--port", str(port)] + relay,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    served = shown = page = None
    while time.monotonic() - start < 60 and (served is None or (kind == "agent" and (shown is None or page is None))):
        now = time.monotonic()
        if served is None and answered(port):
            served = now
        if kind == "agent" and shown is None and window_shown():
            shown = now
        if kind == "agent" and page is None and os.path.exists(report):
            page = now
        time.sleep(0.01)
    elapsed = (max(served, shown or served) - start) * 1000 if served else float("nan")
    paged = (page - start) * 1000 if page else float("nan")
    time.sleep(1.0)  # settled
    own = rss_kib(proc.pid)
    web = sum(rss_kib(c) for c in children(proc.pid))
    proc.terminate()
    proc.wait(timeout=60)
    return elapsed, own, web, paged


results = {"runner": [], "agent": []}
measure("runner"), measure("agent")  # warm the file cache
for _ in range(rounds):
    for kind in ("runner", "agent"):
        results[kind].append(measure(kind))
broker_proc.terminate()
broker_proc.wait(timeout=30)

r_time = statistics.median(r[0] for r in results["runner"])
a_time = statistics.median(r[0] for r in results["agent"])
r_mem = statistics.median(r[1] for r in results["runner"]) / 1024
a_mem = statistics.median(r[1] for r in results["agent"]) / 1024
a_web = statistics.median(r[2] for r in results["agent"]) / 1024
a_page = statistics.median(r[3] for r in results["agent"])
ratio = a_time / r_time
print(f"headless runner: {r_time:.0f} ms to the first answered request, {r_mem:.1f} MB resident (median of {rounds})")
print(f"Corvane, window shown: {a_time:.0f} ms, agent {a_mem:.1f} MB resident, "
      f"its web processes {a_web:.1f} MB (median of {rounds})")
print(f"Corvane's page loaded and filled: {a_page:.0f} ms, {a_page / r_time:.2f}x the runner (median of {rounds})")
print(f"time ratio {ratio:.2f} (target <= 3)")
sys.exit(0 if ratio <= 3 else 1)
