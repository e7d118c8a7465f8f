#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of the
# release build. About ten CPU-minutes, so it is a command of its own and
# not a stage of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
[ -f build/release/compile_commands.json ] || bash scripts/build.sh release
git ls-files '*.cpp' | grep -v '^fuzz/' |
  xargs -P "$(nproc)" -n 4 clang-tidy -p build/release --quiet 2>/dev/null |
  tee build/release/tidy.log | grep -E 'warning:|error:' && { echo "tidy: findings above" >&2; exit 1; }
echo "tidy: clean"
