#!/usr/bin/env bash
# Inside with-display.sh: starts the window manager (and tray, notification
# daemon when asked), runs the command, and stops what it started.
set -uo pipefail
pids=()
openbox > /dev/null 2>&1 &
wm=$!
if [ "${CORVANE_DISPLAY_TRAY:-0}" = 1 ]; then
  trayer --edge bottom --align right --widthtype pixel --width 200 --height 24 > /dev/null 2>&1 & pids+=($!)
fi
if [ "${CORVANE_DISPLAY_NOTIFY:-0}" = 1 ]; then
  dunst > /dev/null 2>&1 & pids+=($!)
fi
# Wait until the window manager owns the screen (on a loaded machine its
# start can take many seconds; without it windows open unplaced and keys
# reach none of them).
# One that died on its way up (seen under load: the windows then opened
# undecorated and no key reached them) is started again.
starts=1
for _ in $(seq 1 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
  if ! kill -0 "$wm" 2> /dev/null && [ "$starts" -lt 5 ]; then
    openbox > /dev/null 2>&1 &
    wm=$!
    starts=$((starts + 1))
  fi
  sleep 0.1
done
pids+=("$wm")
"$@"
rc=$?
for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
wait 2> /dev/null
exit $rc
