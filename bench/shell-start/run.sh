#!/usr/bin/env bash
# The shell's start-up: time from process start to the node view painted with
# 500 nodes, and resident memory then, against a bare wx program with a
# 500-row list (the toolkit's floor), same display, same run. Target: at most
# 1.5x its time and its memory plus 30 MB. $1 is the release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
rounds=${SHELL_START_ROUNDS:-7}
work=$(mktemp -d /tmp/corvane-shell-start.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat > "$work/measure.sh" <<INNER
#!/usr/bin/env bash
set -euo pipefail
export CORVANE_CONFIG_DIR="$work/config" CORVANE_STATE_DIR="$work/state" CORVANE_RUNTIME_DIR="$work/run"
mkdir -p "$work/config/Corvane/Shell" "$work/run"
chmod 700 "$work/run"
"$build/tools/shell-nodes/corvane-shell-nodes" "$work/config/Corvane/Shell/CorvaneShellNodeConf.dat" 500
# One unmeasured start of each warms the file cache.
"$build/bench/shell-start/corvane-bare-list" "$work/warm.txt" 500
CORVANE_SHELL_PAINT_REPORT="$work/warm.txt" "$build/shell/ui/program/CorvaneShell"
for i in \$(seq 1 $rounds); do
  "$build/bench/shell-start/corvane-bare-list" "$work/bare.txt" 500
  CORVANE_SHELL_PAINT_REPORT="$work/shell.txt" "$build/shell/ui/program/CorvaneShell"
done
INNER
chmod +x "$work/measure.sh"
"$here/../../tests/support/with-display.sh" "$work/measure.sh" > "$work/display.log" 2>&1 || {
  cat "$work/display.log"
  exit 1
}
python3 - "$work/bare.txt" "$work/shell.txt" <<'PY'
import statistics, sys
def read(path):
    rows = [line.split() for line in open(path) if line.strip()]
    return [float(r[0]) for r in rows], [int(r[1]) for r in rows]
bt, bm = read(sys.argv[1])
st, sm = read(sys.argv[2])
b_time, s_time = statistics.median(bt), statistics.median(st)
b_mem, s_mem = statistics.median(bm) / 1024, statistics.median(sm) / 1024
ratio = s_time / b_time
print(f"bare 500-row list: {b_time:.0f} ms to painted, {b_mem:.1f} MB resident (median of {len(bt)})")
print(f"CorvaneShell, 500 nodes: {s_time:.0f} ms to painted, {s_mem:.1f} MB resident (median of {len(st)})")
print(f"time ratio {ratio:.2f} (target <= 1.5), memory {s_mem - b_mem:+.1f} MB (target <= +30 MB)")
sys.exit(0 if ratio <= 1.5 and s_mem - b_mem <= 30 else 1)
PY
