#!/usr/bin/env bash
# Web page benchmark: first paint of a folder of 1,000 files in headless
# Chromium, from navigation to the rows shown, on the agent's folder page
# against nginx's autoindex listing of the same folder, in the same run.
# At a phone's size and a desktop's; prints the median of each and the ratio
# agent/nginx (target: at most 1.0).
#   bench/webui/run.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
rounds=${2:-15}
runner="$build/tools/runner/corvane-runner"
[ -x "$runner" ] || { echo "missing $runner (build the release first)" >&2; exit 1; }
for p in nginx /usr/bin/chromium /usr/bin/chromedriver; do
  command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 1; }
done
. "$(dirname "$0")/../common.sh"
bench_begin webui-bench

data="$work/data"
mkdir -p "$data/many"
for i in $(seq -w 1000); do printf 'file %s\n' "$i" > "$data/many/file-$i.txt"; done
chmod -R a+rwX "$data"
chmod a+rx "$work"

# The agent: the owner on its own machine needs no sign-in.
agent_profile "$work/agent/profile.ini" "$data" "$work/agent"
start_runner "$runner" "$work/agent/profile.ini" "$work/agent" || exit 1
agent="http://127.0.0.1:$runner_port/node/MyStorage/many/"

port=$(free_port)
start_nginx "$port" "user www-data;
worker_processes 1;" "  server {
    listen 127.0.0.1:$port;
    root $data;
    autoindex on;
  }" || { echo "nginx did not start" >&2; exit 1; }
nginx="http://127.0.0.1:$port/many/"

/usr/bin/python3 "$(dirname "$0")/first_paint.py" "$rounds" "$agent" "$nginx"
