#!/usr/bin/env bash
# Checks every #include in the tree against the layer order in
# scripts/layers.txt: an include that reaches a folder its own folder does not
# build on (a back-arrow, or one between peers) fails the check, and so does a
# source file in a folder the order does not name.
#
#   bash scripts/check-layers.sh [ROOT]     ROOT defaults to this checkout
#
# Quoted includes are resolved from the tree's root when they start with a
# top-level folder of the order, else from the including file's folder; angle
# includes count only when they start with such a folder. Exit status: 0 clean,
# 1 violations (each printed as file:line), 2 bad usage or layer file.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=$root/scripts/layers.txt
if [ ! -d "$root" ] || [ ! -f "$layers" ]; then
  echo "check-layers: no $layers" >&2
  exit 2
fi
cd "$root"

files=()
while IFS= read -r -d '' f; do files+=("${f#./}"); done < <(
  find . -mindepth 1 \( -name '.*' -o -name 'build' -o -name 'build-*' \) -prune -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)

awk '
function fail(msg) { print msg; ++violations }
# The longest folder of the order that holds path, or "".
function owner(path,    best, f) {
    best = ""
    for (f in deps)
        if ((path == f || index(path, f "/") == 1) && length(f) > length(best)) best = f
    return best
}
# Everything folder builds on, directly or not, into reach[folder, x].
function close_over(folder, from,    n, list, i) {
    n = split(deps[from], list, " ")
    for (i = 1; i <= n; ++i) {
        if ((folder, list[i]) in reach) continue
        reach[folder, list[i]] = 1
        close_over(folder, list[i])
    }
}
# a/b/../c -> a/c; ./ dropped. Climbing above the root gives "".
function normalise(path,    n, parts, out, i, m) {
    n = split(path, parts, "/")
    m = 0
    for (i = 1; i <= n; ++i) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") { if (m == 0) return ""; --m; continue }
        out[++m] = parts[i]
    }
    path = ""
    for (i = 1; i <= m; ++i) path = path (i > 1 ? "/" : "") out[i]
    return path
}

FNR == NR {
    sub(/#.*/, "")
    if ($0 ~ /^[ \t]*$/) next
    if ($1 !~ /:$/) { print "check-layers: " FILENAME ":" FNR ": expected \"folder: folders...\"" > "/dev/stderr"; bad = 1; exit 2 }
    folder = substr($1, 1, length($1) - 1)
    if (folder in deps) { print "check-layers: " FILENAME ":" FNR ": " folder " named twice" > "/dev/stderr"; bad = 1; exit 2 }
    deps[folder] = ""
    for (i = 2; i <= NF; ++i) deps[folder] = deps[folder] " " $i
    split(folder, top, "/")
    tops[top[1]] = 1
    next
}

FNR == 1 {
    if (!closed) {
        for (f in deps) {
            n = split(deps[f], list, " ")
            for (i = 1; i <= n; ++i)
                if (!(list[i] in deps)) { print "check-layers: " f " builds on " list[i] ", which has no line" > "/dev/stderr"; bad = 1; exit 2 }
            close_over(f, f)
        }
        closed = 1
    }
    here = owner(FILENAME)
    dir = FILENAME
    sub(/\/[^\/]*$/, "", dir)
    if (dir == FILENAME) dir = ""
    if (here == "") fail(FILENAME ": in no folder of scripts/layers.txt")
}

here != "" && /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    line = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
    quoted = substr(line, 1, 1) == "\""
    path = substr(line, 2)
    sub(/[">].*/, "", path)
    split(path, first, "/")
    if (first[1] in tops && index(path, "/") > 0) target = normalise(path)
    else if (quoted) target = normalise((dir == "" ? "" : dir "/") path)
    else next
    to = target == "" ? "" : owner(target)
    if (to == "" ) {
        if (quoted && target == "") fail(FILENAME ":" FNR ": includes \"" path "\", which climbs out of the tree")
        next
    }
    ++checked
    if (to == here || (here, to) in reach) next
    fail(FILENAME ":" FNR ": includes " path ": " here " does not build on " to)
}

END {
    if (bad) exit 2
    if (violations) { print violations " include(s) against scripts/layers.txt" > "/dev/stderr"; exit 1 }
    print "layers: " (ARGC - 2) " files, " checked " project includes, all in order"
}
' "$layers" "${files[@]}"
