#!/usr/bin/env bash
# Merging into an audiobook: sondel-convert against the ffmpeg CLI.
#
#   bench/book.sh [COUNT] [MINUTES] [BIN_DIR] [LONG_FILES]
#   (default: 100 files of 3 minutes, build/bin, 40 half-hour files; 0 long
#   files leaves out the memory part)
#
# 1. COUNT MP3 files of MINUTES each merged into one M4B (AAC, 64 kbps mono,
#    a chapter per file) by sondel-convert with one encoder (--chunks 1) and
#    with two (--chunks 2), against the ffmpeg CLI's concat demuxer with
#    -c:a aac on the same list. Targets (ours / theirs): <= 1.05 with one
#    encoder, <= 0.6 with two.
# 2. Peak memory (maximum resident set) of merging a 20-hour tone (LONG_FILES
#    files of half an hour) minus that of a 1-hour merge: target <= 20 MB, the merge
#    keeps its memory flat however long it gets.
# Long fixtures are generated here in a temporary folder and removed.
# The kernel shares the cores between sessions first (autogroups): one busy
# process of another session leaves the two-encoder run about one core while
# the one-thread runs keep theirs, so compare that figure on an idle machine,
# or with the user+sys CPU seconds printed beside each wall time.
set -euo pipefail
count=${1:-100}
minutes=${2:-3}
long_files=${4:-40}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${3:-$here/../build/bin}" && pwd)
[ -x "$bin/sondel-convert" ] || { echo "no sondel-convert in $bin (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-book.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
seconds_each=$((minutes * 60))
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=$seconds_each" -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k seed.mp3
: > list.txt
for ((i = 0; i < count; i++)); do
  f=$(printf 'in/part%03d.mp3' "$i")
  cp seed.mp3 "$f"
  echo "file '$work/$f'" >> list.txt
done
echo "$count MP3 files of $minutes min in $work/in"

# Wall seconds of a command; its user+sys CPU seconds go to the file cpu.txt
# (other work on the machine skews them less than the wall time).
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o cpu.raw "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk '{printf "%.2f", $1 + $2}' cpu.raw > cpu.txt
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

mkdir -p out
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
theirs=$(seconds ffmpeg -v error -y -f concat -safe 0 -i list.txt -vn -c:a aac -b:a 64k -ac 1 -ar 44100 out/theirs.m4b)
theirs_cpu=$(cat cpu.txt)
one=$(seconds "$bin/sondel-convert" -q -p M4B --chunks 1 -o out/one in/*.mp3)
one_cpu=$(cat cpu.txt)
two=$(seconds "$bin/sondel-convert" -q -p M4B --chunks 2 -o out/two in/*.mp3)
two_cpu=$(cat cpu.txt)
echo "== merge of $count files into M4B (load after: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "ffmpeg concat -c:a aac: ${theirs} s   user+sys ${theirs_cpu} s"
echo "sondel-convert, one encoder: ${one} s   ratio $(ratio "$one" "$theirs")  (target <= 1.05)   user+sys ${one_cpu} s"
echo "sondel-convert, two encoders: ${two} s   ratio $(ratio "$two" "$theirs")  (target <= 0.6)   user+sys ${two_cpu} s"
rm -rf out in seed.mp3

# Peak memory of a long merge against a short one: half-hour files.
[ "$long_files" -gt 0 ] || exit 0
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=1800" -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k half.mp3
mkdir long
for ((i = 0; i < long_files; i++)); do cp half.mp3 "$(printf 'long/h%02d.mp3' "$i")"; done
peak() { # KB
  /usr/bin/time -f '%M' -o rss.txt "$bin/sondel-convert" -q -p M4B --chunks 1 -o "$1" "${@:2}" >/dev/null 2>&1
  cat rss.txt
}
short=$(peak out1 long/h00.mp3 long/h01.mp3)
long=$(peak out20 long/*.mp3)
echo "== peak memory"
echo "1-hour merge: $((short / 1024)) MB; $((long_files / 2))-hour merge: $((long / 1024)) MB; difference $(((long - short) / 1024)) MB (target <= 20)"
