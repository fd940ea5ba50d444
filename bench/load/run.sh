#!/usr/bin/env bash
# Load test of the local listener: 500 concurrent keep-alive connections and
# 100,000 requests against the headless runner, then a check that every
# connection thread and descriptor is gone again. The same load against
# nginx (when installed) is the reference for the throughput ratio: both in
# turn for ROUNDS rounds (5 by default), so that a busy moment of the shared
# machine falls on both alike, and the ratio of the medians. Last, the
# runner's resident memory before and after GUESTS guest session requests
# (each makes a session; their number is capped).
#   bench/load/run.sh BUILD_DIR [CONNECTIONS] [REQUESTS] [GUESTS]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
connections=${2:-500}
requests=${3:-100000}
guests=${4:-1000000}
client="$build/bench/load/corvane-loadclient"
runner="$build/tools/runner/corvane-runner"
for b in "$client" "$runner"; do
  [ -x "$b" ] || { echo "missing $b (build the release first)" >&2; exit 1; }
done
. "$(dirname "$0")/../common.sh"
bench_begin load

mkdir -p "$work/store" "$work/pub"
cat > "$work/profile.ini" <<INI
[CorvaneInfo]
NodeName=node
[GeneralInfo]
UPnP=0
MappingDirMyStorage=$work/store
MappingDirPublicHtml=$work/pub
[AppInfo]
RootPath=$work
INI
start_runner "$runner" "$work/profile.ini" "$work" || exit 1
rpid=$runner_pid
port=$runner_port

count() { ls "/proc/$rpid/$1" | wc -l; }
threads0=$(count task)
fds0=$(count fd)

rps() { sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$1"; }
nport=""
if command -v nginx > /dev/null; then
  nport=$(free_port)
  start_nginx "$nport" "worker_processes 2;" \
    '  server { listen 127.0.0.1:'"$nport"'; location / { return 200 "{\"response\":{\"action\":\"qn.sys.getStatus\"}}"; } }' || nport=""
fi

# The status action: a whole request through parsing, dispatch and an action.
status=0
runnerRates=""
nginxRates=""
echo "command: $client PORT $connections $requests GET /node/do?action=qn.sys.getStatus 200"
for round in $(seq "${ROUNDS:-5}"); do
  result=$("$client" "$port" "$connections" "$requests" GET "/node/do?action=qn.sys.getStatus" 200) || status=1
  echo "runner: $result"
  runnerRates+=" $(rps "$result")"
  if [ -n "$nport" ]; then
    reference=$("$client" "$nport" "$connections" "$requests" GET "/node/do?action=qn.sys.getStatus" 200 || true)
    echo "nginx (reference): $reference"
    nginxRates+=" $(rps "$reference")"
  fi
done

# Connection threads end 300 ms after their last request; wait for them.
threads1=0
fds1=0
for _ in $(seq 100); do
  threads1=$(count task)
  fds1=$(count fd)
  [ "$threads1" -le "$threads0" ] && [ "$fds1" -le "$fds0" ] && break
  sleep 0.1
done
echo "runner threads before/after: $threads0/$threads1, descriptors before/after: $fds0/$fds1"
if [ "$threads1" -gt "$threads0" ] || [ "$fds1" -gt "$fds0" ]; then
  echo "LEAK: threads or descriptors were left behind"
  status=1
fi

runnerMedian=$(median <<<"$runnerRates")
echo "runner rps median: $runnerMedian"
if [ -n "$nport" ]; then
  nginxMedian=$(median <<<"$nginxRates")
  echo "nginx rps median: $nginxMedian"
  awk -v a="$runnerMedian" -v b="$nginxMedian" \
    'BEGIN { if (b > 0) printf "throughput ratio runner/nginx: %.2f\n", a / b }'
fi

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$rpid/status"; }
rss0=$(rss)
guest=$("$client" "$port" 50 "$guests" GET "/node/do?action=qn.auth.getSessionId&id=guest" 200) || status=1
echo "guest sessions: $guest"
echo "runner resident memory: ${rss0} KiB before, $(rss) KiB after $guests guest session requests"
exit $status
