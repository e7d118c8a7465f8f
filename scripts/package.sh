#!/usr/bin/env bash
# Makes the installable packages into build/package/:
#   linux    nodrix_VERSION_amd64.deb, from the release build (CPack, with its
#            dependencies read from the binaries by dpkg-shlibdeps)
# `bash scripts/package.sh` makes every package this machine can make; name
# one (linux) to make only that.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

package_linux() {
  bash scripts/build.sh release
  rm -f build/release/package/nodrix_*.deb
  (cd build/release && cpack -G DEB >/dev/null)
  mkdir -p build/package
  rm -f build/package/nodrix_*.deb
  for deb in build/release/package/nodrix_*.deb; do
    mv -f "$deb" build/package/
    echo "package: build/package/${deb##*/}"
  done
}

targets=("$@")
((${#targets[@]})) || targets=(linux)
for t in "${targets[@]}"; do
  case "$t" in
    linux) package_linux ;;
    *) echo "usage: $0 [linux]" >&2; exit 2 ;;
  esac
done
