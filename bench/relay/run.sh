#!/usr/bin/env bash
# The relay over SSH: OpenSSH's sshd on loopback is the relay, the headless
# runner signs in to it and serves relay port 8080 through a remote forward.
# The reference is nginx behind a plain `ssh -R` forward on the same sshd
# (the same cipher), so both pay the same SSH cost. Prints, for each: GET of
# a 64 MiB file (MiB/s, the median of 15, and the best) and GET of a 64 KiB
# file (requests/s, wrk), the ratios, and the runner's memory with 500 idle
# relay connections.
# Needs root (it makes a throw-away user for sshd and removes it at the end).
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "corvane-runner not built in $build"; exit 1; }
for p in /usr/sbin/sshd ssh ssh-keygen nginx curl wrk python3 bc useradd; do
  command -v "$p" >/dev/null || { echo "missing $p"; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "bench/relay needs root (a user for sshd)"; exit 1; }
. "$(dirname "$0")/../common.sh"
bench_begin relay
chmod 755 "$work"

user="cvbench$$"
useradd -M -N -d /nonexistent -s /usr/sbin/nologin "$user"
bench_on_exit+=("userdel $user")
# Without PAM sshd takes an account without a password for a locked one.
echo "$user:$(head -c 12 /dev/urandom | base64)" | chpasswd
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N "" -f "$work/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 644 "$work/authorized_keys"
sshd_port=$(free_port)
cat > "$work/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $work/authorized_keys
StrictModes no
AllowTcpForwarding remote
GatewayPorts no
PermitTTY no
AllowUsers $user
MaxStartups 100
CONF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
pids+=($!)
wait_port "$sshd_port" || { echo "sshd did not start"; cat "$work/sshd.log"; exit 1; }
cipher=aes128-gcm@openssh.com

# The files, served by both.
data="$work/data"
mkdir -p "$data" "$work/folder"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$data/big.bin"
head -c $((64 * 1024)) /dev/urandom > "$data/small.bin"

# The reference: nginx on loopback, reached through ssh -R.
nginx_port=$(free_port)
nginx_fwd=$(free_port)
mkdir -p "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  server { listen 127.0.0.1:$nginx_port; root $data; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
bench_on_exit+=("kill \$(cat $work/nginx/nginx.pid)")
wait_port "$nginx_port"
ssh -N -T -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ExitOnForwardFailure=yes \
  -c "$cipher" -i "$work/client_key" -p "$sshd_port" -R "127.0.0.1:$nginx_fwd:127.0.0.1:$nginx_port" \
  "$user@127.0.0.1" 2> "$work/ssh.log" &
ssh_pid=$!
pids+=("$ssh_pid")
wait_port "$nginx_fwd" || { echo "ssh -R did not forward"; cat "$work/ssh.log"; exit 1; }

# The agent: owner credentials, the same files as MyStorage, signed in to
# sshd with the key file; relay port 8080 is the server's port $relay_port.
relay_port=$(free_port)
relay80=$(free_port)
agent_profile "$work/profile.ini" "$data" "$work/folder"
"$runner" --profile "$work/profile.ini" --set-owner owner@bench.example <<< "owner-pass" > /dev/null
"$runner" --profile "$work/profile.ini" --no-image-library --bind 127.0.0.1 --port 0 --log "$work/cvagent.log" \
  --broker "ssh://127.0.0.1:$sshd_port/?port80=$relay80&port8080=$relay_port" --relay-account "$user" \
  --relay-key-file "$work/client_key" > "$work/runner.out" 2>&1 &
runner_pid=$!
pids+=("$runner_pid")
wait_port "$relay_port" || { echo "the relay forward did not come up"; cat "$work/runner.out" "$work/sshd.log"; exit 1; }
auth="owner@bench.example:owner-pass"
agent_url="http://127.0.0.1:$relay_port/node/MyStorage"
nginx_url="http://127.0.0.1:$nginx_fwd"

now() { date +%s.%N; }
mibs() {  # one GET of the 64 MiB file, in MiB/s
  local t0 t1
  t0=$(now); curl -sf "$@" -o "$work/got.bin"; t1=$(now)
  cmp -s "$work/got.bin" "$data/big.bin" || touch "$work/changed"
  echo "64 / ($t1 - $t0)" | bc -l
}
# The median (bench/common.sh) and the best of the figures given, one decimal each.
median_best() { printf '%.1f %.1f' "$(median <<< "$*")" "$(printf '%s\n' "$@" | sort -g | tail -1)"; }
rps() {  # requests/s of GET of the 64 KiB file, 8 connections for 5 s
  wrk -t2 -c8 -d5s -H "Connection: keep-alive" "$@" | awk '/Requests\/sec/ { print $2 }'
}

# CPU time (clock ticks) a process has used.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
nginx_worker=$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | head -1)

# Turn about, so that both meet the same load of the machine. Each run of a
# pipeline of four processes swings with where the scheduler puts them, so
# the ratio is of the medians of 15; the best is printed beside it.
ref_runs=() ours_runs=() ref_ticks=0 ours_ticks=0
for _ in $(seq 15); do
  t0=$(( $(ticks "$nginx_worker") + $(ticks "$ssh_pid") ))
  ref_runs+=("$(mibs "$nginx_url/big.bin")")
  ref_ticks=$(( ref_ticks + $(ticks "$nginx_worker") + $(ticks "$ssh_pid") - t0 ))
  t0=$(ticks "$runner_pid")
  ours_runs+=("$(mibs -u "$auth" "$agent_url/big.bin")")
  ours_ticks=$(( ours_ticks + $(ticks "$runner_pid") - t0 ))
done
hz=$(getconf CLK_TCK)
[ ! -e "$work/changed" ] || { echo "a 64 MiB GET came back changed"; exit 1; }
read -r ref_big ref_best <<< "$(median_best "${ref_runs[@]}")"
read -r ours_big ours_best <<< "$(median_best "${ours_runs[@]}")"
basic=$(printf '%s' "$auth" | base64)
ref_small=$(rps "$nginx_url/small.bin")
ours_small=$(rps -H "Authorization: Basic $basic" "$agent_url/small.bin")
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
echo "GET 64 MiB (median of 15): agent over the SSH relay $ours_big MiB/s, nginx over ssh -R $ref_big MiB/s, ratio $(ratio "$ours_big" "$ref_big") (target >= 1.0); best: $ours_best, $ref_best"
echo "CPU per 64 MiB GET: the agent $(( ours_ticks * 1000 / hz / 15 )) ms, nginx and ssh $(( ref_ticks * 1000 / hz / 15 )) ms"
echo "GET 64 KiB: agent over the SSH relay $ours_small req/s, nginx over ssh -R $ref_small req/s, ratio $(ratio "$ours_small" "$ref_small") (target >= 1.0)"

# 500 idle connections to relay port 8080 (connected, nothing sent).
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$runner_pid/status"; }
before=$(rss_kib)
python3 - "$relay_port" "$runner_pid" > "$work/idle.out" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(500)]
print("open", flush=True)
time.sleep(3600)
PY
idle_pid=$!
pids+=("$idle_pid")
for _ in $(seq 200); do grep -q open "$work/idle.out" 2>/dev/null && break; sleep 0.1; done
# Until the agent has taken every channel (its connection threads are up).
sleep 3
during=$(rss_kib)
threads=$(ls "/proc/$runner_pid/task" | wc -l)
echo "memory with 500 idle relay connections: $((during / 1024)) MiB resident (before them $((before / 1024)) MiB, $threads threads) (target < 64 MiB)"
kill "$idle_pid" 2>/dev/null || true
