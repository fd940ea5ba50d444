#!/usr/bin/env bash
# The desktop agent's resident memory, summed over the agent and every
# process it started (the browser's page and network processes), with its
# window shown (page loaded) and after the window was hidden to the tray,
# against the headless runner on the same profile in the same run.
# Target: hidden, under 120 MiB. $1 is the release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
work=$(mktemp -d /tmp/corvane-agent-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$here/../../tests/support/with-display.sh" --tray /usr/bin/python3 "$here/measure.py" "$build" "$work"
