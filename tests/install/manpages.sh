#!/usr/bin/env bash
# Every generated manual page renders with man -l without a warning, has the
# usual sections, and names every option of its program's --help.
#   manpages.sh MAN_DIR BIN_DIR PROGRAM...
set -u
mandir=$1
bindir=$2
shift 2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for p in "$@"; do
  page=$mandir/$p.1
  [ -f "$page" ] || {
    fail "no page $page"
    continue
  }
  err=$(mktemp)
  text=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man --warnings -E UTF-8 -l "$page" 2>"$err" | col -b)
  [ -s "$err" ] && fail "$p(1) renders with warnings: $(cat "$err")"
  rm -f "$err"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$p(1) has no $section section"
  done
  grep -qE "^ *$p +- +[a-z]" <<<"$text" || fail "$p(1) has no NAME line"
  for opt in $("$bindir/$p" --help | grep -oE '^ {1,8}-[^ ].*' | sed -E 's/^ +//; s/  .*//' | grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*'); do
    grep -qe "$opt" <<<"$text" || fail "$p(1) does not mention $opt of its --help"
  done
done
if [ "$failures" -gt 0 ]; then exit 1; fi
echo "pages of $*: fine"
