#!/usr/bin/env bash
# The shell's folder listing: a folder of 10,000 files served on free
# loopback ports by `rclone serve webdav` and by the project's own agent
# (tools/runner, the shell's main peer); per server the time from the
# navigation's start to the 10,000 rows painted, against `rclone lsf` of the
# same folder from the same server in the same run, and the shell's resident
# memory with the rows shown. Target: at most 1.0x the time of `rclone lsf`,
# under 100 MB. $1 is the release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
rounds=${SHELL_LISTING_ROUNDS:-5}
files=${SHELL_LISTING_FILES:-10000}
work=$(mktemp -d /tmp/corvane-shell-listing.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 150); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# One folder, served by both: rclone's root holds N/MyStorage, the agent's
# node "bench" maps MyStorage to the same folder.
storage="$work/dav/N/MyStorage"
big="$storage/big"
mkdir -p "$big"
python3 - "$big" "$files" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], f"file-{i:05d}.txt"), "w") as f:
        f.write("x" * (i % 4096))
PY
user=me@example.com pass="bench pass"
rclone_port=$(free_port)
rclone serve webdav "$work/dav" --addr "127.0.0.1:$rclone_port" --user "$user" --pass "$pass" \
  --config "$work/rclone.conf" > "$work/rclone.log" 2>&1 &
pids+=($!)
agent_port=$(free_port)
mkdir -p "$work/agent/RootDir/public_html" "$work/agent/RootDir/Upload"
(umask 077 && cat > "$work/agent/profile.ini" <<INI
[CorvaneInfo]
NodeName=bench
[GeneralInfo]
UPnP=0
MappingDirMyStorage=$storage
MappingDirPublicHtml=$work/agent/RootDir/public_html
MappingDirUpload=$work/agent/RootDir/Upload
[AppInfo]
RootPath=$work/agent/RootDir
INI
)
CORVANE_DATA_DIR="$work/agent/data" CORVANE_STATE_DIR="$work/agent/state" CORVANE_CACHE_DIR="$work/agent/cache" \
  "$build/tools/runner/corvane-runner" --profile "$work/agent/profile.ini" --bind 127.0.0.1 --port "$agent_port" \
  --no-image-library > "$work/agent.log" 2>&1 &
pids+=($!)
wait_port "$rclone_port"
wait_port "$agent_port"
obscured=$(rclone obscure "$pass")

cat > "$work/measure.sh" <<INNER
#!/usr/bin/env bash
set -euo pipefail
export CORVANE_CONFIG_DIR="$work/config" CORVANE_STATE_DIR="$work/state" CORVANE_RUNTIME_DIR="$work/run"
mkdir -p "$work/config/Corvane/Shell" "$work/run"
chmod 700 "$work/run"
nodes="$work/config/Corvane/Shell/CorvaneShellNodeConf.dat"
"$build/shell/ui/program/corvane-shell-node" "\$nodes" Files "http://127.0.0.1:$rclone_port" N "$user" "$pass"
# The agent's own user needs no account on loopback.
"$build/shell/ui/program/corvane-shell-node" "\$nodes" Agent "http://127.0.0.1:$agent_port" bench
# lsf SERVER URL NODE OUT [USER PASS]
lsf() {
  local start end args=(--config "$work/rclone.conf" --webdav-url "\$2")
  [ \$# -ge 6 ] && args+=(--webdav-user "\$5" --webdav-pass "\$6")
  start=\$(date +%s%N)
  rclone lsf "\${args[@]}" ":webdav:\$3/MyStorage/big" > "$work/lsf.out"
  end=\$(date +%s%N)
  echo "\$(( (end - start) / 1000000 )) \$(wc -l < "$work/lsf.out")" >> "\$4"
}
shell() {
  CORVANE_SHELL_LISTING_REPORT="\$2" "$build/shell/ui/program/CorvaneShell" /crvnode /shortcut "\$1:/MyStorage/big/"
}
for server in rclone agent; do
  if [ "\$server" = rclone ]; then
    url="http://127.0.0.1:$rclone_port" node=N creds=("$user" "$obscured")
  else
    url="http://127.0.0.1:$agent_port" node=bench creds=()
  fi
  # One unmeasured run of each warms the caches.
  lsf "\$server" "\$url" "\$node" "$work/warm-lsf.txt" "\${creds[@]}"
  shell "\$node" "$work/warm.txt"
  for i in \$(seq 1 $rounds); do
    lsf "\$server" "\$url" "\$node" "$work/\$server-lsf.txt" "\${creds[@]}"
    shell "\$node" "$work/\$server-shell.txt"
  done
done
INNER
chmod +x "$work/measure.sh"
"$here/../../tests/support/with-display.sh" "$work/measure.sh" > "$work/display.log" 2>&1 || {
  cat "$work/display.log"
  exit 1
}
python3 - "$work" "$files" <<'PY'
import os, statistics, sys
work, files = sys.argv[1], int(sys.argv[2])
ok = True
for server, name in (("rclone", "rclone serve webdav"), ("agent", "the agent (tools/runner)")):
    lsf = [line.split() for line in open(os.path.join(work, f"{server}-lsf.txt")) if line.strip()]
    shell = [line.split() for line in open(os.path.join(work, f"{server}-shell.txt")) if line.strip()]
    l_time = statistics.median(float(r[0]) for r in lsf)
    s_time = statistics.median(float(r[0]) for r in shell)
    s_mem = statistics.median(int(r[1]) for r in shell) / 1024
    rows = {int(r[2]) for r in shell}
    names = {int(r[1]) for r in lsf}
    print(f"{name}: rclone lsf, {sorted(names)} names: {l_time:.0f} ms; CorvaneShell, rows shown {sorted(rows)}: "
          f"{s_time:.0f} ms from navigation to painted (medians of {len(lsf)} and {len(shell)})")
    ratio = s_time / l_time
    print(f"{server}: time ratio {ratio:.2f} (target <= 1.0)")
    print(f"{server}: memory {s_mem:.1f} MB resident (target < 100 MB)")
    ok = ok and ratio <= 1.0 and s_mem < 100 and rows == {files + 1} and names == {files}
sys.exit(0 if ok else 1)
PY
