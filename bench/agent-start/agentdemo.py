"""What the agent's benchmarks share: free ports, answered requests, resident
memory, the agent's window, and the demonstration profile (as scripts/run.sh
makes it) signed in to a loopback relay broker."""
import os, socket, subprocess, time, urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answered(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1) as r:
            r.read()
        return True
    except urllib.error.HTTPError:
        return True
    except OSError:
        return False


def rss_kib(pid):
    """The resident memory of one process, 0 once it is gone."""
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def agent_windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane@Agent$"],
                       capture_output=True, text=True)
    return r.stdout.split()


def demo_profile(build, work):
    """The profile, the programs' relay options and the broker's process."""
    runner = f"{build}/tools/runner/corvane-runner"
    broker = f"{build}/tools/relay-broker/corvane-relay-broker"
    demo = f"{work}/demo"
    for folder in ("RootDir/MyStorage", "RootDir/public_html", "RootDir/Upload"):
        os.makedirs(f"{demo}/{folder}", exist_ok=True)
    profile = f"{demo}/profile.ini"
    with open(profile, "w") as f:
        f.write(f"[CorvaneInfo]\nNodeName=corvane-demo\n[GeneralInfo]\nUPnP=0\nPublicAccess=1\n"
                f"MappingDirMyStorage={demo}/RootDir/MyStorage\nMappingDirPublicHtml={demo}/RootDir/public_html\n"
                f"MappingDirUpload={demo}/RootDir/Upload\n[AppInfo]\nRootPath={demo}/RootDir\n")
    os.chmod(profile, 0o600)
    subprocess.run([runner, "--profile", profile, "--set-owner", "owner@corvane.example"], input="owner pass\n",
                   text=True, check=True, capture_output=True)
    with open(f"{demo}/relay-password", "w") as f:
        f.write("relay pass\n")
    broker_port = free_port()
    with open(f"{demo}/broker.ini", "w") as f:
        f.write(f"[Broker]\nListen=127.0.0.1:{broker_port}\n[Account demo@corvane.example]\nPassword=relay pass\n"
                f"RelayAddress=127.0.0.1\n")
    broker_log = open(f"{demo}/broker.log", "w")
    broker_proc = subprocess.Popen([broker, "--config", f"{demo}/broker.ini"], stdout=broker_log,
                                   stderr=subprocess.STDOUT)
    for _ in range(100):
        if "ready " in open(f"{demo}/broker.log").read():
            break
        time.sleep(0.1)
    relay = ["--broker", f"127.0.0.1:{broker_port}", "--relay-account", "demo@corvane.example",
             "--relay-password-file", f"{demo}/relay-password"]
    return profile, relay, broker_proc
