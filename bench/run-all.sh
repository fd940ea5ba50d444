#!/usr/bin/env bash
# Runs every benchmark: each bench/<name>/run.sh gets the release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
# The benchmarks start the agent's programs on loopback with scratch folders,
# as the tests do; started as root, they may run as root (see the README).
export CORVANE_ALLOW_ROOT=${CORVANE_ALLOW_ROOT:-1}
status=0
for b in "$here"/*/run.sh; do
  [ -x "$b" ] || continue
  echo "== $(basename "$(dirname "$b")")"
  "$b" "$build" || status=1
done
exit $status
