#!/usr/bin/env bash
# Checks nodrix's bash completion as bash runs it: loaded through
# bash-completion, the function registered for nodrix is called with the words
# and cursor bash would give it for a line, and what it offers is compared.
#   bash scripts/test-completion.sh [COMPLETION_FILE]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$here/dist/nodrix.bash-completion}
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || { echo "test-completion: no bash-completion" >&2; exit 1; }
# shellcheck source=/dev/null
source "$file"
function=$(complete -p nodrix | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "test-completion: nothing is registered for nodrix" >&2; exit 1; }
cd "$(mktemp -d)" || exit 1
touch song.mid take.wav notes.txt
failures=0

# Splits LINE into COMP_WORDS as readline does (blanks, and each run of the
# break characters = and : as a word of its own), with the cursor at its end.
complete_line() {
  local line=$1 word="" c i
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == " " ]]; then
      [ -n "$word" ] && COMP_WORDS+=("$word")
      word=""
    elif [[ $c == [=:] ]]; then
      [ -n "$word" ] && [[ $word != [=:]* ]] && { COMP_WORDS+=("$word"); word=""; }
      word+=$c
    else
      [[ $word == [=:]* ]] && { COMP_WORDS+=("$word"); word=""; }
      word+=$c
    fi
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  "$function" nodrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect LINE WORD...: what is offered for LINE is exactly the WORDs.
expect() {
  local line=$1
  shift
  complete_line "$line"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  want=$(printf '%s\n' "$@" | sort)
  if [ "$got" != "$want" ]; then
    echo "completion of '$line': offered [$got], wanted [$want]" | tr '\n' ' '
    echo
    failures=$((failures + 1))
  fi
}

modes=(Normal Silence "Left\\ Only" "Right\\ Only" "Center\\ Cancel" "Swap\\ Channels" "Amp\\ Mod" Mono)
expect "nodrix ren" render
expect "nodrix " render demo info modes page list register unregister help --help --version
expect "nodrix render in.wav --set Active=" "${modes[@]}"
expect "nodrix render in.wav --set Passive=S" Silence "Swap\\ Channels"
expect "nodrix page --set active=Le" "Left\\ Only"
expect "nodrix render in.wav --set Enabled=o" on off
expect "nodrix render in.wav --set " Enabled= Passive= Unused= Active=
expect "nodrix render in.wav --set Unused=" 
expect "nodrix render in.wav --automate Pa" Passive:
expect "nodrix render in.wav --type fl" flac
expect "nodrix render in.wav --format pcm2" pcm24
expect "nodrix render in.wav --report-j" --report-json
expect "nodrix demo -" --output --module --help -o
expect "nodrix render -m " song.mid
expect "nodrix render " take.wav
expect "nodrix help reg" register
expect "nodrix frobnicate --" 
((failures == 0)) || exit 1
echo "completion checks passed"
