#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release (default), asan (AddressSanitizer + UBSan), tsan (ThreadSanitizer), fuzz (clang libFuzzer),
#   windows: cross-builds with mingw-w64 for x86-64 into build/windows-x86_64 and for
#   i686 into build/windows-i686 (PqDxi2Nodrix.dll, nodrix.exe, the Windows test programs).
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
  windows)
    for arch in x86_64 i686; do
      cmake -S . -B "build/windows-$arch" -G Ninja -DNODRIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DNODRIX_WINDOWS_ARCH=$arch >/dev/null
      cmake --build "build/windows-$arch" ${1:+--target "$@"}
    done
    exit 0 ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz|windows] [targets...]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DNODRIX_WERROR=ON "${args[@]}" >/dev/null
if (($#)); then
  cmake --build "build/$flavour" --target "$@"
else
  cmake --build "build/$flavour"
fi
