#!/usr/bin/env bash
# Starts the agent from a release build and prints the addresses to open:
# with a display (DISPLAY or WAYLAND_DISPLAY set) the desktop agent Corvane
# with its window and tray icon, without one the server engine headless
# (tools/runner); CORVANE_HEADLESS=1 picks the runner on a display too. Without a profile of its own it
# makes a demonstration one, laid out as the agent's first start lays out its
# own (MyStorage, public_html and Upload inside the root folder), with an owner
# account with a generated password, starts the relay broker
# (tools/relay-broker) on loopback and signs the agent in to it, so the agent
# is reachable both locally and through the relay.
#   scripts/run.sh [BUILD_DIR] [runner options...]
#   CORVANE_PROFILE=FILE      use this profile.ini instead (no demonstration broker)
#   CORVANE_RUN_DIR=DIR       folder of the demonstration (default BUILD_DIR/run)
#   CORVANE_BIND=ADDRESS      listen on this address (default 127.0.0.1)
#   CORVANE_PORT=N            local listener port (default 8080)
#   CORVANE_BROKER_PORT=N     the broker's sign-in port (default 7450)
#   CORVANE_RELAY_PORT80=N    the broker's port for relay port 80 (default 18080)
#   CORVANE_RELAY_PORT8080=N  the broker's port for relay port 8080 (default 18088)
#   CORVANE_ALLOW_ROOT=1      started as root, run the agent as root too (otherwise
#                             it runs as the user behind sudo, or as the user
#                             corvane-demo, which the script makes)
set -euo pipefail
build=${1:-build/release}
runner="$build/tools/runner/corvane-runner"
broker="$build/tools/relay-broker/corvane-relay-broker"
if [ ! -x "$runner" ]; then
  echo "The headless server runner is not built yet ($runner); run 'make release' first." >&2
  exit 1
fi
bind=${CORVANE_BIND:-127.0.0.1}
port=${CORVANE_PORT:-8080}
if [ -n "${CORVANE_PROFILE:-}" ]; then
  exec "$runner" --profile "$CORVANE_PROFILE" --bind "$bind" --port "$port" "${@:2}"
fi

demo=${CORVANE_RUN_DIR:-$build/run}
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
# Started as root, the agent runs as an ordinary user: as root, the owner's
# pages would reach every file of the machine. That user owns the
# demonstration folder; the programs must be reachable for it.
as_user=()
if [ "$(id -u)" = 0 ] && [ "${CORVANE_ALLOW_ROOT:-}" != 1 ]; then
  user=${SUDO_USER:-}
  if [ -z "$user" ] || [ "$user" = root ]; then
    user=corvane-demo
    if ! id "$user" > /dev/null 2>&1; then
      useradd --system --user-group --no-create-home --home-dir "$demo" --shell /usr/sbin/nologin "$user"
      echo "Made the user $user to run the demonstration as (started as root)."
    fi
  fi
  # setpriv starts the program itself in its place (no process in between),
  # so a stop request reaches the agent directly.
  as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups env HOME="$demo")
  if ! "${as_user[@]}" test -x "$runner"; then
    echo "The user $user cannot reach $runner; build in a folder that user can read, or set CORVANE_ALLOW_ROOT=1." >&2
    exit 1
  fi
  echo "Running the agent as $user (not root)."
  echo "Only $user's programs reach the local address without signing in."
fi
profile="$demo/profile.ini"
account=demo@corvane.example
# The owner's account: other clients than this machine's own user (and the
# relay port 8080) need it. Its password is made once, kept owner-only, and
# stored scrambled in the profile by the runner.
owner=owner@corvane.example
owner_password_file="$demo/owner-password"
if [ ! -f "$profile" ]; then
  mkdir -p "$demo/RootDir/MyStorage" "$demo/RootDir/public_html" "$demo/RootDir/Upload"
  echo "Hello from the agent's public folder." > "$demo/RootDir/public_html/hello.txt"
  (umask 077 && cat > "$profile" <<INI
[CorvaneInfo]
NodeName=corvane-demo
[GeneralInfo]
UPnP=0
PublicAccess=1
DesktopSearch=2
MappingDirMyStorage=$demo/RootDir/MyStorage
MappingDirPublicHtml=$demo/RootDir/public_html
MappingDirUpload=$demo/RootDir/Upload
[AppInfo]
RootPath=$demo/RootDir
INI
  )
  (umask 077 && head -c 12 /dev/urandom | base64 > "$owner_password_file")
  "$runner" --profile "$profile" --set-owner "$owner" < "$owner_password_file" > /dev/null
  echo "Made a demonstration profile: $profile"
fi
# The public site's start page (relay port 80 answers its folder address
# with it), also in demonstration folders made before it was written.
if [ ! -e "$demo/RootDir/public_html/index.html" ]; then
  cat > "$demo/RootDir/public_html/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Corvane demonstration site</title></head>
