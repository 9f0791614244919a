#!/usr/bin/env bash
# Many short files: the window and sondel-convert against the ffmpeg CLI.
#
#   bench/many.sh [COUNT] [BIN_DIR]     (default: 20000 files, build/bin)
#
# 1. The window (scripted by sondel-many-files): a folder of COUNT files of
#    0.2 s is dropped onto the list and converted to FLAC. Targets: the list
#    complete in <= 20 s, the first output <= 2 s after Start, peak memory
#    <= 400 MB, no stall of the event loop over 250 ms.
# 2. sondel-convert -j 1 against a shell loop of ffmpeg over the same files,
#    and -j 2 against GNU parallel -j 2 running ffmpeg: the per-file overhead
#    of an in-process converter; target ratio (ours / theirs) <= 0.5.
# Try it with 2000 first: the ffmpeg loop alone takes minutes at 20000.
set -euo pipefail
count=${1:-20000}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${2:-$here/../build/bin}" && pwd)
for t in sondel-convert sondel-many-files; do
  [ -x "$bin/$t" ] || { echo "no $t in $bin (build first)" >&2; exit 1; }
done
for t in ffmpeg parallel; do
  command -v "$t" >/dev/null || { echo "$t missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.2" -ac 2 -ar 44100 seed.wav
for ((i = 0; i < count; i++)); do printf 'in/f%05d.wav\n' "$i"; done | xargs -n 500 -P 1 bash -c 'for f; do cp seed.wav "$f"; done' _
echo "$count files of 0.2 s in $work/in"

# Settings of a fresh user: the window starts as a first run does.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p out
# The output folder is not opened in a file manager at the end.
export SONDEL_OPEN_CMD=true
echo "== window (${QT_QPA_PLATFORM:=offscreen})"
export QT_QPA_PLATFORM
"$bin/sondel-many-files" "$work/in" "$work/out" "FLAC - Free Lossless Audio Codec" f00000.flac
rm -rf out

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

echo "== sondel-convert against the ffmpeg CLI (flac, $count files)"
mkdir -p out
ours=$(seconds "$bin/sondel-convert" -q -j 1 --codec flac --container flac -o out in/*.wav)
rm -rf out && mkdir out
theirs=$(seconds bash -c 'for f in in/*.wav; do b=${f##*/}; ffmpeg -nostdin -v error -y -i "$f" -c:a flac "out/${b%.wav}.flac" || exit 1; done')
echo "one at a time: sondel-convert -j 1 ${ours} s, ffmpeg loop ${theirs} s, ratio $(ratio "$ours" "$theirs")"
rm -rf out && mkdir out
ours=$(seconds "$bin/sondel-convert" -q -j 2 --codec flac --container flac -o out in/*.wav)
rm -rf out && mkdir out
theirs=$(seconds bash -c 'ls in/*.wav | parallel -j 2 '"'"'ffmpeg -nostdin -v error -y -i {} -c:a flac out/{/.}.flac'"'")
echo "two at once:   sondel-convert -j 2 ${ours} s, parallel -j 2 ${theirs} s, ratio $(ratio "$ours" "$theirs")"
