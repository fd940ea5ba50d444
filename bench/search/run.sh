#!/usr/bin/env bash
# Desktop search: 100 queries through the agent's "search.query" against
# recollq run directly with the same arguments on the same index, in the same
# run; prints the time per query of each and their ratio.
#   bench/search/run.sh BUILD_DIR [QUERIES] [FILES]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
queries=${2:-100}
files=${3:-2000}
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
# The runner's own indexing would rewrite the configuration: off here.
CORVANE_DATA_DIR="$work/data" "$runner" --profile "$work/profile.ini" --bind 127.0.0.1 --port 0 \
  --log "$work/cvagent.log" --no-image-library --search-index-interval 0 > "$work/runner.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/runner.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "runner did not start"; cat "$work/runner.out"; exit 1; }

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
