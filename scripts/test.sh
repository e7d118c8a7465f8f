#!/usr/bin/env bash
# The test command: installs what is needed, checks the include layers and
# the house style, then builds and runs the whole suite normally, checks the
# Debian package (scripts/test-package.sh), runs the suite again under
# AddressSanitizer + UBSan, the LV2 bundle's tests in both builds, the
# concurrency tests under ThreadSanitizer, the Windows DLL under Wine
# (scripts/test-windows.sh) and its installer (scripts/test-installer.sh),
# and a short run of every fuzz target. Any failure or sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== include layers"
bash scripts/check-layers.sh

echo "== house style"
bash scripts/check-format.sh

echo "== release build and tests"
bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$jobs" -LE lv2

echo "== Debian package (from the release build)"
bash scripts/test-package.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
bash scripts/build.sh asan
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE lv2

echo "== LV2 bundle: lilv host against nodrix render, state, metadata, allocations, jalv (release; lilv part under ASan too)"
ctest --test-dir build/release --output-on-failure -j "$jobs" -L lv2
ctest --test-dir build/asan --output-on-failure -j "$jobs" -L lv2

echo "== ThreadSanitizer (concurrency tests)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
bash scripts/build.sh tsan concurrency_tests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency --no-tests=ignore

echo "== Windows: the DLL for x86-64 and i686, proven under Wine; the installer, installed and removed again"
bash scripts/test-windows.sh
bash scripts/test-installer.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets (short runs)"
  bash scripts/fuzz.sh short
fi
echo "all test stages passed"
