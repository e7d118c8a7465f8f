# Sourced by the Windows test stages: finds Wine, makes a fresh prefix of the
# stage's own and runs programs in it headless. Needs `fail` from the caller.
#   wine_env DIR      sets wine, wineserver, work=DIR and a fresh WINEPREFIX
#                     in DIR/prefix (DIR is emptied first)
#   run_wine LOG PROGRAM ARGS...
#                     one Wine program under Xvfb; its lines go to LOG (CR
#                     stripped) and its check lines to the screen; judged by
#                     what it prints, not by its exit status
#   run_wine_mouse LOG PROGRAM ARGS...
#                     the same inside a Wine virtual desktop, with a mouse
#                     the program can ask for (wine-mouse.sh)
#   expect_all_ok LOG the program's last line counts its checks, none failed

wine_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_env() {
  wine=$(dpkg -L wine64 | grep -m1 '/wine64$') || fail "the wine64 loader is not installed"
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot -u >"$work/wineboot.log" 2>&1 || true
  "$wineserver" -w
}

run_wine() {
  local log=$1
  shift
  timeout -k 10 240 xvfb-run -a -s "-screen 0 1024x768x24" \
    sh -c '"$0" "$@"; status=$?; "'"$wineserver"'" -w; exit $status' "$wine" "$@" 2>&1 | tr -d '\r' >"$log" || true
  grep -E '^(ok|FAIL|wine_tests):' "$log" || true
}

expect_all_ok() {
  grep -q '^FAIL' "$1" && fail "a check failed under Wine (log: $1)"
  grep -qE '^wine_tests: [1-9][0-9]* checks, 0 failed$' "$1" || fail "the Wine run did not finish (log: $1)"
}

# Run in the folder where the program's request files go.
run_wine_mouse() {
  local log=$1
  shift
  timeout -k 10 180 xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$wine_scripts/wine-mouse.sh" "$wine" "$wineserver" "$@" 2>&1 | tr -d '\r' >"$log" || true
  grep -E '^(ok|FAIL|wine_tests):' "$log" || true
}
