#!/usr/bin/env bash
# The Windows installer under Wine, the way a user meets it, in a fresh
# prefix: a silent install puts the files in place and registers the
# plug-in (the CLSID, soft-synth and filter keys in the 64-bit view, the
# installed-programs entry); nodrix.exe from Program Files lists it and
# renders a real song through the registry, the same bytes as the Linux
# nodrix; installing again, and installing over an older version, keeps it
# working with one entry; the silent uninstall leaves the registry and the
# drive as they were before; a failing registration fails the install and
# takes back what it put.
# The 32-bit plug-in is put in place and compared, not registered: this Wine
# runs no 32-bit programs, and the installer registers it only where the
# 32-bit regsvr32 exists (a real 64-bit Windows).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s.%N)
stamp() { printf '%6.1f s  %s\n' "$(awk -v s="$start" -v t="$(date +%s.%N)" 'BEGIN { print t - s }')" "$*"; }
fail() { echo "test-installer: FAILED: $*" >&2; exit 1; }

log=$(mktemp)
bash scripts/package.sh windows >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; fail "bash scripts/package.sh windows failed"; }
rm -f "$log"
bash scripts/build.sh release wine_reference nodrix >/dev/null
installers=(build/package/nodrix-setup-*.exe)
installer=$root/${installers[0]}
[ -f "$installer" ] || fail "no installer in build/package/"
version=${installer##*/nodrix-setup-}
version=${version%.exe}
stage=$root/build/windows-installer
stamp "built nodrix-setup-$version.exe"

source scripts/wine-env.sh
wine_env "$root/build/windows-x86_64/wine-installer"
# The "older version": the same installer script with a lower number.
older=0.9.0
makensis -V2 -DVERSION=$older -DSTAGE="$stage" -DOUTFILE="$work/nodrix-setup-$older.exe" dist/nodrix.nsi >/dev/null
drive=$WINEPREFIX/drive_c
dir64=$drive/Program\ Files/Nodrix
dir32=$drive/Program\ Files\ \(x86\)/Nodrix
dll_win='C:\Program Files\Nodrix\PqDxi2Nodrix.dll'
nodrix_win='C:\Program Files\Nodrix\nodrix.exe'
filter='{A5012EAD-6C27-460B-96A0-F1D193E812A5}'
page='{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
work_win=$("$wine" winepath -w "$work" 2>/dev/null | tr -d '\r')
stamp "fresh prefix made"

# Every Wine program here is bounded in time; a hang fails the run.
win() { timeout -k 10 120 "$wine" "$@" 2>&1 | tr -d '\r'; }
query() { win reg query "$@" /reg:64; }

# The prefix's state: the whole registry as one line per key and per value
# (key, tab, value), sorted, and every file and folder of drive C outside
# the system folder. Ignored, because Wine's display driver rewrites them
# whenever a program starts: the display adapter's key under
# Control\Video (a new identifier each time) and its "DriverDateData" (the
# time it was written). Ignored as well: the empty ~nsu*.tmp folder the
# uninstaller's running copy leaves in the user's temp folder (NSIS copies
# the uninstaller there so that it can delete the original).
snapshot() {
  local name=$1
  win regedit /E "$work_win\\$name.export" >/dev/null
  [ -s "$work/$name.export" ] || fail "regedit exported nothing"
  iconv -f UTF-16LE -t UTF-8 "$work/$name.export" | tr -d '\r' | awk '
    /^\[/ { key = $0; print key; next }
    /^$/ || /^Windows Registry Editor/ { next }
    { line = line $0 }
    /\\$/ { sub(/\\$/, "", line); next }
    { gsub(/^ +/, "", line); print key "\t" line; line = "" }' |
    grep -v -e '^\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video\\' -e '	"DriverDateData"=' |
    LC_ALL=C sort >"$work/$name.reg"
  (cd "$drive" && find . -path ./windows -prune -o -print | grep -v '^\./users/[^/]*/Temp/~nsu[^/]*\.tmp$' |
    LC_ALL=C sort) >"$work/$name.files"
  for d in $(cd "$drive" && find users -path 'users/*/Temp/~nsu*.tmp' -type d); do
    [ -z "$(ls -A "$drive/$d")" ] || fail "$d is not empty: $(ls -A "$drive/$d")"
  done
}

# The same state as before: the diff, if any, is the failure.
expect_state() {
  snapshot "$2"
  diff -u "$work/$1.reg" "$work/$2.reg" >"$work/$2.reg.diff" || fail "the registry differs from $1: $(cat "$work/$2.reg.diff")"
  diff -u "$work/$1.files" "$work/$2.files" >"$work/$2.files.diff" ||
    fail "drive C differs from $1: $(cat "$work/$2.files.diff")"
}

# A silent install, which returns when it is done: its exit status is the
# installer's.
install() {
  local exe=$1 log=$work/$2.log status=0
  timeout -k 10 120 "$wine" "$exe" /S >"$log" 2>&1 || status=$?
  return $status
}

# The silent uninstall, as the installed-programs entry gives it. The
# uninstaller copies itself to the temp folder, starts the copy and returns
# at once; waiting for the prefix's programs to end waits for the copy.
uninstall() {
  local quiet exe
  quiet=$(query "$uninstall_key\\Nodrix" /v QuietUninstallString | sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
  [[ $quiet =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString is '$quiet'"
  exe=${BASH_REMATCH[1]}
  timeout -k 10 120 "$wine" "$exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed to start"
  timeout -k 10 120 "$wineserver" -w || fail "the uninstaller did not finish in 120 s"
}

value() { sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$1"; }

# What an installed VERSION must show: the files, the keys, the one entry.
expect_installed() {
  local want=$1 keys entry
  for f in PqDxi2Nodrix.dll nodrix.exe; do
    [ -f "$dir64/$f" ] || fail "$f is not in Program Files\\Nodrix"
  done
  cmp -s "$dir64/PqDxi2Nodrix.dll" "$stage/x86_64/PqDxi2Nodrix.dll" || fail "Program Files holds another 64-bit DLL"
  cmp -s "$dir32/PqDxi2Nodrix.dll" "$stage/i686/PqDxi2Nodrix.dll" || fail "Program Files (x86) lacks the 32-bit DLL"
  [ -f "$dir64/uninstall.exe" ] || fail "no uninstaller"

  keys=$(query "HKCR\\CLSID\\$filter" /s)
  [ "$(value "$keys" '(Default)' | head -n 1)" = "Pelloquin Nodrix DXi2" ] || fail "the filter class key: $keys"
  [ "$(value "$keys" '(Default)' | sed -n 2p)" = "$dll_win" ] || fail "the filter's server is not the installed DLL: $keys"
  [ "$(value "$keys" ThreadingModel)" = Both ] || fail "the filter's threading model: $keys"
  keys=$(query "HKCR\\CLSID\\$page\\InprocServer32")
  [ "$(value "$keys" '(Default)')" = "$dll_win" ] || fail "the page's server is not the installed DLL: $keys"
  keys=$(query "HKCR\\MfxSoftSynths" /s)
  [ "$(value "$keys" Description)" = "Pelloquin Nodrix DXi2" ] || fail "the soft-synth key: $keys"
  [ "$(grep -c '^HKEY' <<<"$keys")" = 1 ] || fail "MfxSoftSynths holds more than the plug-in: $keys"
  query "HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$filter" | grep -q FriendlyName ||
    fail "the filter mapper has no entry for the filter"

  entry=$(query "$uninstall_key\\Nodrix")
  [ "$(value "$entry" DisplayName)" = Nodrix ] || fail "the installed-programs entry: $entry"
  [ "$(value "$entry" DisplayVersion)" = "$want" ] || fail "the entry's version is not $want: $entry"
  [ "$(value "$entry" Publisher)" = "Nodrix developers" ] || fail "the entry's publisher: $entry"
  [ "$(value "$entry" UninstallString)" = '"C:\Program Files\Nodrix\uninstall.exe"' ] || fail "UninstallString: $entry"
  [ "$(value "$entry" InstallLocation)" = 'C:\Program Files\Nodrix' ] || fail "InstallLocation: $entry"
  [ "$(value "$entry" NoModify)" = 0x1 ] && [ "$(value "$entry" NoRepair)" = 0x1 ] || fail "NoModify/NoRepair: $entry"
  # EstimatedSize is in KiB: the three files here and the 32-bit DLL.
  local size kib
  size=$(value "$entry" EstimatedSize)
  kib=$(du -k --apparent-size -c "$dir64"/* "$dir32"/* | tail -n 1 | cut -f 1)
  ((size > kib / 2 && size < kib * 2)) || fail "EstimatedSize $size KiB, the files take $kib KiB"
  [ "$(query "$uninstall_key" /s | grep -c '^ *DisplayName *REG_SZ *Nodrix$')" = 1 ] ||
    fail "not exactly one Nodrix entry among the installed programs"
}

# nodrix.exe, as installed, finds the plug-in through the registry (it must
# not register one itself) and renders a song to the Linux nodrix's bytes.
song=/usr/share/games/openttd/baseset/openmsx/chemistry_lab.mid
[ -f "$song" ] || fail "the song $song is missing (package openttd-openmsx)"
build/release/tests/windows/wine_reference --input "$work/in.wav" 30 || fail "the input file could not be written"
NODRIX_REGISTRY=$work/linux-registry.reg build/release/host/nodrix render "$work/in.wav" -m "$song" \
  -o "$work/linux.wav" --module build/release/module/PqDxi2Nodrix.so >/dev/null || fail "the Linux render failed"
expect_working() {
  local name=$1
  win "$nodrix_win" list >"$work/$name-list.log" || true
  grep -qF "$dll_win" "$work/$name-list.log" || fail "nodrix.exe list does not show the plug-in (log: $work/$name-list.log)"
  win "$nodrix_win" render "$work/in.wav" -m "$song" -o "$work/$name.wav" >"$work/$name-render.log" || true
  ! grep -qi 'regist' "$work/$name-render.log" || fail "nodrix.exe render did not find the plug-in registered: $(cat "$work/$name-render.log")"
  [ -f "$work/$name.wav" ] || fail "nodrix.exe rendered nothing (log: $work/$name-render.log)"
  cmp -s "$work/linux.wav" "$work/$name.wav" ||
    fail "the installed nodrix.exe and the Linux nodrix differ: $(cmp "$work/linux.wav" "$work/$name.wav" | head -n 1)"
}

snapshot before
stamp "registry exported, drive listed"

install "$installer" install || fail "the silent install failed with status $? (log: $work/install.log)"
stamp "silent install of $version"
expect_installed "$version"
# The snapshots see what the install added (so "as before" below means
# something): the soft-synth key, the entry and the folders.
snapshot installed
added=$({ diff "$work/before.reg" "$work/installed.reg"; diff "$work/before.files" "$work/installed.files"; } |
  sed -n 's/^> //p' || true)
for want in "Classes\\MfxSoftSynths\\$filter]" 'Uninstall\Nodrix]' './Program Files/Nodrix/nodrix.exe' './Program Files (x86)/Nodrix'; do
  grep -qF -- "$want" <<<"$added" || fail "the snapshot after the install lacks $want"
done
expect_working installed
stamp "files, keys and entry in place; nodrix.exe list and render through the registry: the Linux bytes"

install "$installer" reinstall || fail "installing again failed with status $?"
expect_installed "$version"
expect_working reinstalled
stamp "installed again over itself: still one entry, list and render"

uninstall
[ ! -e "$dir64" ] && [ ! -e "$dir32" ] || fail "the uninstall left files: $(find "$dir64" "$dir32" 2>/dev/null)"
expect_state before uninstalled
stamp "silent uninstall: registry and drive as before"

install "$work/nodrix-setup-$older.exe" older || fail "installing $older failed with status $?"
expect_installed "$older"
install "$installer" upgrade || fail "upgrading from $older failed with status $?"
expect_installed "$version"
expect_working upgraded
stamp "$older, then $version over it: one entry of $version, list and render"
uninstall
expect_state before uninstalled-upgrade
stamp "silent uninstall after the upgrade: registry and drive as before"

# A 32-bit registration that fails makes the install fail with the script's
# abort status, 2, and leave nothing behind: a stand-in for the 32-bit
# regsvr32 that answers 3 (the module could not be loaded), and one that
# answers 0 without registering anything (as a 32-bit program does under a
# Wine that cannot run it).
fake=$drive/windows/syswow64/regsvr32.exe
for answer in 3 0; do
  printf 'int main(void) { return %d; }\n' "$answer" >"$work/fake.c"
  x86_64-w64-mingw32-gcc -o "$work/fake.exe" "$work/fake.c"
  cp "$work/fake.exe" "$fake"
  status=0
  install "$installer" "failing-$answer" || status=$?
  rm -f "$fake"
  [ "$status" = 2 ] || fail "an install whose 32-bit regsvr32 answered $answer returned $status, not 2"
  expect_state before "failed-$answer"
done
stamp "a failed 32-bit registration (regsvr32 answering 3, or 0 and no keys): status 2, registry and drive as before"
"$wineserver" -w
echo "test-installer: all installer checks passed"
