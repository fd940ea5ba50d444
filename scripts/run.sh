#!/usr/bin/env bash
# Starts the agent's server engine headless from a release build and prints
# the address to open.
set -euo pipefail
build=${1:-build/release}
runner="$build/tools/runner/corvane-runner"
if [ ! -x "$runner" ]; then
  echo "The headless server runner is not built yet; nothing to start." >&2
  exit 1
fi
exec "$runner" "${@:2}"
