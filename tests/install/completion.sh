#!/usr/bin/env bash
# The bash completion of sondel-convert, as installed under its name, with
# the built program: options from its --help, profile titles from its
# --list-profiles, folders for --output.
#   completion.sh COMPLETION_SCRIPT BIN_DIR
set -u
script=$1
bindir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$script" "$tmp/sondel-convert"
mkdir -p "$tmp/work/outdir" && touch "$tmp/work/outfile"
cd "$tmp/work"
source /usr/share/bash-completion/bash_completion
source "$tmp/sondel-convert"
export PATH=$bindir:$PATH

failures=0
# check "COMMAND LINE" EXPECTED...: the completions of the line's last word.
check() {
  local line=$1
  shift
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local spec
  spec=$(complete -p sondel-convert 2>/dev/null) || {
    echo "FAIL: no completion is registered for sondel-convert" >&2
    failures=$((failures + 1))
    return
  }
  _sondel_complete sondel-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got expected
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf '%s\n' "$@" | sort)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' completes to [$(echo $got)], expected [$(echo $expected)]" >&2
    failures=$((failures + 1))
  fi
}

check "sondel-convert --pro" --profile
check "sondel-convert --li" --list-profiles
check "sondel-convert --vol" --volume
check "sondel-convert -p fl" "FLAC - Free Lossless Audio Codec"
check "sondel-convert --profile MP" "MP3 - MPEG Layer 3" "MP2 - MPEG Layer 2" "MP3 - VBR" \
  "MP3 - for older players (ID3v2.3 tags)"
check "sondel-convert --profile=ogg" "OGG - Ogg Vorbis"
check "sondel-convert -o out" outdir
check "sondel-convert --volume " ""
check "sondel-convert -p mp3 out" outdir outfile

# Every profile of --list-profiles is offered.
n=$(sondel-convert --list-profiles | wc -l)
COMP_WORDS=(sondel-convert --profile "") COMP_CWORD=2 COMP_LINE="sondel-convert --profile " COMP_POINT=25
COMPREPLY=()
_sondel_complete sondel-convert "" --profile
if [ "${#COMPREPLY[@]}" != "$n" ] || [ "$n" -lt 2 ]; then
  echo "FAIL: --profile offers ${#COMPREPLY[@]} titles of $n profiles" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "completion of sondel-convert: fine"
