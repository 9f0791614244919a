#!/usr/bin/env bash
# Splitting an album image: sondel-convert against the ffmpeg CLI.
#
#   bench/album.sh [MINUTES] [TRACKS] [BIN_DIR]   (default: 60 minutes, 15 tracks, build/bin)
#
# A FLAC image of MINUTES minutes with a cue sheet of TRACKS tracks of equal
# length (in CD frames) is split into FLAC tracks by sondel-convert (the
# sheet named), and by TRACKS runs of ffmpeg with -ss/-to on the image, one
# after another. Target ratio of the times (ours / theirs) <= 0.5.
# The image is to be decoded once, not once per track: the processor time
# (user + system) of the split against that of one ffmpeg run decoding and
# encoding the whole image to FLAC, target <= 1.2.
set -euo pipefail
minutes=${1:-60}
tracks=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${3:-$here/../build/bin}" && pwd)
[ -x "$bin/sondel-convert" ] || { echo "no sondel-convert in $bin (build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-album.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=$((minutes * 60))" \
  -ac 2 -c:a flac -sample_fmt s16 image.flac
frames=$((minutes * 60 * 75))
per=$((frames / tracks))
{
  echo 'TITLE "Bench"'
  echo 'FILE "image.flac" WAVE'
  for ((t = 1; t <= tracks; t++)); do
    f=$(((t - 1) * per))
    printf '  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 %02d:%02d:%02d\n' \
      "$t" "$t" $((f / 4500)) $((f / 75 % 60)) $((f % 75))
  done
} >image.cue
echo "image: $minutes min, $tracks tracks in $work"

# Runs a command; prints its wall time and its processor time (seconds).
timed() {
  /usr/bin/time -f '%e %U %S' -o times.txt "$@" >/dev/null 2>&1
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' times.txt
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

mkdir ours theirs
read -r ours ours_cpu < <(timed "$bin/sondel-convert" -q -p flac -o ours image.cue)
read -r theirs _ < <(timed bash -c '
  for ((t = 0; t < '"$tracks"'; t++)); do
    from=$(awk -v f=$((t * '"$per"')) "BEGIN {printf \"%.6f\", f / 75}")
    to=$(awk -v f=$(((t + 1) * '"$per"')) "BEGIN {printf \"%.6f\", f / 75}")
    end=(-to "$to")
    [ $t -eq $(('"$tracks"' - 1)) ] && end=()
    ffmpeg -nostdin -v error -y -ss "$from" "${end[@]}" -i image.flac -c:a flac "theirs/$t.flac" || exit 1
  done')
read -r _ whole_cpu < <(timed ffmpeg -nostdin -v error -y -i image.flac -c:a flac whole.flac)
[ "$(ls ours | wc -l)" -eq "$tracks" ] || { echo "sondel-convert wrote $(ls ours | wc -l) tracks" >&2; exit 1; }
echo "split into $tracks FLAC tracks: sondel-convert ${ours} s, ffmpeg -ss/-to x$tracks ${theirs} s," \
  "ratio $(ratio "$ours" "$theirs") (target <= 0.5)"
echo "processor time: sondel-convert ${ours_cpu} s, ffmpeg decoding and encoding the whole image ${whole_cpu} s," \
  "ratio $(ratio "$ours_cpu" "$whole_cpu") (target <= 1.2)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
