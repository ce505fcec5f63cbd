#!/usr/bin/env bash
# with-openbox.sh COMMAND [ARG...]: runs COMMAND with the Openbox window
# manager on the X server of $DISPLAY (with-xvfb.sh gives one) and ends the
# window manager after it. For tests of what a window manager decides:
# which window is in front, which one has the focus.
set -u
if ! command -v openbox >/dev/null 2>&1; then
  echo "with-openbox.sh: openbox is not installed; running without a window manager" >&2
  exec "$@"
fi
dir="$(mktemp -d)"
# A configuration of its own: no user's settings, no session.
openbox --sm-disable >"$dir/log" 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The window manager sets the desktops of the root window once it manages
# windows; a loaded machine may take a while.
for _ in $(seq 1 1200); do
  desktops="$(xdotool get_num_desktops 2>/dev/null)"
  if [ "${desktops:-0}" -gt 0 ]; then
    break
  fi
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "with-openbox.sh: openbox did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
