#!/bin/bash
# Instruction counts (valgrind's callgrind) of the video conversions of
# run.sh's section 9, ours against the ffmpeg CLI's, on a 5 s clip: unlike
# times, they do not change with the machine's load.
#
#   bash bench/instructions.sh [build/bin]
#
# Prints each program's total and the ratio ours / ffmpeg's, with and
# without the dynamic loader's share (the ffmpeg CLI binds its libraries at
# start-up, ours loads them at run time). Keeps the callgrind files when
# BENCH_KEEP is set to a folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
tool=$(cd "$bin" && pwd)/sondel-convert
[ -x "$tool" ] || { echo "no sondel-convert in $bin (build first)" >&2; exit 1; }
for t in valgrind callgrind_annotate ffmpeg; do
  command -v "$t" >/dev/null || { echo "$t missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-instr.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p ours theirs
ffmpeg -v error -f lavfi -i "testsrc=size=640x360:rate=25:duration=5" -f lavfi -i "sine=frequency=440:duration=5" \
  -ac 2 -ar 44100 -c:v mpeg4 -q:v 4 -c:a aac -b:a 128k -shortest v.mp4

# Total instructions, and those outside the dynamic loader, of one profile.
totals() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null | awk '
    /PROGRAM TOTALS/ { t = $1; gsub(",", "", t) }
    /^ *[0-9,]+ .*\[.*ld-linux/ { n = $1; gsub(",", "", n); ld += n }
    END { printf "%.0f %.0f\n", t, t - ld }'
}

run() { # name, our options, ffmpeg's filter arguments
  valgrind -q --tool=callgrind --callgrind-out-file=ours.$1.cg "$tool" -q -j 1 -p m4a --container mkv --video \
    --bitrate 128k $2 -o ours v.mp4 >/dev/null 2>&1
  valgrind -q --tool=callgrind --callgrind-out-file=theirs.$1.cg ffmpeg -y -v error -i v.mp4 -c:v libx264 $3 \
    -c:a aac -b:a 128k -ar 44100 -ac 2 theirs/x.mkv >/dev/null 2>&1
  read -r o on < <(totals ours.$1.cg)
  read -r f fn < <(totals theirs.$1.cg)
  python3 -c "import sys
o, on, f, fn = map(float, sys.argv[2:])
print(f'{sys.argv[1]:<6} ours {o/1e9:.3f} G, ffmpeg {f/1e9:.3f} G: {o/f:.3f} (without the loader {on/fn:.3f})')" \
    "$1" "$o" "$on" "$f" "$fn"
  if [ -n "${BENCH_KEEP:-}" ]; then cp ours.$1.cg theirs.$1.cg "$BENCH_KEEP"/; fi
}

run plain "" ""
run crop "--options vf=crop=480:360,scale=320:240" "-vf crop=480:360,scale=320:240"
