#!/usr/bin/env bash
# Makes the installable packages into build/package/:
#   linux    nodrix_VERSION_amd64.deb, from the release build (CPack, with its
#            dependencies read from the binaries by dpkg-shlibdeps)
#   windows  nodrix-setup-VERSION.exe, the installer (NSIS) of the Windows
#            builds: both DLLs and nodrix.exe, stripped (dist/nodrix.nsi)
# `bash scripts/package.sh` makes both; name one (linux, windows) to make
# only that.
set -euo pipefail
cd "$(dirname "$0")/.."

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

package_windows() {
  bash scripts/build.sh windows >/dev/null
  # The version is the project's, as CMake read it.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-x86_64/CMakeCache.txt)
  [ -n "$version" ] || { echo "package: no project version in build/windows-x86_64" >&2; exit 1; }
  # Debug information stays in the build trees; the installer carries
  # stripped files.
  stage=build/windows-installer
  rm -rf "$stage"
  mkdir -p "$stage/x86_64" "$stage/i686" build/package
  x86_64-w64-mingw32-strip -o "$stage/x86_64/PqDxi2Nodrix.dll" build/windows-x86_64/module/PqDxi2Nodrix.dll
  x86_64-w64-mingw32-strip -o "$stage/x86_64/nodrix.exe" build/windows-x86_64/host/nodrix.exe
  i686-w64-mingw32-strip -o "$stage/i686/PqDxi2Nodrix.dll" build/windows-i686/module/PqDxi2Nodrix.dll
  # Windows readers expect CR LF.
  sed 's/$/\r/' dist/copyright >"$stage/copyright.txt"
  rm -f build/package/nodrix-setup-*.exe
  out=build/package/nodrix-setup-$version.exe
  makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/$out" dist/nodrix.nsi >/dev/null
  echo "package: $out"
}

targets=("$@")
((${#targets[@]})) || targets=(linux windows)
for t in "${targets[@]}"; do
  case "$t" in
    linux) bash scripts/setup.sh; package_linux ;;
    windows) bash scripts/setup.sh windows; package_windows ;;
    *) echo "usage: $0 [linux] [windows]" >&2; exit 2 ;;
  esac
done
