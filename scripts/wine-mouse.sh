#!/usr/bin/env bash
# Runs one Windows program inside a Wine virtual desktop on the X display
# already set (DISPLAY), and lends it a mouse: the program writes
# page-request-N.txt into the current folder, one line "drag X1 Y1 X2 Y2" or
# "click X Y" in the screen coordinates of the Wine desktop, or "key NAME..."
# (X key names), and this script moves the X pointer or presses the keys with
# xdotool (a person's input, as the X server delivers it to Wine), then
# writes page-done-N.txt. Serves
# until the program exits; then waits for the wineserver.
#   wine-mouse.sh WINE WINESERVER PROGRAM ARGS...
set -uo pipefail
wine=$1 wineserver=$2
shift 2
desktop=nodrix
"$wine" explorer /desktop=$desktop,800x600 "$@" &
program=$!

# Where the Wine desktop's origin is on the X root (it is a window there).
origin() {
  local id
  id=$(xdotool search --name "^$desktop - Wine desktop\$" 2>/dev/null | head -n 1)
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "$X $Y"
}

n=1
while kill -0 "$program" 2>/dev/null; do
  request=page-request-$n.txt
  if [ ! -f "$request" ]; then
    sleep 0.02
    continue
  fi
  read -r verb a b c d < <(tr -d '\r' <"$request")
  read -r ox oy < <(origin) || { echo "wine-mouse: no Wine desktop window on the display" >&2; ox=0 oy=0; }
  case "$verb" in
    drag)
      # Press on the thumb, move in two steps, release on the target.
      xdotool mousemove $((ox + a)) $((oy + b)) sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove $((ox + (a + c) / 2)) $((oy + b)) sleep 0.1 mousemove $((ox + c)) $((oy + d)) sleep 0.1 mouseup 1 ;;
    click)
      xdotool mousemove $((ox + a)) $((oy + b)) sleep 0.1 click 1 ;;
    key)
      xdotool key --delay 100 $a $b $c $d ;;
    *) echo "wine-mouse: unknown request '$verb'" >&2 ;;
  esac
  : >page-done-$n.txt
  n=$((n + 1))
done
wait "$program"
status=$?
"$wineserver" -w
exit $status
