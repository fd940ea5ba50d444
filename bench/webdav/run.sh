#!/usr/bin/env bash
# WebDAV benchmark: the headless runner against nginx (WebDAV modules), Apache
# with mod_dav and `rclone serve webdav`, all serving the same folder in the
# same run. Prints, per server, its figure and the ratio agent/server for:
# PROPFIND Depth 1 of a folder of 1,000 files (requests/s, wrk), GET of a
# 64 KiB file with keep-alive (requests/s, wrk), GET of a 64 MiB file and PUT
# of a 64 MiB file (bytes/s, curl, best of several), and the agent's resident
# memory with 500 idle connections.
#   bench/webdav/run.sh BUILD_DIR [SECONDS]     (ROUNDS=3 rounds by default)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-5}
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "missing $runner (build the release first)" >&2; exit 1; }
for p in wrk curl python3; do command -v $p > /dev/null || { echo "missing $p" >&2; exit 1; }; done
. "$(dirname "$0")/../common.sh"
bench_begin webdav-bench

# The files: a folder of 1,000 small files, a 64 KiB file and a 64 MiB file.
data="$work/data"
mkdir -p "$data/many"
for i in $(seq -w 1000); do printf 'file %s\n' "$i" > "$data/many/f$i.txt"; done
head -c 65536 /dev/urandom > "$data/small.bin"
head -c 67108864 /dev/urandom > "$work/big.bin"
cp "$work/big.bin" "$data/big.bin"
chmod -R a+rwX "$data"
chmod a+rx "$work"

declare -A base
# The agent.
agent_profile "$work/agent/profile.ini" "$data" "$work/agent"
start_runner "$runner" "$work/agent/profile.ini" "$work/agent" || exit 1
agent_pid=$runner_pid
aport=$runner_port
base[agent]="http://127.0.0.1:$aport/node/MyStorage"
servers=(agent)

if command -v nginx > /dev/null && [ -f /usr/lib/nginx/modules/ngx_http_dav_ext_module.so ]; then
  port=$(free_port)
  start_nginx "$port" "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
user www-data;
worker_processes auto;" "  client_max_body_size 0;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $data;
    dav_methods PUT DELETE MKCOL COPY MOVE;
    dav_ext_methods PROPFIND OPTIONS;
    create_full_put_path on;
  }" && { base[nginx]="http://127.0.0.1:$port"; servers+=(nginx); }
fi

if command -v apache2 > /dev/null; then
  port=$(free_port)
  start_apache "$port" "$data" && { base[apache]="http://127.0.0.1:$port"; servers+=(apache); }
fi

if command -v rclone > /dev/null; then
  port=$(free_port)
  rclone serve webdav "$data" --addr "127.0.0.1:$port" --config /dev/null > "$work/rclone.log" 2>&1 &
  pids+=("$!")
  wait_port "$port" && { base[rclone]="http://127.0.0.1:$port"; servers+=(rclone); }
fi

cat > "$work/propfind.lua" <<'LUA'
wrk.method = "PROPFIND"
wrk.headers["Depth"] = "1"
wrk.headers["Content-Type"] = "text/xml"
wrk.headers["Connection"] = "keep-alive"
LUA
rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
# Requests per second, and the count of answers that were not 2xx.
wrk_rps() {
  local out
  out=$(wrk -t2 -c8 -d"${seconds}s" "$@" 2>&1)
  local bad
  bad=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$bad" ] && [ "$bad" != 0 ] && echo "  ($bad answers not 2xx/3xx)" >&2
  rps <<<"$out"
}
best_speed() {  # best of 5 transfers, bytes/s
  local best=0 s
  for _ in 1 2 3 4 5; do
    s=$(curl -s -o /dev/null -w "%{speed_download} %{speed_upload}" "$@" | awk '{ print ($1 > $2 ? $1 : $2) }')
    best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$best"
}

# Rounds that take every server in turn, so that a busy moment of the shared
# machine falls on all of them alike; rates are the median of the rounds,
# transfers the best of all of them.
rounds=${ROUNDS:-3}
declare -A propfind get64k get64m put64m
best() { tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1; }
for round in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    u=${base[$s]}
    propfind[$s]+=" $(wrk_rps -s "$work/propfind.lua" "$u/many/")"
    get64k[$s]+=" $(wrk_rps -H "Connection: keep-alive" "$u/small.bin")"
    get64m[$s]+=" $(best_speed "$u/big.bin")"
    put64m[$s]+=" $(best_speed -T "$work/big.bin" "$u/put-$s.bin")"
    cmp -s "$work/big.bin" "$data/put-$s.bin" || echo "  $s: the uploaded file differs" >&2
  done
done
for s in "${servers[@]}"; do
  propfind[$s]=$(median <<<"${propfind[$s]}")
  get64k[$s]=$(median <<<"${get64k[$s]}")
  get64m[$s]=$(best <<<"${get64m[$s]}")
  put64m[$s]=$(best <<<"${put64m[$s]}")
done

# The agent's resident memory with 500 idle connections.
rss=$(python3 - "$aport" "$agent_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def rss():
    for line in open('/proc/%s/status' % pid):
        if line.startswith('VmRSS:'):
            return int(line.split()[1])
before = rss()
socks = [socket.create_connection(('127.0.0.1', port)) for _ in range(500)]
time.sleep(2)
after = rss()
print(before, after)
for s in socks: s.close()
PY
)

printf '\n%-8s %14s %14s %16s %16s\n' server "PROPFIND/s" "GET64K/s" "GET64M B/s" "PUT64M B/s"
for s in "${servers[@]}"; do
  printf '%-8s %14.0f %14.0f %16.0f %16.0f\n' "$s" "${propfind[$s]:-0}" "${get64k[$s]:-0}" "${get64m[$s]:-0}" "${put64m[$s]:-0}"
done
echo
echo "ratio agent/server (above 1: the agent is faster)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
for s in "${servers[@]}"; do
  [ "$s" = agent ] && continue
  printf '%-8s PROPFIND %s  GET64K %s  GET64M %s  PUT64M %s\n' "$s" \
    "$(ratio "${propfind[agent]}" "${propfind[$s]}")" "$(ratio "${get64k[agent]}" "${get64k[$s]}")" \
    "$(ratio "${get64m[agent]}" "${get64m[$s]}")" "$(ratio "${put64m[agent]}" "${put64m[$s]}")"
done
read -r rss0 rss1 <<<"$rss"
echo "agent resident memory: ${rss0} KiB idle, ${rss1} KiB with 500 idle connections (target below 65536 KiB)"
