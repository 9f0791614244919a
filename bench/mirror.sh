#!/usr/bin/env bash
# Mirroring a library: the first run against a second run with nothing
# changed (target: the second takes <= 2 % of the first), the first run
# against a shell loop of the ffmpeg CLI converting the same files, and
# MP3 sources that fit the profile copied against encoded again (target:
# copying is at least 20 times faster).
#
#   bench/mirror.sh [COUNT] [BIN_DIR]     (default: 200 files, build/bin)
set -euo pipefail
count=${1:-200}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${2:-$here/../build/bin}" && pwd)
[ -x "$bin/sondel-convert" ] || { echo "no sondel-convert in $bin (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-mirror.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# COUNT tiny FLAC files, 10 to an album folder.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.5" -ac 2 -ar 44100 -c:a flac seed.flac
for ((i = 0; i < count; i++)); do
  d=$(printf 'lib/artist-%02d/album-%02d' $((i / 40)) $((i / 10 % 4)))
  mkdir -p "$d"
  cp seed.flac "$(printf '%s/track%03d.flac' "$d" "$i")"
done
echo "$count files of 0.5 s in $work/lib"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data"

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

mirror=("$bin/sondel-convert" -q -p mp3 --bitrate 128k -j 2 -o out -r lib --mirror)
first=$(seconds "${mirror[@]}")
second=$(seconds "${mirror[@]}")
echo "mirror: first run ${first} s, second run (nothing changed) ${second} s, ratio $(ratio "$second" "$first") (target <= 0.02)"

theirs=$(seconds bash -c 'find lib -name "*.flac" | while read -r f; do o="ff/${f%.flac}.mp3"; mkdir -p "${o%/*}"; ffmpeg -nostdin -v error -y -i "$f" -c:a libmp3lame -b:a 128k "$o" || exit 1; done')
echo "first mirror run against an ffmpeg loop over the same files: ${first} s / ${theirs} s = $(ratio "$first" "$theirs")"

# MP3 sources that already fit an MP3 profile: FIT files of 20 s at 128k.
fit=${FIT:-40}
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=20" -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k seed.mp3
mkdir -p mp3lib
for ((i = 0; i < fit; i++)); do cp seed.mp3 "$(printf 'mp3lib/song%03d.mp3' "$i")"; done
encoded=$(seconds "$bin/sondel-convert" -q -p mp3 --bitrate 192k -j 2 --chunks 1 -o enc -r mp3lib)
copied=$(seconds "$bin/sondel-convert" -q -p mp3 --bitrate 192k -j 2 --chunks 1 -o copy -r mp3lib --copy-fitting)
echo "$fit MP3 files of 20 s: encoded again ${encoded} s, copied ${copied} s, $(ratio "$encoded" "$copied") times faster (target >= 20)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
