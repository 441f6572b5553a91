#!/usr/bin/env bash
# Runs a command with a private, headless X server (the plug-in editors are
# X11 windows), and stops the server afterwards.
set -euo pipefail

xvfb_pid=""
display_file="$(mktemp)"
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$display_file"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it, with a newline, to the
# descriptor we give it. A file rather than a pipe: a read that times out
# halfway through a pipe loses what it had read.
exec {display_fd}>"$display_file"
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-

display=""
for _ in $(seq 1 300); do
  # read fails until the whole line, newline included, is there.
  if read -r display <"$display_file"; then break; fi
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with_xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ "$display" =~ ^[0-9]+$ ]] || { echo "with_xvfb: Xvfb gave no display" >&2; exit 1; }

DISPLAY=":$display" "$@"
