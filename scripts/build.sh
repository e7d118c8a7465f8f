#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release (default), asan (AddressSanitizer + UBSan), tsan (ThreadSanitizer), fuzz (clang libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DNODRIX_SANITIZER=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNODRIX_SANITIZER=thread) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNODRIX_SANITIZER=fuzz -DNODRIX_BUILD_TESTS=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz] [targets...]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DNODRIX_WERROR=ON "${args[@]}" >/dev/null
if (($#)); then
  cmake --build "build/$flavour" --target "$@"
else
  cmake --build "build/$flavour"
fi
