#!/usr/bin/env bash
# WebDAV benchmark: the headless runner against nginx (WebDAV modules), Apache
# with mod_dav and `rclone serve webdav`, all serving the same folder in the
# same run. Prints, per server, its figure and the ratio agent/server for:
# PROPFIND Depth 1 of a folder of 1,000 files (requests/s, wrk), GET of a
# 64 KiB file with keep-alive (requests/s, wrk), GET of a 64 MiB file and PUT
# of a 64 MiB file (bytes/s, curl, the median of 15), and the agent's resident
# memory idle, with 500 idle connections and 10 s after a burst of 3,000.
#   bench/webdav/run.sh BUILD_DIR [SECONDS]     (ROUNDS=3 rounds by default)
# Modes (the first line of the output names the one that ran):
#   loopback (default)  clients and servers on 127.0.0.1;
#   NETNS=1  the clients run in a network namespace of their own, joined to
#            the servers by a veth pair (needs root): the agent sees a peer of
#            the local network, and the clients sign in as the owner with
#            Basic credentials on the agent and on nginx alike (Apache and
#            rclone are left out);
#   CPUS=2   servers and clients share processors 0 and 1 (taskset).
set -euo pipefail
if [ "${CPUS:-}" = 2 ] && [ -z "${CORVANE_BENCH_PINNED:-}" ]; then
  CORVANE_BENCH_PINNED=1 exec taskset -c 0,1 "$0" "$@"
fi
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-5}
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "missing $runner (build the release first)" >&2; exit 1; }
for p in wrk curl python3; do command -v $p > /dev/null || { echo "missing $p" >&2; exit 1; }; done
. "$(dirname "$0")/../common.sh"
bench_begin webdav-bench

# Where the servers listen and how the clients run.
address=127.0.0.1
client=()
auth=()
mode="loopback"
[ -n "${CORVANE_BENCH_PINNED:-}" ] && mode="CPUS=2 (servers and clients on processors $(taskset -pc $$ | sed 's/.*: //'))"
if [ "${NETNS:-0}" = 1 ]; then
  command -v ip > /dev/null || { echo "missing ip (iproute2)" >&2; exit 1; }
  ns="corvane-bench-$$"
  outer="cvb$$o" inner="cvb$$i"
  net=$((RANDOM % 250))
  address="10.213.$net.1"
  ip netns add "$ns"
  bench_on_exit+=("ip netns del $ns" "ip link del $outer")
  ip link add "$outer" type veth peer name "$inner"
  ip link set "$inner" netns "$ns"
  ip addr add "$address/30" dev "$outer"
  ip link set "$outer" up
  ip netns exec "$ns" ip addr add "10.213.$net.2/30" dev "$inner"
  ip netns exec "$ns" ip link set "$inner" up
  ip netns exec "$ns" ip link set lo up
  client=(ip netns exec "$ns")
  owner="owner@bench.example" password="bench-$RANDOM$RANDOM"
  auth=(-H "Authorization: Basic $(printf '%s:%s' "$owner" "$password" | base64 -w0)")
  mode="NETNS=1 (clients in namespace $ns at 10.213.$net.2, servers at $address, Basic sign-in as the owner)"
  [ -n "${CORVANE_BENCH_PINNED:-}" ] && mode="$mode, CPUS=2"
