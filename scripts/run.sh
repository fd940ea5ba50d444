#!/usr/bin/env bash
# Starts the agent's server engine headless (tools/runner) from a release
# build and prints the address to open. Without a profile of its own it makes
# a demonstration one in the build folder, with its shared folders beside it.
#   scripts/run.sh [BUILD_DIR] [runner options...]
#   CORVANE_PROFILE=FILE  use this profile.ini instead
#   CORVANE_BIND=ADDRESS  listen on this address (default 127.0.0.1)
#   CORVANE_PORT=N        listen on this port (default 8080)
set -euo pipefail
build=${1:-build/release}
runner="$build/tools/runner/corvane-runner"
if [ ! -x "$runner" ]; then
  echo "The headless server runner is not built yet ($runner); run 'make release' first." >&2
  exit 1
fi
profile=${CORVANE_PROFILE:-}
if [ -z "$profile" ]; then
  demo=$(mkdir -p "$build/run" && cd "$build/run" && pwd)
  profile="$demo/profile.ini"
  if [ ! -f "$profile" ]; then
    mkdir -p "$demo/MyStorage" "$demo/public_html" "$demo/Upload" "$demo/root" "$demo/auth"
    echo "Hello from the agent's public folder." > "$demo/public_html/hello.txt"
    cat > "$profile" <<INI
[CorvaneInfo]
NodeName=corvane-demo
[GeneralInfo]
UPnP=0
MappingDirMyStorage=$demo/MyStorage
MappingDirPublicHtml=$demo/public_html
MappingDirUpload=$demo/Upload
[AppInfo]
RootPath=$demo/root
AuthPath=$demo/auth
INI
    echo "Made a demonstration profile: $profile"
  fi
fi
exec "$runner" --profile "$profile" --bind "${CORVANE_BIND:-127.0.0.1}" --port "${CORVANE_PORT:-8080}" "${@:2}"
