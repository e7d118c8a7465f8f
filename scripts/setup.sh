#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Quiet and
# quick when everything is already there.
#   setup.sh            the Linux build and tests
#   setup.sh windows    also the mingw-w64 cross compilers, Wine, Xvfb, NSIS and xdotool
set -euo pipefail
packages=(cmake ninja-build g++ clang lld libclang-rt-14-dev clang-format clang-tidy libgtest-dev libgmock-dev
          libbenchmark-dev libsndfile1-dev librsvg2-bin pkg-config openttd-openmsx alsa-utils sox
          lv2-dev liblilv-dev lilv-utils jalv jackd2 sordi x42-plugins)
# Packaging and its checks: dpkg-shlibdeps, lintian, man, the completion helpers.
packages+=(dpkg-dev lintian man-db bash-completion)
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 xvfb xauth nsis xdotool)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Another installation running on the machine holds the package lock for
  # a while; wait for it rather than fail.
  lock=(-o DPkg::Lock::Timeout=600)
  $sudo_cmd apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
