#!/usr/bin/env bash
# Checks the Debian package the way a user meets it, from the release build:
# its files are what `cmake --install` puts, lintian finds no error, the
# package unpacked into a temporary root runs from there (demo, a real song
# rendered through a freshly registered plug-in, info), the manual page
# renders without a warning and the bash completion completes commands and
# mode names.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh linux >/dev/null
debs=(build/package/nodrix_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "test-package: no package in build/package/" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

echo "-- the package holds what the install puts"
DESTDIR=$tmp/installed cmake --install build/release --prefix /usr >/dev/null
dpkg -x "$deb" "$tmp/root"
(cd "$tmp/installed" && find . ! -type d | sort) >"$tmp/installed.list"
(cd "$tmp/root" && find . ! -type d | sort) >"$tmp/package.list"
diff -u "$tmp/installed.list" "$tmp/package.list" || fail "the package's files differ from the install's"
grep -qx './usr/bin/nodrix' "$tmp/package.list" || fail "no usr/bin/nodrix"

echo "-- lintian"
lintian --fail-on error "$deb" 2>/dev/null | tee "$tmp/lintian.txt"
# The binaries find each other by their own location only, never through a
# folder of the machine that built them.
for f in usr/bin/nodrix usr/lib/nodrix/PqDxi2Nodrix.so; do
  paths=$(readelf -d "$tmp/root/$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ $paths == '$ORIGIN'* && $paths != *:* ]] || fail "$f searches '$paths', not its own location"
done

echo "-- run from the unpacked package"
nodrix=$tmp/root/usr/bin/nodrix
export NODRIX_REGISTRY=$tmp/registry.reg
"$nodrix" --version
"$nodrix" demo -o "$tmp/demo.wav" | tail -n 1
[ ! -e "$NODRIX_REGISTRY" ] || fail "demo wrote the registry"
"$nodrix" register | grep -q "registered $tmp/root/usr/lib/nodrix/PqDxi2Nodrix.so" || fail "register did not name the unpacked module"
song=/usr/share/games/openttd/baseset/openmsx/chemistry_lab.mid
[ -f "$song" ] || fail "no $song (apt-get install openttd-openmsx)"
# Two minutes of two sines, gated by the song's notes.
sox -n -r 44100 -c 2 "$tmp/tone.wav" synth 120 sine 440 sine 660
"$nodrix" render "$tmp/tone.wav" -m "$song" -o "$tmp/song.flac" --set Passive=Mono --report -q >"$tmp/report.txt"
[ -s "$tmp/song.flac" ] || fail "render wrote nothing"
grep -q "opens: Mono -> Normal" "$tmp/report.txt" && grep -q "closes: Normal -> Mono" "$tmp/report.txt" ||
  { cat "$tmp/report.txt"; fail "the song did not open and close the gate"; }
"$nodrix" info >"$tmp/info.txt"
grep -q "module  $tmp/root/usr/lib/nodrix/PqDxi2Nodrix.so" "$tmp/info.txt" || { cat "$tmp/info.txt"; fail "info names another module"; }

echo "-- manual page"
page=$tmp/root/usr/share/man/man1/nodrix.1.gz
MANWIDTH=80 man --warnings -l "$page" >"$tmp/man.txt" 2>"$tmp/man.err" || fail "man failed: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man warns: $(cat "$tmp/man.err")"
zcat "$page" | groff -ww -z -t -man 2>"$tmp/groff.err" || true
[ ! -s "$tmp/groff.err" ] || fail "groff warns: $(cat "$tmp/groff.err")"
if awk 'length > 80 { long = 1 } END { exit !long }' "$tmp/man.txt"; then fail "the page runs past 80 columns"; fi
# Every option of every command's --help is in the page and in the completion.
completion=$tmp/root/usr/share/bash-completion/completions/nodrix
zcat "$page" | sed 's/\\-/-/g' >"$tmp/page.txt"
for command in render demo info modes page list register unregister; do
  for option in $("$nodrix" "$command" --help | grep -o -- '^ *-[-a-z]*\(, --[-a-z]*\)\?' | grep -o -- '--[a-z][-a-z]*'); do
    whole="(^|[^-a-z])$option([^-a-z]|\$)"
    grep -qE -- "$whole" "$tmp/page.txt" || fail "the page lacks $command $option"
    grep -qE -- "$whole" "$completion" || fail "the completion lacks $command $option"
  done
done

echo "-- bash completion"
bash scripts/test-completion.sh "$completion"
echo "package checks passed"
