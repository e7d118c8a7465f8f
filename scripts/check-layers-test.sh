#!/usr/bin/env bash
# The layer check's own test: on a copy of the tree's sources it passes, and
# each planted include against scripts/layers.txt (a back-arrow, one between
# peers, one by a relative path, a file in no folder) makes it fail and name
# the planted file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only what the check reads: the layer file and the sources.
(cd "$root" && find . -mindepth 1 \( -name '.*' -o -name 'build' -o -name 'build-*' \) -prune -o -type f \
   \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -path ./scripts/layers.txt \) \
   -print0 | tar --null -T - -cf -) | tar -C "$work" -xf -

failures=0
check=(bash "$root/scripts/check-layers.sh" "$work")

if ! out=$("${check[@]}" 2>&1); then
  echo "FAIL: the unchanged sources do not pass: $out"
  failures=$((failures + 1))
fi

# file to plant | line to plant | what the check must say
cases=(
  'synth/Planted.cpp|#include "engine/GateProcessor.h"|synth does not build on engine'
  'platform/com/Planted.cpp|#include "platform/runtime/RuntimeClasses.h"|platform/com does not build on platform/runtime'
  'names/Planted.h|#include "params/ParamTable.h"|names does not build on params'
  'host/services/Planted.cpp|  #  include "synth/SynthBase.h"|host/services does not build on synth'
  'engine/Planted.cpp|#include "../editor/GatePropPage.h"|engine does not build on editor'
  'platform/softsynth/Planted.h|#include <platform/dshow/BaseFilter.h>|platform/softsynth does not build on platform/dshow'
  'newfolder/Planted.cpp|#include "platform/win32/Types.h"|in no folder'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  mkdir -p "$work/$(dirname "$file")"
  printf '// planted\n%s\n' "$line" >"$work/$file"
  if out=$("${check[@]}" 2>&1); then
    echo "FAIL: $file ($line) passed the check"
    failures=$((failures + 1))
  elif ! grep -qF "$file" <<<"$out" || ! grep -qF "$expected" <<<"$out"; then
    echo "FAIL: $file ($line): expected '$expected', got: $out"
    failures=$((failures + 1))
  fi
  rm -f "$work/$file"
done

# A layer line that builds on a folder with no line of its own is refused
# as a usage error, not taken for a clean tree.
cp "$work/scripts/layers.txt" "$work/layers.kept"
echo 'extra: platform/nowhere' >>"$work/scripts/layers.txt"
set +e
out=$("${check[@]}" 2>&1)
status=$?
set -e
if [ "$status" -ne 2 ] || ! grep -qF platform/nowhere <<<"$out"; then
  echo "FAIL: a layer file naming an unknown folder gave status $status: $out"
  failures=$((failures + 1))
fi
mv "$work/layers.kept" "$work/scripts/layers.txt"

if ((failures)); then
  echo "check-layers-test: $failures case(s) failed"
  exit 1
fi
echo "check-layers-test: the check passes the tree and fails on ${#cases[@]} planted includes"
