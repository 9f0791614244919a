#!/usr/bin/env bash
# Benchmarks of sondel-convert against Debian's ffmpeg/ffprobe on the same
# generated inputs. Every figure is a ratio (ours / theirs) of the median of
# five runs; peak memory is a difference in MB.
#
#   bench/run.sh [BIN_DIR]      (default: build/bin)
#   BENCH_SECTIONS="1 5" bench/run.sh    runs only those sections
#
# Targets: 1. single jobs <= 1.05; 2. eight files with -j 2 <= 0.60;
# 3. peak memory 60 min - 1 min <= 10 MB; 4. --info over 200 files <= 1.2;
# 5. measuring a file's loudness against decoding it <= 1.3; 6. eight files
# normalised to MP3 against the same conversion without normalising <= 1.15;
# 7. one 10-minute file converted with --chunks 2 <= 0.60 (MP3, AAC, Opus);
# 8. eight 2-minute files converted in the window (scripted, "Files at once"
# at its default) against eight ffmpeg runs one after another <= 0.55;
# 9. a 60 s 640x360 video to MKV (H.264 at the encoder's default preset +
# AAC) <= 1.05, and the same through a crop and a scale filter <= 1.05 (both
# with the encoders' default threads); bench/instructions.sh compares the
# instruction counts of both, which the machine's load does not change;
# 10. CPU time of a conversion with --verify against the same without, for
# the 10-minute FLAC to MP3 192k <= 1.10 and to FLAC <= 1.5 (ffmpeg's own
# figure beside them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
tool=$(cd "$bin" && pwd)/sondel-convert
loudness=$(cd "$bin" && pwd)/sondel-loudness-bench
window=$(cd "$bin" && pwd)/sondel-window-run
for t in "$tool" "$loudness"; do
  [ -x "$t" ] || { echo "no $(basename "$t") in $bin (build first)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "ffmpeg/ffprobe missing" >&2; exit 1; }
runs=${BENCH_RUNS:-5}
sections=" ${BENCH_SECTIONS:-1 2 3 4 5 6 7 8 9 10} "
want() { [[ "$sections" == *" $1 "* ]]; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall time (s), peak resident memory (kB) and CPU time (user + system, s)
# of one command.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t
if r.returncode != 0:
    sys.exit("failed (%d): %s" % (r.returncode, " ".join(sys.argv[1:])))
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %d %.4f" % (wall, u.ru_maxrss, u.ru_utime + u.ru_stime))
PY
}
# Median wall time and median CPU time of $runs runs of a shell snippet
# ("WALL CPU"). The CPU figure shows the cost apart from the machine's load.
median_time() {
  local walls=() cpus=() m
  for ((i = 0; i < runs; i++)); do
    rm -rf out && mkdir out
    m=$(measure bash -c "$1")
    walls+=("$(echo "$m" | cut -d' ' -f1)")
    cpus+=("$(echo "$m" | cut -d' ' -f3)")
  done
  local med='{a[NR]=$1} END {print a[int((NR+1)/2)]}'
  echo "$(printf '%s\n' "${walls[@]}" | sort -g | awk "$med") $(printf '%s\n' "${cpus[@]}" | sort -g | awk "$med")"
}
# The same for two snippets run in turns (A, B, A, B, ...), so that a drift
# of the machine's speed during the runs weighs on both alike; sets
# pair_a and pair_b ("WALL CPU" each).
median_pair() {
  local wa=() ca=() wb=() cb=() m
  for ((i = 0; i < runs; i++)); do
    rm -rf out && mkdir out
    m=$(measure bash -c "$1")
    wa+=("$(echo "$m" | cut -d' ' -f1)") ca+=("$(echo "$m" | cut -d' ' -f3)")
    rm -rf out && mkdir out
    m=$(measure bash -c "$2")
    wb+=("$(echo "$m" | cut -d' ' -f1)") cb+=("$(echo "$m" | cut -d' ' -f3)")
  done
  local med='{a[NR]=$1} END {print a[int((NR+1)/2)]}'
  pair_a="$(printf '%s\n' "${wa[@]}" | sort -g | awk "$med") $(printf '%s\n' "${ca[@]}" | sort -g | awk "$med")"
  pair_b="$(printf '%s\n' "${wb[@]}" | sort -g | awk "$med") $(printf '%s\n' "${cb[@]}" | sort -g | awk "$med")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
report() {  # name "ours_wall ours_cpu" "theirs_wall theirs_cpu" target
  local ow oc tw tc
  read -r ow oc <<<"$2"
  read -r tw tc <<<"$3"
  local r; r=$(ratio "$ow" "$tw")
  local ok; ok=$(awk -v r="$r" -v t="$4" 'BEGIN {print (r <= t) ? "ok" : "OVER"}')
  printf '%-38s wall ours %7.2fs ffmpeg %7.2fs ratio %s (target <= %s) %s; cpu ours %7.2fs ffmpeg %7.2fs ratio %s\n' \
    "$1" "$ow" "$tw" "$r" "$4" "$ok" "$oc" "$tc" "$(ratio "$oc" "$tc")"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "generating inputs in $work ..."
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600" -f lavfi -i "anoisesrc=d=600:a=0.05" \
  -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 -c:a flac in10.flac
ffmpeg -v error -i in10.flac -c:a pcm_s16le in10.wav
if want 2 || want 6 || want 8; then
  for i in 1 2 3 4 5 6 7 8; do
    ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + i * 50)):duration=120" -ac 2 -ar 44100 -c:a flac "two$i.flac"
  done
fi
if want 3; then
  ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3600" -ac 2 -ar 44100 -c:a flac in60.flac
  ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=60" -ac 2 -ar 44100 -c:a flac in1.flac
fi
if want 4; then
  mkdir small
  ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.2" small/f1.mp3
  for i in $(seq 2 200); do cp small/f1.mp3 "small/f$i.mp3"; done
fi

if want 1; then
echo "1. single jobs (one thread each: -j 1 --chunks 1)"
ours=$(median_time "'$tool' -q -j 1 --chunks 1 -p mp3 --bitrate 192k --rate 44100 -o out in10.flac")
theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.flac -c:a libmp3lame -b:a 192k -ar 44100 -ac 2 out/x.mp3")
report "FLAC -> MP3 192k" "$ours" "$theirs" 1.05
ours=$(median_time "'$tool' -q -j 1 --chunks 1 -p 'AAC - ' --bitrate 192k -o out in10.flac")
theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.flac -c:a aac -b:a 192k -ar 44100 -ac 2 out/x.aac")
report "FLAC -> AAC 192k" "$ours" "$theirs" 1.05
ours=$(median_time "'$tool' -q -j 1 --chunks 1 -p ogg --options 'aq=5' -o out in10.flac")
theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.flac -c:a libvorbis -q:a 5 -ar 44100 -ac 2 out/x.ogg")
report "FLAC -> Vorbis q5" "$ours" "$theirs" 1.05
ours=$(median_time "'$tool' -q -j 1 --chunks 1 -p flac -o out in10.wav")
theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.wav -c:a flac -ar 44100 -ac 2 out/x.flac")
report "WAV -> FLAC" "$ours" "$theirs" 1.05

fi
if want 2; then
echo "2. eight 2-minute files to MP3"
ours=$(median_time "'$tool' -q -j 2 -p mp3 -o out two*.flac")
theirs=$(median_time "for f in two*.flac; do ffmpeg -v error -threads 1 -i \$f -c:a libmp3lame -b:a 192k out/\${f%.flac}.mp3; done")
report "8 x 2 min, -j 2 vs one after another" "$ours" "$theirs" 0.60

fi
if want 3; then
echo "3. peak memory"
rm -rf out && mkdir out
m60=$(measure "$tool" -q -p flac --rate 48000 -o out in60.flac | cut -d' ' -f2)
rm -rf out && mkdir out
m1=$(measure "$tool" -q -p flac --rate 48000 -o out in1.flac | cut -d' ' -f2)
awk -v a="$m60" -v b="$m1" 'BEGIN {d = (a - b) / 1024; printf "%-44s 60 min %d kB  1 min %d kB  difference %.1f MB (target <= 10) %s\n", "FLAC -> FLAC 48 kHz peak resident memory", a, b, d, (d <= 10) ? "ok" : "OVER"}'

fi
if want 4; then
echo "4. --info over 200 small files"
ours=$(median_time "'$tool' --info small/*.mp3")
theirs=$(median_time "for f in small/*.mp3; do ffprobe -v error -show_format -show_streams \$f; done")
report "--info vs ffprobe per file" "$ours" "$theirs" 1.2

fi
if want 5; then
echo "5. loudness of the 10-minute FLAC (one thread each)"
ours=$(median_time "'$loudness' in10.flac")
theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.flac -f null -")
report "measuring vs decoding" "$ours" "$theirs" 1.3
# For comparison, not a target: ffmpeg's own loudness meter, and a
# conversion to MP3 that a measurement would precede.
filter=$(median_time "ffmpeg -v error -threads 1 -i in10.flac -af ebur128=peak=true -f null -")
mp3=$(median_time "'$tool' -q -j 1 --chunks 1 -p mp3 --bitrate 192k --rate 44100 -o out in10.flac")
read -r ow oc <<<"$ours"
read -r fw fc <<<"$filter"
read -r mw mc <<<"$mp3"
printf '%-38s wall %7.2fs vs %7.2fs ratio %s; cpu %7.2fs vs %7.2fs ratio %s\n' "measuring vs ffmpeg's ebur128 filter" \
  "$ow" "$fw" "$(ratio "$ow" "$fw")" "$oc" "$fc" "$(ratio "$oc" "$fc")"
printf '%-38s wall %s cpu %s (a measurement before each conversion)\n' "(measuring + MP3) / MP3" \
  "$(ratio "$(awk -v a="$ow" -v b="$mw" 'BEGIN {print a + b}')" "$mw")" \
  "$(ratio "$(awk -v a="$oc" -v b="$mc" 'BEGIN {print a + b}')" "$mc")"

fi
if want 6; then
echo "6. eight 2-minute files to MP3, normalised (-j 2 both)"
median_pair "'$tool' -q -j 2 --chunks 1 -p mp3 -o out two*.flac" \
  "'$tool' -q -j 2 --chunks 1 -p mp3 --loudness normalize -o out two*.flac"
plain=$pair_a normalised=$pair_b
read -r pw pc <<<"$plain"
read -r nw nc <<<"$normalised"
r=$(ratio "$nw" "$pw")
printf '%-38s wall %7.2fs vs %7.2fs ratio %s (target <= 1.15) %s; cpu %7.2fs vs %7.2fs ratio %s\n' \
  "normalising vs converting" "$nw" "$pw" "$r" "$(awk -v r="$r" 'BEGIN {print (r <= 1.15) ? "ok" : "OVER"}')" \
  "$nc" "$pc" "$(ratio "$nc" "$pc")"
# Not a target: the same comparison with the plain conversions given the
# normalising gain as a volume. A louder signal costs the MP3 encoder more
# work of its own; this line leaves that out and shows what measuring costs.
gain=$("$tool" -j 2 --chunks 1 -p mp3 --loudness normalize -o out --overwrite two*.flac 2>/dev/null |
  sed -n 's/^loudness: .*; gain \([-+][0-9.]*\) dB.*/\1/p' | awk '{s += $1; n++} END {if (n) printf "%.2f", s / n}')
if [ -n "$gain" ]; then
  volume=$(awk -v g="$gain" 'BEGIN {printf "%d", 100 * 10 ^ (g / 20) + 0.5}')
  median_pair "'$tool' -q -j 2 --chunks 1 -p mp3 --volume $volume -o out two*.flac" \
    "'$tool' -q -j 2 --chunks 1 -p mp3 --loudness normalize -o out two*.flac"
  read -r pw pc <<<"$pair_a"
  read -r nw nc <<<"$pair_b"
  printf '%-38s wall %7.2fs vs %7.2fs ratio %s; cpu %7.2fs vs %7.2fs ratio %s (mean gain %s dB)\n' \
    "normalising vs --volume $volume" "$nw" "$pw" "$(ratio "$nw" "$pw")" "$nc" "$pc" "$(ratio "$nc" "$pc")" "$gain"
fi

fi
if want 7; then
echo "7. the 10-minute FLAC converted with --chunks 2 (ffmpeg: one thread, as it encodes audio)"
chunk_case() {  # name profile extension bitrate ffmpeg-args
  local ours serial theirs
  median_pair "'$tool' -q --chunks 2 -p '$2' --bitrate $4 -o out in10.flac" \
    "ffmpeg -v error -threads 1 -i in10.flac $5 out/x.$3"
  ours=$pair_a theirs=$pair_b
  serial=$(median_time "'$tool' -q --chunks 1 -p '$2' --bitrate $4 -o out in10.flac")
  report "$1, --chunks 2" "$ours" "$theirs" 0.60
  read -r sw sc <<<"$serial"
  read -r ow oc <<<"$ours"
  printf '%-38s wall %7.2fs cpu %7.2fs; chunked / one piece: wall %s cpu %s\n' "  (--chunks 1)" "$sw" "$sc" \
    "$(ratio "$ow" "$sw")" "$(ratio "$oc" "$sc")"
}
chunk_case "FLAC -> MP3 192k" mp3 mp3 192k "-c:a libmp3lame -b:a 192k -ar 44100 -ac 2"
chunk_case "FLAC -> AAC 192k" 'AAC - ' aac 192k "-c:a aac -b:a 192k -ar 44100 -ac 2"
chunk_case "FLAC -> Opus 128k" opus opus 128k "-c:a libopus -b:a 128k -ar 48000 -ac 2"
rm -rf out && mkdir out
m=$(measure "$tool" -q --chunks 2 -p mp3 --bitrate 192k -o out in10.flac | cut -d' ' -f2)
echo "peak resident memory of the MP3 run with --chunks 2: $m kB"

fi
if want 8; then
if [ -x "$window" ]; then
echo "8. eight 2-minute files to MP3 in the window (offscreen, Files at once: the cores)"
mkdir -p config
ours=$(median_time "XDG_CONFIG_HOME='$work/config' QT_QPA_PLATFORM=offscreen '$window' '$work/out' 'MP3 - MPEG Layer 3' two*.flac")
theirs=$(median_time "for f in two*.flac; do ffmpeg -v error -threads 1 -i \$f -c:a libmp3lame -b:a 192k -ar 44100 -ac 2 out/\${f%.flac}.mp3; done")
report "window, 8 x 2 min vs one after another" "$ours" "$theirs" 0.55
else
echo "8. skipped: no sondel-window-run in $bin (a build without the window)"
fi

fi
if want 9; then
echo "9. a 60 s 640x360 video to MKV, H.264 + AAC (one job each)"
ffmpeg -v error -f lavfi -i "testsrc=size=640x360:rate=25:duration=60" -f lavfi -i "sine=frequency=440:duration=60" \
  -ac 2 -ar 44100 -c:v mpeg4 -q:v 4 -c:a aac -b:a 128k -shortest v60.mp4
ours=$(median_time "'$tool' -q -j 1 -p m4a --container mkv --video --bitrate 128k -o out v60.mp4")
theirs=$(median_time "ffmpeg -v error -i v60.mp4 -c:v libx264 -c:a aac -b:a 128k -ar 44100 -ac 2 out/x.mkv")
report "MP4 -> MKV libx264 + AAC" "$ours" "$theirs" 1.05
ours=$(median_time "'$tool' -q -j 1 -p m4a --container mkv --video --bitrate 128k --options 'vf=crop=480:360,scale=320:240' -o out v60.mp4")
theirs=$(median_time "ffmpeg -v error -i v60.mp4 -c:v libx264 -vf crop=480:360,scale=320:240 -c:a aac -b:a 128k -ar 44100 -ac 2 out/x.mkv")
report "the same with vf=crop=480:360,scale=320:240" "$ours" "$theirs" 1.05

fi
if want 10; then
echo "10. --verify: the output decoded whole and checked (one thread each; CPU time is the figure)"
verify_case() {  # name sondel-convert-args target ffmpeg-args
  local plain verified theirs pc vc
  median_pair "'$tool' -q -j 1 --chunks 1 $2 --verify -o out in10.flac" \
    "'$tool' -q -j 1 --chunks 1 $2 -o out in10.flac"
  verified=$pair_a plain=$pair_b
  theirs=$(median_time "ffmpeg -v error -threads 1 -i in10.flac $4")
  read -r _ vc <<<"$verified"
  read -r _ pc <<<"$plain"
  local r; r=$(ratio "$vc" "$pc")
  printf '%-38s cpu verified %7.2fs plain %7.2fs ratio %s (target <= %s) %s; ffmpeg cpu %7.2fs\n' "$1" "$vc" "$pc" \
    "$r" "$3" "$(awk -v r="$r" -v t="$3" 'BEGIN {print (r <= t) ? "ok" : "OVER"}')" "$(echo "$theirs" | cut -d' ' -f2)"
}
verify_case "FLAC -> MP3 192k, --verify" "-p mp3 --bitrate 192k --rate 44100" 1.10 "-c:a libmp3lame -b:a 192k -ar 44100 -ac 2 out/x.mp3"
verify_case "FLAC -> FLAC, --verify" "-p flac" 1.5 "-c:a flac out/x.flac"

fi
