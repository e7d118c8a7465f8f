#!/usr/bin/env bash
# Smoke run of the bundle in a real host: jackd on its dummy driver (no
# sound card), then jalv running the gate for a few seconds. Fails on a
# jalv error or any message from the plug-in (an error, a dropped event, an
# xrun report); skipped (exit 77) when jackd or jalv cannot run here.
# Usage: jalv_smoke.sh FOLDER_HOLDING_nodrix.lv2
set -u
bundles=$(cd "${1:?usage: jalv_smoke.sh FOLDER_HOLDING_nodrix.lv2}" && pwd) || exit 1
skip() { echo "skipped: $*"; exit 77; }
command -v jackd >/dev/null || skip "jackd is not installed (Debian jackd2)"
command -v jalv >/dev/null || skip "jalv is not installed (Debian jalv)"

work=$(mktemp -d)
server="nodrix-smoke-$$"
jackd_pid=""
cleanup() {
  if [ -n "$jackd_pid" ]; then
    kill "$jackd_pid" 2>/dev/null
    wait "$jackd_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 LV2_PATH="$bundles"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!

# jalv runs until its standard input ends. It is tried again while the
# server is still coming up.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 "$jackd_pid" 2>/dev/null || skip "jackd could not start: $(tail -n 3 "$work/jackd.log" | tr '\n' ' ')"
  sleep 0.5
  (sleep 4) | timeout 30 jalv -n nodrix-smoke -c passive=5 -c active=6 urn:nodrix:lv2:gate >"$work/jalv.log" 2>&1
  code=$?
  grep -qi "jack server\|connect to jack\|failed to connect" "$work/jalv.log" && [ "$attempt" -lt 10 ] && continue
  break
done
cat "$work/jalv.log"
if grep -qi "jack server\|connect to jack\|failed to connect" "$work/jalv.log"; then
  skip "jalv could not reach the jack server"
fi
[ "$code" -eq 0 ] || { echo "FAILED: jalv exited with $code"; exit 1; }
grep -q "^Plugin: *urn:nodrix:lv2:gate" "$work/jalv.log" || { echo "FAILED: jalv did not run the gate"; exit 1; }
# The plug-in's own messages start with "nodrix: ".
if grep -i "error\|xrun\|nodrix: " "$work/jalv.log"; then
  echo "FAILED: jalv or the plug-in reported a problem"
  exit 1
fi
echo "jalv ran the gate for 4 seconds on jackd's dummy driver without a report"
