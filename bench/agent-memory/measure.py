"""Inside a display of its own (with a system tray): starts the headless
runner, then Corvane, on one profile and one loopback relay broker, and sums
the resident memory of each program and all its descendants: the runner
serving; Corvane with its page loaded, then hidden to the tray."""
import os, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "agent-start"))
from agentdemo import agent_windows, answered, demo_profile, free_port, rss_kib  # noqa: E402

build, work = sys.argv[1], sys.argv[2]
runner = f"{build}/tools/runner/corvane-runner"
agent = f"{build}/agent/app/program/Corvane"
LIMIT_MIB = 120


def tree(pid):
    """The process and all its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(parents.get(p, []))
    return found


def name(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def summed_pss_mib(pid):
    return sum(pss_kib(p) for p in tree(pid)) / 1024


def summed_mib(pid):
    procs = tree(pid)
    return sum(rss_kib(p) for p in procs) / 1024, len(procs)


def detail(pid):
    return ", ".join(f"{name(p)} {rss_kib(p) / 1024:.1f}" for p in tree(pid))


def settled_mib(pid, seconds):
    """The sum once it has stopped falling (processes that end take a while)."""
    end = time.monotonic() + seconds
    low = summed_mib(pid)
    while time.monotonic() < end:
        time.sleep(0.5)
        now = summed_mib(pid)
        if now[0] < low[0]:
            low = now
    return low


def wait(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    return False


profile, relay, broker_proc = demo_profile(build, work)


def start(program, env=None):
    port = free_port()
    proc = subprocess.Popen([program, "--profile", profile, "--bind", "127.0.0.1", "--port", str(port)] + relay,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if not wait(lambda: answered(port), 60):
        sys.exit(f"{program} did not serve")
    return proc


status = 0
proc = start(runner)
runner_mib, _ = settled_mib(proc.pid, 3)
proc.terminate()
proc.wait(timeout=60)

report = f"{work}/page.txt"
proc = start(agent, dict(os.environ, CORVANE_AGENT_PAGE_REPORT=report))
if not wait(lambda: os.path.exists(report) and "Serving" in open(report).read() and agent_windows(), 60):
    sys.exit("Corvane's page did not load")
time.sleep(2)
shown_mib, shown_procs = summed_mib(proc.pid)
shown_detail = detail(proc.pid)
shown_pss = summed_pss_mib(proc.pid)
window = agent_windows()[-1]
subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], capture_output=True)
if not wait(lambda: not agent_windows(), 20):
    sys.exit("Corvane's window did not hide")
hidden_mib, hidden_procs = settled_mib(proc.pid, 10)
hidden_detail = detail(proc.pid)
hidden_pss = summed_pss_mib(proc.pid)
proc.terminate()
proc.wait(timeout=60)
broker_proc.terminate()
broker_proc.wait(timeout=30)

print(f"headless runner serving: {runner_mib:.1f} MiB resident (reference)")
print("Resident: each process's RSS, summed (shared library pages count in every process); proportional: "
      "the sum of the processes' PSS")
print(f"Corvane, window shown: {shown_mib:.1f} MiB resident in {shown_procs} processes "
      f"({shown_mib / runner_mib:.1f}x the runner): {shown_detail}; proportional {shown_pss:.1f} MiB")
print(f"Corvane, hidden to the tray: {hidden_mib:.1f} MiB resident in {hidden_procs} processes "
      f"({hidden_mib / runner_mib:.1f}x the runner; target < {LIMIT_MIB} MiB): {hidden_detail}; proportional {hidden_pss:.1f} MiB")
sys.exit(0 if hidden_mib < LIMIT_MIB else 1)
