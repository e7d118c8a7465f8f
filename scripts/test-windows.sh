#!/usr/bin/env bash
# The Windows stage of the test command: builds PqDxi2Nodrix.dll for x86-64
# and i686, checks both DLLs' export and import tables, and proves the
# x86-64 DLL under Wine, headless, in a fresh prefix inside the build tree:
# registration with Wine's regsvr32 (keys read back, then removed again),
# activation by class identifier, every published interface, the resources,
# the shared piece through Wine's filter graph manager compared bit for bit
# with the Linux build's rendering of it, unloading, a two-thread stress and
# the "Looped!" message box (under Xvfb, the box needs a display), and the
# property page in the system's property frame, used with the X pointer.
# The 32-bit DLL is built and checked, not run: a 32-bit Wine is not
# installed here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s.%N)
stamp() { printf '%6.1f s  %s\n' "$(awk -v s="$start" -v t="$(date +%s.%N)" 'BEGIN { print t - s }')" "$*"; }
fail() { echo "test-windows: FAILED: $*" >&2; exit 1; }

bash scripts/setup.sh windows
stamp "building the Windows targets (x86-64 and i686)"
bash scripts/build.sh windows >/dev/null
bash scripts/build.sh release wine_reference nodrix >/dev/null

# --- the DLLs' tables: exactly the four exports by name, system DLLs only.
allowed='^(ADVAPI32|COMCTL32|GDI32|KERNEL32|msvcrt|ole32|OLEAUT32|USER32)\.[Dd][Ll][Ll]$'
for arch in x86_64 i686; do
  dll=build/windows-$arch/module/PqDxi2Nodrix.dll
  [ -f "$dll" ] || fail "$dll was not built"
  tables=$("$arch-w64-mingw32-objdump" -p "$dll")
  format=$(sed -n 's/^.*file format \(pei-[a-z0-9-]*\).*$/\1/p' <<<"$tables" | head -n 1)
  want=$([ "$arch" = x86_64 ] && echo pei-x86-64 || echo pei-i386)
  [ "$format" = "$want" ] || fail "$dll is $format, not $want"
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  [ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
    fail "$dll exports '$exports'"
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$tables" | sort -u)
  while read -r name; do
    [[ $name =~ $allowed ]] || fail "$dll imports $name, which is not a system DLL"
  done <<<"$imports"
  stamp "$arch: exports $exports; imports $(tr '\n' ' ' <<<"$imports")"
done

# --- Wine, in a prefix of its own inside the build tree.
source scripts/wine-env.sh
wine_env "$root/build/windows-x86_64/wine"
stamp "fresh prefix made"
build/release/tests/windows/wine_reference "$work/expected.f32" >/dev/null ||
  fail "the Linux rendering of the piece failed"
dll_unix=$root/build/windows-x86_64/module/PqDxi2Nodrix.dll
tests_exe=$root/build/windows-x86_64/tests/windows/wine_tests.exe
dll_win=$("$wine" winepath -w "$dll_unix" 2>/dev/null | tr -d '\r')
[ -n "$dll_win" ] || fail "winepath could not name the DLL"

"$wine" regsvr32 /s "$dll_win" >"$work/regsvr32.log" 2>&1 || fail "regsvr32 failed (log: $work/regsvr32.log)"
run_wine "$work/registered.log" "$tests_exe" registered "$dll_win"
expect_all_ok "$work/registered.log"
stamp "registered with Wine's regsvr32, keys read back"

(cd "$work" && run_wine "$work/tests.log" "$tests_exe" expected.f32)
expect_all_ok "$work/tests.log"
stamp "activation, interfaces, resources, graph, unloading, stress, message box"

# --- nodrix.exe, with the plug-in created through the registry, against the
# Linux nodrix with the same files and options: the same bytes.
nodrix_exe=$root/build/windows-x86_64/host/nodrix.exe
build/release/tests/windows/wine_reference --input "$work/in.wav" 30 || fail "the input file could not be written"
songs=(/usr/share/games/openttd/baseset/openmsx/busy_schedule.mid /usr/share/games/openttd/baseset/openmsx/chemistry_lab.mid)
for song in "${songs[@]}"; do
  [ -f "$song" ] || fail "the song $song is missing (package openttd-openmsx)"
  # The default times every event to its frame (as --sample-accurate says);
  # --host-timing acts on buffer and sub-block starts, as a host does.
  for mode in default sample-accurate host-timing; do
    options=()
    [ "$mode" != default ] && options=("--$mode")
    name=$(basename "$song" .mid)-$mode
    NODRIX_REGISTRY=$work/linux-registry.reg build/release/host/nodrix render "$work/in.wav" -m "$song" \
      -o "$work/$name-linux.wav" --module build/release/module/PqDxi2Nodrix.so "${options[@]}" >/dev/null ||
      fail "the Linux render of $name failed"
    "$wine" "$nodrix_exe" render "$work/in.wav" -m "$song" -o "$work/$name-windows.wav" "${options[@]}" \
      >"$work/$name.log" 2>&1 || true
    [ -f "$work/$name-windows.wav" ] || fail "nodrix.exe rendered nothing for $name (log: $work/$name.log)"
    cmp -s "$work/$name-linux.wav" "$work/$name-windows.wav" ||
      fail "nodrix.exe and the Linux nodrix differ for $name: $(cmp "$work/$name-linux.wav" "$work/$name-windows.wav" | head -n 1)"
  done
done
stamp "nodrix.exe render gives the Linux bytes: ${#songs[@]} songs, default, --sample-accurate and --host-timing"

# info and list see the registered plug-in; unregister and register round trip.
"$wine" "$nodrix_exe" info 2>&1 | tr -d '\r' >"$work/info.log" || true
grep -q 'Pelloquin Nodrix DXi2' "$work/info.log" && grep -q 'Output 1' "$work/info.log" ||
  fail "nodrix.exe info did not describe the plug-in (log: $work/info.log)"
"$wine" "$nodrix_exe" list 2>&1 | tr -d '\r' >"$work/list.log" || true
grep -qF "$dll_win" "$work/list.log" || fail "nodrix.exe list does not show the module (log: $work/list.log)"
"$wine" "$nodrix_exe" unregister "$dll_win" >/dev/null 2>&1 || true
"$wine" "$nodrix_exe" list 2>&1 | tr -d '\r' | grep -q 'no soft synths' || fail "nodrix.exe unregister left the soft synth"
"$wine" "$nodrix_exe" register >/dev/null 2>&1 || true
"$wine" "$nodrix_exe" list 2>&1 | tr -d '\r' | grep -q 'A5012EAD-6C27-460B-96A0-F1D193E812A5' ||
  fail "nodrix.exe register did not register the bundled module"
stamp "nodrix.exe info, list, unregister, register"

# --- the property page in the system's property frame, inside a Wine
# desktop, driven with the X pointer; the frame's picture goes to page.png.
rm -f "$work"/page-*.txt
(cd "$work" && run_wine_mouse "$work/page.log" "$tests_exe" page page.png)
expect_all_ok "$work/page.log"
stamp "property page in the system's frame: screenshot $work/page.png, drag, clicks, keys, refresh, Cancel, OK"

"$wine" regsvr32 /s /u "$dll_win" >"$work/unregsvr32.log" 2>&1 || fail "regsvr32 /u failed"
run_wine "$work/unregistered.log" "$tests_exe" unregistered
expect_all_ok "$work/unregistered.log"
"$wineserver" -w
stamp "unregistered with regsvr32 /u, keys gone"
echo "test-windows: all Windows checks passed"
