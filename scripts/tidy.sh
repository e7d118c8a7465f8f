#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of the
# release build. About ten CPU-minutes, so it is a command of its own and
# not a stage of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
[ -f build/release/compile_commands.json ] || bash scripts/build.sh release
log=build/release/tidy.log
git ls-files '*.cpp' | grep -v '^fuzz/' |
  xargs -P "$(nproc)" -n 4 clang-tidy -p build/release --quiet >"$log" 2>/dev/null || true
if grep -E 'warning:|error:' "$log"; then
  echo "tidy: findings above (all of it in $log)" >&2
  exit 1
fi
echo "tidy: clean"
