#!/usr/bin/env bash
# with-xvfb.sh WxHxD COMMAND [ARG...]: runs COMMAND on a virtual X server of
# its own and ends the server after it.
#
# xvfb-run -a picks its display by looking for a free lock file and then
# starts the server: two test programs started at the same moment pick the
# same number, and one of them ends up on the other's server without its
# authorisation. Here the server takes the first free display itself
# (-displayfd) and reports it once it accepts connections.
set -u
screen="$1"
shift
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# The server writes its number when it is ready; a loaded machine may take
# a while to start it.
for _ in $(seq 1 1200); do
  if [ -s "$dir/display" ] && grep -q '^[0-9]\+$' "$dir/display"; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null; then
  echo "with-xvfb.sh: Xvfb named no display within 120 s" >&2
  exit 1
fi
export DISPLAY=":$(cat "$dir/display")"
unset XAUTHORITY
"$@"
