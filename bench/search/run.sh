#!/usr/bin/env bash
# Desktop search: 100 queries through the agent's "search.query" against
# recollq run directly with the same arguments on the same index of 10,000
# files, in the same run; prints the time per query of each and their ratio.
# Then the runner keeps the index itself (Recoll's real-time indexer) and the
# time from a new file's write to its first hit through the agent is taken
# for 11 files (median; target at most 10 s).
#   bench/search/run.sh BUILD_DIR [QUERIES] [FILES] [NEW_FILES]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
queries=${2:-100}
files=${3:-10000}
fresh=${4:-11}
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "missing $runner (build the release first)" >&2; exit 1; }
for p in recollq recollindex; do
  command -v "$p" > /dev/null || { echo "missing $p (Debian recollcmd)" >&2; exit 1; }
done
. "$(dirname "$0")/../common.sh"
bench_begin search

# A tree of text files over a vocabulary of 400 words, and a maildir.
mkdir -p "$work/store" "$work/pub" "$work/mail/cur" "$work/mail/new" "$work/mail/tmp"
/usr/bin/python3 - "$work" "$files" <<'PY'
import os, random, sys
work, files = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = ["w%03d" % i for i in range(400)]
for i in range(files):
    d = os.path.join(work, "store", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(rnd.choice(words) for _ in range(200)) + "\n")
for i in range(200):
    with open(os.path.join(work, "mail", "cur", "17650%05d.M%dP1.host:2,S" % (i, i)), "w") as f:
        f.write("From: Sender %d <s%d@example.org>\nTo: me@example.org\nSubject: note %s\n"
                "Date: Tue, 15 Dec 2026 10:20:00 +0000\n\n%s\n"
                % (i, i, rnd.choice(words), " ".join(rnd.choice(words) for _ in range(80))))
PY
conf="$work/data/Corvane/Agent/recoll"
mkdir -p "$conf"
echo "topdirs = $work/store $work/mail" > "$conf/recoll.conf"
start=$(date +%s%N)
recollindex -c "$conf" > /dev/null 2>&1
echo "index: $files files and 200 messages in $((($(date +%s%N) - start) / 1000000)) ms" \
  "(recollcmd $(dpkg-query -W -f '${Version}' recollcmd 2>/dev/null))"

cat > "$work/profile.ini" <<INI
[CorvaneInfo]
NodeName=node
[GeneralInfo]
UPnP=0
DesktopSearch=2
MappingDirMyStorage=$work/store
MappingDirPublicHtml=$work/pub
[AppInfo]
RootPath=$work
DSResItemCount=15
INI
# Starts the runner with the extra arguments given and sets $port to the
# port it chose.
start_runner() {
  CORVANE_DATA_DIR="$work/data" "$runner" --profile "$work/profile.ini" --bind 127.0.0.1 --port 0 \
    --log "$work/cvagent.log" --no-image-library "$@" > "$work/runner.out" 2>&1 &
  pids+=($!)
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/runner.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "runner did not start"; cat "$work/runner.out"; exit 1; }
}
# The runner's own indexing would change the index while it is timed: off here.
start_runner --search-index-interval 0

# One client for both: a kept-alive HTTP connection to the agent, and the
# same recollq argument vector the agent runs (printed below).
/usr/bin/python3 - "$port" "$conf" "$queries" <<'PY'
import http.client, json, random, subprocess, sys, time, urllib.parse
port, conf, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
rnd = random.Random(11)
qs = ["w%03d w%03d" % (rnd.randrange(400), rnd.randrange(400)) for _ in range(n)]
fields = "url rcludi mtype filename title author recipient mtime dmtime abstract"
argv = lambda q: ["recollq", "-c", conf, "-n", "0-400", "-g", "3", "-F", fields, "--", q]
print("reference: " + " ".join(argv("QUERY")))
print("agent:     GET /node/do?action=qn.search.query&q=QUERY (page 1, 15 per page, file hits)")

def direct():
    t = time.perf_counter()
    for q in qs:
        subprocess.run(argv(q), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

def agent():
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    t = time.perf_counter()
    hits = 0
    for q in qs:
        c.request("GET", "/node/do?action=qn.search.query&q=" + urllib.parse.quote(q))
        r = c.getresponse()
        d = json.loads(r.read())["response"]
        # The documents carry every value as text.
        assert d["mestat"]["status"] == "200", d["mestat"]
        hits += int(d["info"]["allitems"])
    return time.perf_counter() - t, hits

direct(); agent()  # warm the page cache for both
rounds = [(direct(), agent()[0]) for _ in range(3)]
ref = min(r[0] for r in rounds) / n
ours = min(r[1] for r in rounds) / n
_, hits = agent()
print("queries: %d (%.1f file hits each on average)" % (n, hits / n))
print("recollq direct: %.2f ms/query" % (ref * 1000))
print("through agent:  %.2f ms/query" % (ours * 1000))
print("ratio agent/recollq: %.3f (target at most 1.3)" % (ours / ref))
PY

# The runner that indexes: its run's indexer goes over the same folders
# (nothing changed: a short pass) and then follows them.
kill "${pids[-1]}"
wait "${pids[-1]}" 2> /dev/null || true
: > "$work/runner.out"
start_runner
/usr/bin/python3 - "$port" "$work/store" "$fresh" <<'PY'
import http.client, json, os, statistics, sys, time
port, store, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
def found(word):
    c.request("GET", "/node/do?action=qn.search.query&q=" + word)
    d = json.loads(c.getresponse().read())["response"]
    return d["mestat"]["status"] == "200" and int(d["info"]["allitems"]) > 0
def write_and_wait(word, limit):
    path = os.path.join(store, "d00", word + ".txt")
    t = time.perf_counter()
    with open(path, "w") as f:
        f.write("a fresh file holding " + word + "\n")
    while not found(word):
        if time.perf_counter() - t > limit:
            return None
        time.sleep(0.05)
    return time.perf_counter() - t
# The indexer's first pass is over once a file written after the start is found.
t = time.perf_counter()
if write_and_wait("zprobe", 1800) is None:
    sys.exit("the runner's indexer never found a new file")
print("indexer ready (first pass over the folders) after %.1f s" % (time.perf_counter() - t))
times = []
for i in range(n):
    v = write_and_wait("zfresh%03d" % i, 120)
    times.append(v if v is not None else float("inf"))
    time.sleep(0.5)
m = statistics.median(times)
print("new file found after its write: median %.2f s (min %.2f, max %.2f, %d files; target at most 10 s)"
      % (m, min(times), max(times), n))
PY
