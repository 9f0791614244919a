#!/usr/bin/env bash
# Peak memory of a long audiobook merge against a short one.
#
#   bench/longmerge.sh [HOURS] [BIN_DIR] [UNIT_MINUTES] [HEAPTRACK] [OPTIONS]
#   (default: 20 hours, build/bin, files of 60 minutes, no heap profile; OPTIONS
#   go to --options: "movflags=+disable_chpl" keeps the library's muxer for
#   the long merge too, the figures before the streaming writer)
#
# Makes one tone file of UNIT_MINUTES (FLAC, mono, 22050 Hz: quick to make
# and to decode), copies it into as many inputs as HOURS need, and merges
# them with sondel-convert into the "M4B - Audiobook" profile (AAC 64 kbps
# mono, a chapter per file), once for one hour and once for HOURS hours.
# Prints the peak resident memory (/usr/bin/time -f %M) of both and the
# difference (target <= 20 MB), with the load beside them, and checks each
# output's length with ffprobe. HEAPTRACK=1 also records the long merge
# under heaptrack and prints its peak consumers.
# Fixtures live in a temporary folder and are removed.
set -euo pipefail
hours=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${2:-$here/../build/bin}" && pwd)
unit=${3:-60}
heap=${4:-0}
options=${5:-}
[ -x "$bin/sondel-convert" ] || { echo "no sondel-convert in $bin (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-longmerge.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=$((unit * 60))" -ac 1 \
  -c:a flac -compression_level 0 tone.flac
# Files for H hours (at least AT_LEAST of them).
count() { awk -v h="$1" -v u="$unit" -v m="$2" 'BEGIN {n = int(h * 60 / u + 0.5); print (n < m ? m : n)}'; }
mkdir in
long_files=$(count "$hours" 2)
for ((i = 0; i < long_files; i++)); do cp tone.flac "$(printf 'in/part%03d.flac' "$i")"; done
short_files=$(count 1 1) # one hour: a single file when the files are an hour long
echo "inputs: $long_files files of $unit min (a one-hour merge takes $short_files)"

peak() { # KB; $1 output folder, the rest inputs
  /usr/bin/time -f '%M' -o rss.txt "$bin/sondel-convert" -q -p M4B --chunks 1 ${options:+--options "$options"} \
    -o "$1" "${@:2}" >/dev/null
  cat rss.txt
}
length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"/*.m4b; }
inputs=(in/*.flac)
load_short=$(cut -d' ' -f1-3 /proc/loadavg)
short=$(peak out1 "${inputs[@]:0:$short_files}")
load_long=$(cut -d' ' -f1-3 /proc/loadavg)
long=$(peak outN "${inputs[@]}")
echo "1-hour merge:  $((short / 1024)) MB peak   (output $(length out1) s; load $load_short)"
echo "$hours-hour merge: $((long / 1024)) MB peak   (output $(length outN) s; load $load_long)"
echo "difference: $(((long - short) / 1024)) MB (target <= 20)"
rm -rf out1 outN

if [ "$heap" = 1 ]; then
  command -v heaptrack >/dev/null || { echo "heaptrack missing" >&2; exit 1; }
  heaptrack -o "$work/heap" "$bin/sondel-convert" -q -p M4B --chunks 1 ${options:+--options "$options"} \
    -o outH "${inputs[@]}" >/dev/null
  heaptrack_print -f "$work"/heap.*zst --print-peaks 1 --print-allocators 0 --print-temporary 0 \
    --print-leaks 0 --peak-limit 8 2>/dev/null | sed -n '/PEAK MEMORY CONSUMERS/,/^$/p;/peak heap memory/p' | head -60
fi