fi
echo "mode: $mode"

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
[ ${#auth[@]} -gt 0 ] && printf '%s\n' "$password" | "$runner" --profile "$work/agent/profile.ini" --set-owner "$owner" > /dev/null
start_runner "$runner" "$work/agent/profile.ini" "$work/agent" "$address" || exit 1
agent_pid=$runner_pid
aport=$runner_port
base[agent]="http://$address:$aport/node/MyStorage"
servers=(agent)

if command -v nginx > /dev/null && [ -f /usr/lib/nginx/modules/ngx_http_dav_ext_module.so ]; then
  port=$(free_port)
  signin=""
  if [ ${#auth[@]} -gt 0 ]; then
    mkdir -p "$work/nginx"
    printf '%s:{PLAIN}%s\n' "$owner" "$password" > "$work/nginx/htpasswd"
    chmod a+r "$work/nginx/htpasswd"
    signin="auth_basic bench; auth_basic_user_file $work/nginx/htpasswd;"
  fi
  start_nginx "$port" "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
user www-data;
worker_processes auto;" "  client_max_body_size 0;
  sendfile on;
  server {
    listen $address:$port;
    root $data;
    $signin
    dav_methods PUT DELETE MKCOL COPY MOVE;
    dav_ext_methods PROPFIND OPTIONS;
    create_full_put_path on;
  }" "$address" && { base[nginx]="http://$address:$port"; servers+=(nginx); }
fi

if [ ${#auth[@]} -eq 0 ] && command -v apache2 > /dev/null; then
  port=$(free_port)
  start_apache "$port" "$data" && { base[apache]="http://127.0.0.1:$port"; servers+=(apache); }
fi

if [ ${#auth[@]} -eq 0 ] && command -v rclone > /dev/null; then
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
  out=$("${client[@]}" wrk -t2 -c8 -d"${seconds}s" "${auth[@]}" "$@" 2>&1)
  local bad
  bad=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$bad" ] && [ "$bad" != 0 ] && echo "  ($bad answers not 2xx/3xx)" >&2
  rps <<<"$out"
}
speeds() {  # 5 transfers, bytes/s each
  local s
  for _ in 1 2 3 4 5; do
    s=$("${client[@]}" curl -s -o /dev/null "${auth[@]}" -w "%{speed_download} %{speed_upload}" "$@" |
      awk '{ print ($1 > $2 ? $1 : $2) }')
    printf ' %s' "$s"
  done
}

# Rounds that take every server in turn, so that a busy moment of the shared
# machine falls on all of them alike; each figure is the median of its
# rounds (for transfers: of all 15). A single transfer of 64 MiB swings by a
# factor of two with where the scheduler puts the processes, so the best of
# them compares the luckiest moments rather than the servers.
rounds=${ROUNDS:-3}
declare -A propfind get64k get64m put64m
for round in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    u=${base[$s]}
    propfind[$s]+=" $(wrk_rps -s "$work/propfind.lua" "$u/many/")"
    get64k[$s]+=" $(wrk_rps -H "Connection: keep-alive" "$u/small.bin")"
    get64m[$s]+=" $(speeds "$u/big.bin")"
    put64m[$s]+=" $(speeds -T "$work/big.bin" "$u/put-$s.bin")"
    cmp -s "$work/big.bin" "$data/put-$s.bin" || echo "  $s: the uploaded file differs" >&2
  done
done
for s in "${servers[@]}"; do
  propfind[$s]=$(median <<<"${propfind[$s]}")
  get64k[$s]=$(median <<<"${get64k[$s]}")
  get64m[$s]=$(median <<<"${get64m[$s]}")
  put64m[$s]=$(median <<<"${put64m[$s]}")
done

# The agent's resident memory: idle, with 500 idle connections, and 10 s
# after a burst of 3,000 connections that each ask for a small file.
rss=$("${client[@]}" python3 - "$address" "$aport" "$agent_pid" "${auth[1]:-}" <<'PY'
import socket, sys, time
address, port, pid, auth = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def rss():
    for line in open('/proc/%s/status' % pid):
        if line.startswith('VmRSS:'):
            return int(line.split()[1])
before = rss()
socks = [socket.create_connection((address, port)) for _ in range(500)]
time.sleep(2)
idle = rss()
for s in socks: s.close()
request = ('GET /node/MyStorage/many/f0001.txt HTTP/1.1\r\nConnection: close\r\n%s\r\n' %
           (auth + '\r\n' if auth else '')).encode()
socks = []
for _ in range(3000):
    s = socket.create_connection((address, port))
    s.sendall(request)
    socks.append(s)
answered = 0
for s in socks:
    s.settimeout(60)
    data = b''
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        data += chunk
    answered += data.startswith(b'HTTP/1.1 200') or data.startswith(b'HTTP/1.0 200')
    s.close()
time.sleep(10)
print(before, idle, rss(), answered)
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
read -r rss0 rss1 rss2 burst <<<"$rss"
echo "agent resident memory: ${rss0} KiB idle, ${rss1} KiB with 500 idle connections," \
  "${rss2} KiB 10 s after a burst of 3000 connections ($burst answered 200) (target below 65536 KiB)"
