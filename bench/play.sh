#!/usr/bin/env bash
# CPU time of playing a 60-second FLAC to its end: sondel-play --autoexit
# --no-video against Debian's ffplay -nodisp -autoexit, both in real time
# with SDL's "disk" audio driver (or "dummy": BENCH_SDL_DRIVER=dummy) writing
# into a temporary folder. sondel-play uses its own copy of SDL 1.2, ffplay
# uses SDL2; the driver of each is printed. The figure is the ratio of the
# median CPU times (user + system) of BENCH_RUNS runs (default 3).
#
#   bench/play.sh [BIN_DIR]      (default: build/bin)
#
# Target: ratio <= 1.2.
#
# Then the latency of the player's exact seek (from the call to the first
# sample of the asked time handed to the audio device) in a 20 s H.264 video
# with key frames 10 s apart, against the wall time Debian's ffmpeg takes to
# decode from the same file's start to the same time (-ss before -i, one
# frame and a few samples out). Target: <= 0.3 s for every seek.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
tool=$(cd "$bin" && pwd)/sondel-play
seekbench=$(cd "$bin" && pwd)/sondel-play-seek-bench
[ -x "$tool" ] && [ -x "$seekbench" ] || { echo "no sondel-play or sondel-play-seek-bench in $bin (build first)" >&2; exit 1; }
command -v ffplay >/dev/null && command -v ffmpeg >/dev/null || { echo "ffmpeg/ffplay missing" >&2; exit 1; }
runs=${BENCH_RUNS:-3}
driver=${BENCH_SDL_DRIVER:-disk}

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-bench-play.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# CPU time (user + system, s) and wall time of one command.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t
if r.returncode != 0:
    sys.exit("failed (%d): %s" % (r.returncode, " ".join(sys.argv[1:])))
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %.4f" % (u.ru_utime + u.ru_stime, wall))
PY
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "SDL: sondel-play $(dpkg-query -W -f='libsdl1.2debian ${Version}' libsdl1.2debian 2>/dev/null), ffplay $(dpkg-query -W -f='libsdl2-2.0-0 ${Version}' libsdl2-2.0-0 2>/dev/null)"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=60" -f lavfi -i "anoisesrc=d=60:a=0.05" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 -c:a flac in60.flac

# Both play in real time: SDL2's disk driver waits one buffer's duration by
# default; SDL 1.2's waits SDL_DISKAUDIODELAY ms per buffer of 1024 frames.
ours_env=(env SDL_AUDIODRIVER="$driver" SDL_DISKAUDIOFILE="$work/ours.raw" SDL_DISKAUDIODELAY=23
  XDG_CACHE_HOME="$work/cache")
theirs_env=(env -u SDL_DISKAUDIODELAY SDL_AUDIODRIVER="$driver" SDL_DISKAUDIOFILE="$work/theirs.raw")
echo "sondel-play: SDL 1.2 audio driver \"$driver\"; ffplay: SDL2 audio driver \"$driver\""

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  m=$(measure "${ours_env[@]}" "$tool" --autoexit --no-video in60.flac)
  ours+=("${m% *}")
  echo "  sondel-play run $((i + 1)): cpu ${m% *} s, wall ${m#* } s"
  m=$(measure "${theirs_env[@]}" ffplay -v error -nodisp -autoexit in60.flac)
  theirs+=("${m% *}")
  echo "  ffplay      run $((i + 1)): cpu ${m% *} s, wall ${m#* } s"
done
if [ "$driver" = disk ]; then
  echo "  audio written: sondel-play $(stat -c %s ours.raw) bytes, ffplay $(stat -c %s theirs.raw) bytes"
fi
o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
awk -v o="$o" -v t="$t" 'BEGIN {r = o / t; printf "%-44s cpu ours %6.3fs ffplay %6.3fs ratio %.3f (target <= 1.2) %s\n", "60 s FLAC played to the end", o, t, r, (r <= 1.2) ? "ok" : "OVER"}'

# The exact seek.
ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=20" -f lavfi -i "sine=frequency=440:duration=20" \
  -c:v libx264 -g 250 -keyint_min 250 -sc_threshold 0 -c:a aac -shortest gop10.mkv
targets=(3 9.9 13 19.5)
"${ours_env[@]}" SDL_VIDEODRIVER=dummy "$seekbench" gop10.mkv "${targets[@]}" | tee seek.txt | sed 's/^/  /'
worst=$(awk '/largest/ {print $(NF-1)}' seek.txt)
ref=()
for t in "${targets[@]}"; do
  m=$(measure ffmpeg -v error -ss "$t" -i gop10.mkv -frames:v 1 -t 0.05 -f null -)
  ref+=("${m#* }")
  echo "  ffmpeg -ss $t: ${m#* } s wall"
done
r=$(printf '%s\n' "${ref[@]}" | sort -g | tail -1)
awk -v o="$worst" -v t="$r" 'BEGIN {printf "%-44s ours %6.3fs ffmpeg %6.3fs ratio %.3f (target: ours <= 0.3 s) %s\n", "exact seek, key frames 10 s apart (largest)", o, t, o / t, (o <= 0.3) ? "ok" : "OVER"}'
