#!/usr/bin/env bash
# The trim window's waveform of a one-hour file against decoding the same
# file with Debian's ffmpeg (-f null -), both on one thread, in the same run.
# The figure is the ratio of the median wall times (and of the CPU times) of
# BENCH_RUNS runs (default 3). The generated files stay in a temporary folder
# that is deleted at the end.
#
#   bench/waveform.sh [BIN_DIR]      (default: build/bin)
#
# Target: ratio <= 1.5. First measured on a 2-core machine under a load of
# about 4: FLAC 1.175 (3.93 s against 3.34 s), MP3 192k 0.977 (4.43 s
# against 4.54 s).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
tool=$(cd "$bin" && pwd)/sondel-waveform-bench
[ -x "$tool" ] || { echo "no sondel-waveform-bench in $bin (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
runs=${BENCH_RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-bench-waveform.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall time and CPU time (user + system, s) of one command.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t
if r.returncode != 0:
    sys.exit("failed (%d): %s" % (r.returncode, " ".join(sys.argv[1:])))
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %.4f" % (wall, u.ru_utime + u.ru_stime))
PY
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "generating one hour of sound in $work ..."
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3600" -f lavfi -i "anoisesrc=d=3600:a=0.05" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 -c:a flac in60.flac
ffmpeg -v error -i in60.flac -c:a libmp3lame -b:a 192k in60.mp3

for f in in60.flac in60.mp3; do
  walls=() cpus=() fwalls=() fcpus=()
  for ((i = 0; i < runs; i++)); do
    m=$(measure "$tool" "$f")
    walls+=("${m% *}") cpus+=("${m#* }")
    m=$(measure ffmpeg -v error -threads 1 -i "$f" -f null -)
    fwalls+=("${m% *}") fcpus+=("${m#* }")
  done
  ow=$(printf '%s\n' "${walls[@]}" | median) oc=$(printf '%s\n' "${cpus[@]}" | median)
  tw=$(printf '%s\n' "${fwalls[@]}" | median) tc=$(printf '%s\n' "${fcpus[@]}" | median)
  r=$(ratio "$ow" "$tw")
  printf '%-28s wall ours %6.2fs ffmpeg %6.2fs ratio %s (target <= 1.5) %s; cpu ours %6.2fs ffmpeg %6.2fs ratio %s\n' \
    "waveform of 60 min ${f##*.}" "$ow" "$tw" "$r" "$(awk -v r="$r" 'BEGIN {print (r <= 1.5) ? "ok" : "OVER"}')" \
    "$oc" "$tc" "$(ratio "$oc" "$tc")"
done
