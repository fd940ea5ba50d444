#!/usr/bin/env bash
# The shell's folder listing: a folder of 10,000 files served by
# `rclone serve webdav` on a free loopback port; time from the navigation's
# start to the 10,000 rows painted, against `rclone lsf` of the same folder
# in the same run, and the shell's resident memory with the rows shown.
# Target: at most 1.5x the time of `rclone lsf`, under 120 MB. $1 is the
# release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
rounds=${SHELL_LISTING_ROUNDS:-5}
files=${SHELL_LISTING_FILES:-10000}
work=$(mktemp -d /tmp/corvane-shell-listing.XXXXXX)
rclone_pid=
cleanup() {
  [ -n "$rclone_pid" ] && kill "$rclone_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

big="$work/dav/N/MyStorage/big"
mkdir -p "$big"
python3 - "$big" "$files" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], f"file-{i:05d}.txt"), "w") as f:
        f.write("x" * (i % 4096))
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=me@example.com pass="bench pass"
rclone serve webdav "$work/dav" --addr "127.0.0.1:$port" --user "$user" --pass "$pass" \
  --config "$work/rclone.conf" > "$work/rclone.log" 2>&1 &
rclone_pid=$!
for _ in $(seq 1 100); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done
obscured=$(rclone obscure "$pass")

cat > "$work/measure.sh" <<INNER
#!/usr/bin/env bash
set -euo pipefail
export CORVANE_CONFIG_DIR="$work/config" CORVANE_STATE_DIR="$work/state" CORVANE_RUNTIME_DIR="$work/run"
mkdir -p "$work/config/Corvane/Shell" "$work/run"
chmod 700 "$work/run"
"$build/bench/shell-listing/corvane-listing-node" "$work/config/Corvane/Shell/CorvaneShellNodeConf.dat" \
  "http://127.0.0.1:$port" "$user" "$pass"
lsf() {
  local start end
  start=\$(date +%s%N)
  rclone lsf --config "$work/rclone.conf" --webdav-url "http://127.0.0.1:$port" --webdav-user "$user" \
    --webdav-pass "$obscured" ":webdav:N/MyStorage/big" > "$work/lsf.out"
  end=\$(date +%s%N)
  echo "\$(( (end - start) / 1000000 )) \$(wc -l < "$work/lsf.out")" >> "\$1"
}
# One unmeasured run of each warms the caches.
lsf "$work/warm-lsf.txt"
CORVANE_SHELL_LISTING_REPORT="$work/warm.txt" "$build/shell/ui/program/CorvaneShell" /crvnode /shortcut "N:/MyStorage/big/"
for i in \$(seq 1 $rounds); do
  lsf "$work/lsf.txt"
  CORVANE_SHELL_LISTING_REPORT="$work/shell.txt" "$build/shell/ui/program/CorvaneShell" /crvnode /shortcut "N:/MyStorage/big/"
done
INNER
chmod +x "$work/measure.sh"
"$here/../../tests/support/with-display.sh" "$work/measure.sh" > "$work/display.log" 2>&1 || {
  cat "$work/display.log"
  exit 1
}
python3 - "$work/lsf.txt" "$work/shell.txt" "$files" <<'PY'
import statistics, sys
lsf = [line.split() for line in open(sys.argv[1]) if line.strip()]
shell = [line.split() for line in open(sys.argv[2]) if line.strip()]
files = int(sys.argv[3])
l_time = statistics.median(float(r[0]) for r in lsf)
s_time = statistics.median(float(r[0]) for r in shell)
s_mem = statistics.median(int(r[1]) for r in shell) / 1024
rows = {int(r[2]) for r in shell}
print(f"rclone lsf, {lsf[0][1]} names: {l_time:.0f} ms (median of {len(lsf)})")
print(f"CorvaneShell, rows shown {sorted(rows)}: {s_time:.0f} ms from navigation to painted, "
      f"{s_mem:.1f} MB resident (median of {len(shell)})")
ratio = s_time / l_time
print(f"time ratio {ratio:.2f} (target <= 1.5), memory {s_mem:.1f} MB (target < 120 MB)")
sys.exit(0 if ratio <= 1.5 and s_mem < 120 and rows == {files + 1} else 1)
PY