<body><h1>Corvane demonstration site</h1>
<p>This page is the agent's public folder (public_html), reached through relay port 80.</p>
<p><a href="hello.txt">hello.txt</a></p></body></html>
HTML
fi
# The agent's web pages are those installed beside the runner ("AuthPath"
# empty); earlier demonstration profiles named an empty folder instead.
sed -i "\\|^AuthPath=$demo/auth\$|d" "$profile"
# Desktop search over the shared folders (the agent indexes them at start),
# also in demonstration profiles made before it was on.
grep -q '^DesktopSearch=' "$profile" || sed -i '/^\[GeneralInfo\]$/a DesktopSearch=2' "$profile"
# The profile can hold passwords: owner-only, like every other profile (also
# one an earlier run wrote 0644).
chmod 600 "$profile"
if [ -s "$owner_password_file" ]; then
  echo "The owner's account: $owner, password: $(cat "$owner_password_file") (kept in $owner_password_file)."
fi

if [ ${#as_user[@]} -gt 0 ]; then
  chown -R "$user:$(id -gn "$user")" "$demo"
fi

# The demonstration relay account: a password of its own, kept owner-only.
password_file="$demo/relay-password"
if [ ! -s "$password_file" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 > "$password_file")
fi
broker_port=${CORVANE_BROKER_PORT:-7450}
relay80=${CORVANE_RELAY_PORT80:-18080}
relay8080=${CORVANE_RELAY_PORT8080:-18088}
(umask 077 && cat > "$demo/broker.ini" <<INI
[Broker]
Listen=127.0.0.1:$broker_port
[Account $account]
Password=$(cat "$password_file")
RelayAddress=127.0.0.1
Port80=$relay80
Port8080=$relay8080
INI
)
if [ ${#as_user[@]} -gt 0 ]; then
  chown "$user:$(id -gn "$user")" "$demo/broker.ini" "$password_file"
fi

if [ ! -x "$broker" ]; then
  echo "The relay broker is not built yet ($broker); run 'make release' first." >&2
  exit 1
fi
"${as_user[@]}" "$broker" --config "$demo/broker.ini" > "$demo/broker.log" 2>&1 &
broker_pid=$!
trap 'kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ready ' "$demo/broker.log" 2>/dev/null && break
  kill -0 "$broker_pid" 2>/dev/null || { cat "$demo/broker.log" >&2; exit 1; }
  sleep 0.1
done
echo "Relay broker on 127.0.0.1:$broker_port (log $demo/broker.log)."
echo "Through the relay, once signed in: http://127.0.0.1:$relay8080/corvane-demo/ (the owner's folders)"
echo "  and http://127.0.0.1:$relay80/corvane-demo/ (public_html only: its index.html and hello.txt)."
echo "Signing in from another device: http://127.0.0.1:$relay8080/corvane-demo/.auth/login.html"
# The file manager's way to the demonstration: a node list of its own whose
# one node is this agent, with the owner's account.
shell_node="$build/shell/ui/program/corvane-shell-node"
if [ -x "$shell_node" ] && [ -s "$owner_password_file" ]; then
  case "$bind" in 0.0.0.0 | :: | "") shell_host=127.0.0.1 ;; *) shell_host=$bind ;; esac
  "$shell_node" "$demo/shell/Corvane/Shell/CorvaneShellNodeConf.dat" Demonstration "http://$shell_host:$port" \
    corvane-demo "$owner" - < "$owner_password_file"
  echo "The file manager on the demonstration: CORVANE_CONFIG_DIR=$demo/shell $build/shell/ui/program/CorvaneShell"
fi
# The runner stops with this script: a stop request to the script is passed
# on, and the script waits until the runner has finished stopping. A wait
# that a signal interrupts ends with 128+signal although the runner goes on;
# the script ends with the runner's own status (0 after a stop request).
agent="$build/agent/app/program/Corvane"
# The desktop agent needs the display of the user it runs as: a user made
# for the demonstration has none, so it gets the headless runner.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CORVANE_HEADLESS:-}" ] && [ -x "$agent" ] &&
  [ "${user:-}" != corvane-demo ]; then
  echo "A display is present: starting the desktop agent Corvane (its window and tray icon; log in"
  echo "  $demo/RootDir/MyStorage/cvagent.log). Quit it from the tray menu or stop this script."
  "${as_user[@]}" "$agent" --profile "$profile" --bind "$bind" --port "$port" --broker "127.0.0.1:$broker_port" \
    --relay-account "$account" --relay-password-file "$password_file" &
else
  echo "No display (or CORVANE_HEADLESS set): starting the headless server runner (tools/runner)."
  # Its search index lives in the demonstration folder.
  "${as_user[@]}" env CORVANE_DATA_DIR="${CORVANE_DATA_DIR:-$demo/data}" "$runner" --profile "$profile" --bind "$bind" --port "$port" --broker "127.0.0.1:$broker_port" \
    --relay-account "$account" --relay-password-file "$password_file" "${@:2}" &
fi
runner_pid=$!
stopping=0
trap 'stopping=1; kill -TERM "$runner_pid" 2>/dev/null || true' INT TERM
status=0
wait "$runner_pid" || status=$?
while [ "$stopping" = 1 ] && [ "$status" -gt 128 ]; do
  stopping=2
  status=0
  wait "$runner_pid" || status=$?
done
exit "$status"
