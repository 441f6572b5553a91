#!/usr/bin/env bash
# Runs a command with a private, headless X server (the plug-in editors are
# X11 windows), and stops the server afterwards.
set -euo pipefail

xvfb_pid=""
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the descriptor we give it.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!

display=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 display <&"$display_fd" && [ -n "$display" ]; then break; fi
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with_xvfb: Xvfb did not start" >&2; exit 1; }
done
[ -n "$display" ] || { echo "with_xvfb: Xvfb gave no display" >&2; exit 1; }

DISPLAY=":$display" "$@"
