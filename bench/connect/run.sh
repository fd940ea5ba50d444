#!/usr/bin/env bash
# Connection benchmark: clients that open a connection per request, many idle
# connections, and a real WebDAV client. The headless runner against nginx
# with one worker (and Apache with mod_dav for the copies), the same folder,
# in the same run:
# - GET of a 64 KiB file with "Connection: close" (wrk, 8 connections):
#   requests/s, median of the rounds;
# - 3,000 idle loopback connections opened, then a GET with a new connection:
#   the time of the first answer right after they opened, and the slowest of
#   five answers a second later (target: within 50 ms);
# - `rclone copy` of 1,000 files of 4 KiB up to the server and down from it:
#   seconds, best of the rounds.
#   bench/connect/run.sh BUILD_DIR [SECONDS] [IDLE]     (ROUNDS=3 by default)
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-5}
idle=${3:-3000}
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "missing $runner (build the release first)" >&2; exit 1; }
for p in wrk python3 nginx; do command -v $p > /dev/null || { echo "missing $p" >&2; exit 1; }; done
. "$(dirname "$0")/../common.sh"
bench_begin connect-bench

data="$work/data"
mkdir -p "$data" "$work/files"
head -c 65536 /dev/urandom > "$data/small.bin"
for i in $(seq -w 1000); do head -c 4096 /dev/urandom > "$work/files/f$i.bin"; done
cp -r "$work/files" "$data/down"
chmod -R a+rwX "$data"
chmod a+rx "$work"

declare -A base
agent_profile "$work/agent/profile.ini" "$data" "$work/agent"
start_runner "$runner" "$work/agent/profile.ini" "$work/agent" || exit 1
aport=$runner_port
base[agent]="http://127.0.0.1:$aport/node/MyStorage"
servers=(agent)

port=$(free_port)
dav_ext=""
[ -f /usr/lib/nginx/modules/ngx_http_dav_ext_module.so ] &&
  dav_ext="load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;"
start_nginx "$port" "$dav_ext
user www-data;
worker_processes 1;" "  client_max_body_size 0;
  sendfile on;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $data;
    dav_methods PUT DELETE MKCOL COPY MOVE;
    ${dav_ext:+dav_ext_methods PROPFIND OPTIONS;}
    create_full_put_path on;
  }" && { base[nginx]="http://127.0.0.1:$port"; servers+=(nginx); }

copiers=("${servers[@]}")
if command -v apache2 > /dev/null; then
  port=$(free_port)
  start_apache "$port" "$data" && { base[apache]="http://127.0.0.1:$port"; copiers+=(apache); }
fi

rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'; }
least() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }

# Seconds of one rclone copy (the remote given on the command line).
copy_seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  rclone copy --config /dev/null "$@" > "$work/rclone.out" 2>&1 || { cat "$work/rclone.out" >&2; echo 0; return; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

declare -A close64k up down
rounds=${ROUNDS:-3}
for round in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    close64k[$s]+=" $(wrk -t2 -c8 -d"${seconds}s" -H "Connection: close" "${base[$s]}/small.bin" 2>&1 | rps)"
  done
  if command -v rclone > /dev/null; then
    for s in "${copiers[@]}"; do
      remote=":webdav,url='${base[$s]}':"
      up[$s]+=" $(copy_seconds "$work/files" "${remote}up-$s-$round")"
      n=$(find "$data/up-$s-$round" -type f 2>/dev/null | wc -l)
      [ "$n" = 1000 ] || echo "  $s: $n files arrived of 1000" >&2
      rm -rf "$work/got"
      down[$s]+=" $(copy_seconds "${remote}down" "$work/got")"
      diff -rq "$work/files" "$work/got" > /dev/null || echo "  $s: the downloaded files differ" >&2
    done
  fi
done

# Idle connections, then the next request; the connections close before the
# next server's turn.
idle_probe() {
  python3 - "$1" "$2" "$idle" <<'PY'
import socket, sys, time
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def get():
    t = time.monotonic()
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n' % (path, port)).encode())
    got = b''
    while True:
        b = s.recv(1 << 16)
        if not b:
            break
        got += b
    s.close()
    assert got.startswith(b'HTTP/1.1 200'), got[:80]
    return (time.monotonic() - t) * 1000
socks = [socket.create_connection(('127.0.0.1', port)) for _ in range(count)]
first = get()
time.sleep(1)
later = max(get() for _ in range(5))
print('%.1f %.1f' % (first, later))
for s in socks:
    s.close()
PY
}
declare -A idle_first idle_later
for s in "${servers[@]}"; do
  hostport=${base[$s]#http://127.0.0.1:}
  read -r idle_first[$s] idle_later[$s] <<<"$(idle_probe "${hostport%%/*}" "${hostport#"${hostport%%/*}"}/small.bin" || echo "0 0")"
  sleep 1
done

echo
echo "GET 64 KiB, Connection: close, wrk -t2 -c8 -d${seconds}s, median of $rounds rounds (requests/s)"
for s in "${servers[@]}"; do printf '  %-7s %10.0f\n' "$s" "$(median <<<"${close64k[$s]}")"; done
if [ -n "${base[nginx]:-}" ]; then
  echo "  ratio agent/nginx: $(ratio "$(median <<<"${close64k[agent]}")" "$(median <<<"${close64k[nginx]}")") (target 0.9)"
fi
echo
echo "$idle idle connections open, then a GET with a new connection (ms)"
for s in "${servers[@]}"; do
  printf '  %-7s first right after: %8s   slowest of 5 a second later: %8s\n' "$s" "${idle_first[$s]}" "${idle_later[$s]}"
done
if [ ${#up[@]} -gt 0 ]; then
  echo
  echo "rclone copy of 1,000 files of 4 KiB, best of $rounds rounds (seconds; ratio = other/agent, above 1: the agent is faster)"
  for s in "${copiers[@]}"; do
    u=$(least <<<"${up[$s]}")
    d=$(least <<<"${down[$s]}")
    printf '  %-7s up %7s s  down %7s s' "$s" "$u" "$d"
    if [ "$s" != agent ]; then
      printf '   ratio up %s  down %s' "$(ratio "$u" "$(least <<<"${up[agent]}")")" \
        "$(ratio "$d" "$(least <<<"${down[agent]}")")"
    fi
    echo
  done
fi
