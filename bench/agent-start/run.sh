#!/usr/bin/env bash
# The desktop agent's start: time from process start to the first answered
# request on the local port with the window shown, and resident memory of the
# agent and (apart) of its web content processes, against the headless
# runner's start (same profile, same loopback relay broker, same run).
# Target: at most 3x the runner's time. Reported apart: the time until the
# agent's page has loaded and been filled. $1 is the release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
rounds=${AGENT_START_ROUNDS:-5}
work=$(mktemp -d /tmp/corvane-agent-start.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$here/../../tests/support/with-display.sh" /usr/bin/python3 "$here/measure.py" "$build" "$work" "$rounds"
