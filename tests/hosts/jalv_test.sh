#!/usr/bin/env bash
# The built LV2 plug-in in a host that is not JUCE: Debian's console jalv on a
# private, headless JACK server. Checks the JACK ports jalv made from the
# plug-in's ports, then plays notes into it and listens (jack_midi_probe).
# Then a second jalv loads a state holding a loop (a snare on every beat) and
# the JACK transport is driven by a timebase master at a tempo other than the
# loop's: start, relocate, stop, start again (jack_transport_probe). jalv tells
# the plug-in about the transport only when it changes.
#
#   jalv_test.sh <path/to/velmora Rombel.lv2> <jack_midi_probe> <work dir> <jack_transport_probe> <rombel_daw_tool>
set -euo pipefail

bundle=$1 probe=$2 work=$3 transport_probe=$4 state_tool=$5
uri="urn:velmora:rombel"
client="rombel_jalv"

rm -rf "$work" && mkdir -p "$work"
pids=()
# Ends a process by its id: SIGTERM, then up to `patience` seconds; a client
# that does not end is killed, the JACK server never (a killed server leaves
# its entry in JACK's shared registry, and eight such entries stop every JACK
# server on the machine from starting).
end_process() { # pid, patience in seconds, may kill (1/0)
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  if [ "$3" = 1 ]; then kill -KILL "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}
cleanup() {
  # Newest first: jalv before the server it runs on, which is the first.
  for ((i = ${#pids[@]} - 1; i >= 1; i--)); do
    end_process "${pids[$i]}" 10 1
  done
  [ ${#pids[@]} -gt 0 ] && end_process "${pids[0]}" 60 0
}
trap cleanup EXIT

fail() { echo "jalv_test: $*" >&2; for f in "$work"/*.log; do echo "== $f" >&2; cat "$f" >&2; done; exit 1; }

# A server of our own, whatever else runs on this machine.
export JACK_DEFAULT_SERVER="rombel-hosts-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 20 > /dev/null || fail "JACK did not start"

# Only the built bundle and the system's LV2 specifications, so that an
# installed copy in ~/.lv2 cannot answer for it.
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"
jalv -i -x -n "$client" "$uri" > "$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)

# jalv names its JACK ports after the plug-in's port symbols.
ports=""
for _ in $(seq 1 200); do
  kill -0 "$jalv_pid" 2>/dev/null || fail "jalv exited"
  ports=$(jack_lsp -t "$client:" 2>/dev/null || true)
  if grep -q "^$client:audio_out_22$" <<< "$ports"; then break; fi
  sleep 0.1
done
echo "$ports"

expect_port() { # name, type
  awk -v p="$client:$1" -v t="$2" '$0 == p { getline; if (index($0, t)) found = 1 } END { exit !found }' <<< "$ports" \
    || fail "no $2 port $client:$1"
}
expect_port in "midi"
expect_port audio_out_1 "audio"
expect_port audio_out_2 "audio"
# The mix on the first two, then a stereo pair per drum.
[ "$(grep -c "^$client:audio_out" <<< "$ports")" = 22 ] || fail "expected the mix and ten drum outputs, 22 in all"
if grep -q "^$client:audio_in" <<< "$ports"; then fail "an instrument has no audio inputs"; fi

timeout 60 "$probe" "$client" in audio_out_1 audio_out_2 || fail "the notes were not played as expected"

kill -0 "$jalv_pid" 2>/dev/null || fail "jalv exited while playing"

# The loop as a saved state, the way an LV2 host keeps one in a folder.
loop="100/2/$(for t in 0 96 192 288 384 480 576 672; do printf '%s:1:100,' $t; done)"
state=$("$state_tool" state "${loop%,}" | sed -n 's/^lv2 //p')
[ -n "$state" ] || fail "no plug-in state for the loop"
mkdir -p "$work/loop_state"
prefixes='@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .'
printf '%s\n\n<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <state.ttl> .\n' \
  "$prefixes" "$uri" > "$work/loop_state/manifest.ttl"
printf '%s\n\n<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tstate:state [\n\t\t<%s:StateString> "%s"\n\t] .\n' \
  "$prefixes" "$uri" "$uri" "$state" > "$work/loop_state/state.ttl"

loop_client="rombel_jalv_loop"
jalv -i -x -n "$loop_client" -l "$work/loop_state" > "$work/jalv_loop.log" 2>&1 &
loop_pid=$!
pids+=($loop_pid)
for _ in $(seq 1 200); do
  kill -0 "$loop_pid" 2>/dev/null || fail "jalv with the loop exited"
  if jack_lsp "$loop_client:audio_out_1" 2>/dev/null | grep -q audio_out_1; then break; fi
  sleep 0.1
done

timeout 90 "$transport_probe" "$loop_client" audio_out_1 150 || fail "the loop did not follow the JACK transport"
kill -0 "$loop_pid" 2>/dev/null || fail "jalv with the loop exited while playing"
echo "jalv_test: passed"
