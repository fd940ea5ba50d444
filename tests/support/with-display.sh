#!/usr/bin/env bash
# Runs a command on a display of its own: a fresh Xvfb (xvfb-run -a), a
# session bus, and openbox as the window manager (focus and real clicks need
# one). Each call gets a private HOME and XDG_RUNTIME_DIR, so programs under
# test never see the user's settings or each other's control sockets.
#   with-display.sh [--tray] [--notify] COMMAND [ARG...]
# --tray starts trayer (a system tray), --notify starts dunst (notifications).
set -euo pipefail
tray=0 notify=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) tray=1; shift ;;
    --notify) notify=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--tray] [--notify] COMMAND [ARG...]" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/corvane-display.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 0700 "$scratch/run"

export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_DATA_HOME="$scratch/home/.local/share"
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
# System libraries keep one-time allocations until exit; the project's own
# code stays under leak checking.
export LSAN_OPTIONS="suppressions=$here/lsan-ui.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The browser library is loaded with the first page, and with it the GL
# libraries: their allocations are traced to the suppressed libraries only
# through full stacks (they keep no frame pointers, and the software renderer
# runs code it generated itself).
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export CORVANE_DISPLAY_TRAY=$tray CORVANE_DISPLAY_NOTIFY=$notify

exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- "$here/display-session.sh" "$@"
