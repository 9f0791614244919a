#!/usr/bin/env bash
# CPU time (user + system) of converting a 10-minute FLAC with --verify
# against the same conversion without it, one file and one thread each, as
# the median of five runs taken in turns. Targets: to MP3 192k <= 1.10, to
# FLAC <= 1.5.
#
#   bench/verify.sh [SONDEL_CONVERT]   (default: build/bin/sondel-convert; BENCH_RUNS=N runs)
set -euo pipefail
tool=$(realpath "${1:-$(dirname "$0")/../build/bin/sondel-convert}")
runs=${BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600" -f lavfi -i "anoisesrc=d=600:a=0.05" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 -c:a flac in10.flac
cpu() {  # CPU seconds of one run
  rm -rf out && mkdir out
  /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.3f", $1 + $2}'
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
case_() {  # name target profile-args
  local name=$1 target=$2 v=() p=()
  shift 2
  for ((i = 0; i < runs; i++)); do
    v+=("$(cpu "$tool" -q -j 1 --chunks 1 "$@" --verify -o out in10.flac)")
    p+=("$(cpu "$tool" -q -j 1 --chunks 1 "$@" -o out in10.flac)")
  done
  local vm pm r
  vm=$(printf '%s\n' "${v[@]}" | median)
  pm=$(printf '%s\n' "${p[@]}" | median)
  r=$(awk -v a="$vm" -v b="$pm" 'BEGIN {printf "%.3f", a / b}')
  printf '%-22s cpu verified %6.2fs plain %6.2fs ratio %s (target <= %s) %s\n' "$name" "$vm" "$pm" "$r" "$target" \
    "$(awk -v r="$r" -v t="$target" 'BEGIN {print (r <= t) ? "ok" : "OVER"}')"
}
case_ "FLAC -> MP3 192k" 1.10 -p mp3 --bitrate 192k --rate 44100
case_ "FLAC -> FLAC" 1.5 -p flac
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
