#!/usr/bin/env bash
# Builds and runs the libFuzzer targets: one per fuzz/<name>.cpp, built as
# fuzz_<name> in build/fuzz.
#
#   bash scripts/fuzz.sh short [name...]      each target for FUZZ_SECONDS (default 5) seconds;
#                                             what the test command runs
#   bash scripts/fuzz.sh long [N] [name...]   each target, one after the other, until N
#                                             executions (default 1000000); prints a table of
#                                             executions, time and executions per second
#
# Every run starts from a fresh temporary corpus, seeded from fuzz/corpus/<name>/ when
# that folder exists, so the tree is never written to; each target gets a registry file
# of its own. A crash, leak, timeout, out-of-memory or sanitizer report fails the script
# and names the target; the input that caused it and the target's log are kept under
# build/fuzz-findings/. A target whose source is in fuzz/ but which does not build fails
# the script as well: none is ever skipped. FUZZ_JOBS sets how many targets run at once
# (short: up to 4, long: 1, so that its figures are not shared out between targets).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: $0 short [name...] | long [executions] [name...]" >&2
  exit 2
}

mode=${1:-}
shift || true
runs=1000000
case "$mode" in
  short) ;;
  long)
    if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then
      runs=$1
      shift
    fi
    ((runs > 0)) || usage
    ;;
  *) usage ;;
esac
seconds=${FUZZ_SECONDS:-5}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: FUZZ_SECONDS must be a positive number of seconds" >&2; exit 2; }

# The targets are the sources, not whatever binaries happen to exist.
all=()
for src in fuzz/*.cpp; do
  [ -e "$src" ] && all+=("$(basename "$src" .cpp)")
done
if (($#)); then
  names=()
  for n in "$@"; do
    [ -e "fuzz/$n.cpp" ] || { echo "fuzz: no target '$n' (no fuzz/$n.cpp)" >&2; exit 2; }
    names+=("$n")
  done
else
  names=("${all[@]}")
fi
if ((${#names[@]} == 0)); then
  echo "fuzz: no targets in fuzz/"
  exit 0
fi

bash scripts/setup.sh || { echo "fuzz: FAILED: scripts/setup.sh could not install the tools" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nodrix-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
findings="$root/build/fuzz-findings/$(date +%Y%m%d-%H%M%S)-$$"

# --- build: all at once, and target by target when that fails, so that every
# broken target is named and the others still run.
echo "== fuzz: building ${#names[@]} target(s) in build/fuzz"
unbuilt=()
if ! bash scripts/build.sh fuzz "${names[@]/#/fuzz_}" >"$work/build.log" 2>&1; then
  for n in "${names[@]}"; do
    if ! bash scripts/build.sh fuzz "fuzz_$n" >"$work/build-$n.log" 2>&1; then
      unbuilt+=("$n")
      mkdir -p "$findings/$n"
      cp "$work/build-$n.log" "$findings/$n/build.log"
      echo "fuzz: FAILED to build fuzz_$n; the last lines of its build:" >&2
      grep -E "error|Error|FAILED" "$work/build-$n.log" | head -n 20 | sed 's/^/    /' >&2
      echo "    (whole log: $findings/$n/build.log)" >&2
    fi
  done
  if ((${#unbuilt[@]} == 0)); then
    # Each built alone but not together: show why rather than guess.
    echo "fuzz: FAILED: the build of all targets together failed:" >&2
    tail -n 30 "$work/build.log" | sed 's/^/    /' >&2
    exit 1
  fi
fi

# --- run
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# run_target name: runs one target; writes its figures to $work/<name>.result as
# "status executions seconds exec/s".
run_target() {
  local n=$1 bin="$root/build/fuzz/fuzz/fuzz_$1" dir="$work/run-$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "fuzz/corpus/$n" ]; then cp -R "fuzz/corpus/$n/." "$dir/corpus/"; fi
  local args=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  local limit
  if [ "$mode" = short ]; then
    args+=(-max_total_time="$seconds")
    limit=$((seconds * 4 + 60))
  else
    args+=(-runs="$runs")
    limit=$((24 * 3600))
  fi
  local start end status=ok rc
  start=$(date +%s.%N)
  if [ ! -x "$bin" ]; then
    echo "missing 0 0 0" >"$work/$n.result"
    return
  fi
  NODRIX_REGISTRY="$dir/registry.reg" timeout -k 10 "$limit" "$bin" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1
  rc=$?
  end=$(date +%s.%N)
  if ((rc != 0)); then
    status=failed
  elif grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|^SUMMARY: " "$dir/log"; then
    status=failed # a report that did not end the process is still a finding
  fi
  ((rc == 124 || rc == 137)) && status=hung
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  execs=${execs:-0}
  rate=$(awk -v e="$execs" -v s="$start" -v t="$end" 'BEGIN { d = t - s; printf "%.0f", (d > 0 ? e / d : 0) }')
  echo "$status $execs $(awk -v s="$start" -v t="$end" 'BEGIN { printf "%.1f", t - s }') $rate" >"$work/$n.result"
}

jobs=${FUZZ_JOBS:-}
if [ -z "$jobs" ]; then
  if [ "$mode" = short ]; then
    jobs=$(nproc 2>/dev/null || echo 1)
    ((jobs > 4)) && jobs=4
  else
    jobs=1
  fi
fi
((jobs >= 1)) || jobs=1

runnable=()
for n in "${names[@]}"; do
  [[ " ${unbuilt[*]} " == *" $n "* ]] || runnable+=("$n")
done
if [ "$mode" = short ]; then
  echo "== fuzz: ${#runnable[@]} target(s), ${seconds} s each, $jobs at a time"
else
  echo "== fuzz: ${#runnable[@]} target(s), $runs executions each"
fi
running=0
for n in "${runnable[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_target "$n" &
  running=$((running + 1))
done
wait

# --- report
failed=("${unbuilt[@]}")
printf '%-24s %-8s %14s %10s %12s\n' target result executions seconds "exec/s"
for n in "${names[@]}"; do
  if [[ " ${unbuilt[*]} " == *" $n "* ]]; then
    printf '%-24s %-8s %14s %10s %12s\n' "fuzz_$n" unbuilt - - -
    continue
  fi
  read -r status execs secs rate <"$work/$n.result"
  printf '%-24s %-8s %14s %10s %12s\n' "fuzz_$n" "$status" "$execs" "$secs" "$rate"
  [ "$status" = ok ] && continue
  failed+=("$n")
  dir="$work/run-$n"
  mkdir -p "$findings/$n"
  [ -f "$dir/log" ] && cp "$dir/log" "$findings/$n/log"
  cp -R "$dir/artifacts/." "$findings/$n/" 2>/dev/null
done

if ((${#failed[@]})); then
  for n in "${failed[@]}"; do
    [[ " ${unbuilt[*]} " == *" $n "* ]] && continue
    echo >&2
    echo "fuzz: FAILED: fuzz_$n ($(cut -d' ' -f1 "$work/$n.result"))" >&2
    if [ -f "$findings/$n/log" ]; then
      grep -E "ERROR|SUMMARY|runtime error|fuzz_$n:|ALARM|out-of-memory|deadly signal" "$findings/$n/log" | head -n 20 | sed 's/^/    /' >&2
    else
      echo "    the binary build/fuzz/fuzz/fuzz_$n is missing after the build" >&2
    fi
    for f in "$findings/$n"/crash-* "$findings/$n"/leak-* "$findings/$n"/timeout-* "$findings/$n"/oom-* "$findings/$n"/slow-unit-*; do
      [ -e "$f" ] && echo "    input kept: $f (replay: build/fuzz/fuzz/fuzz_$n $f)" >&2
    done
    echo "    log: $findings/$n/log" >&2
  done
  echo >&2
  echo "fuzz: FAILED: ${failed[*]/#/fuzz_}" >&2
  exit 1
fi
echo "fuzz: all ${#names[@]} target(s) passed"
