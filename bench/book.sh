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
#    encoder, <= 0.6 with two. ROUNDS (default 3) rounds, the median round
#    reported; the hypervisor's steal time is printed per command.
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
# (other work on the machine skews them less than the wall time), the
# seconds the hypervisor gave both cores to other guests (steal) to steal.txt.
steal() { awk '/^cpu / {print $9}' /proc/stat; }
seconds() {
  local t0 t1 s0 s1
  s0=$(steal)
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o cpu.raw "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  s1=$(steal)
  awk '{printf "%.2f", $1 + $2}' cpu.raw > cpu.txt
  awk -v a="$s0" -v b="$s1" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", (b - a) / hz}' > steal.txt
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# ROUNDS rounds (default 3) of the three commands one after the other. A
# virtual machine's cores change speed by a fifth and more from one minute to
# the next (the host's other guests), so each round's ratios are taken
# between commands run close together, and the median round is reported.
rounds=${ROUNDS:-3}
mkdir -p out
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
ffcmd=(ffmpeg -v error -y -f concat -safe 0 -i list.txt -vn -c:a aac -b:a 64k -ac 1 -ar 44100)
: > rounds.txt
for ((r = 1; r <= rounds; r++)); do
  t=$(seconds "${ffcmd[@]}" out/theirs.m4b)
  t_cpu=$(cat cpu.txt) t_steal=$(cat steal.txt)
  o=$(seconds "$bin/sondel-convert" -q --overwrite -p M4B --chunks 1 -o out/one in/*.mp3)
  o_cpu=$(cat cpu.txt) o_steal=$(cat steal.txt)
  w=$(seconds "$bin/sondel-convert" -q --overwrite -p M4B --chunks 2 -o out/two in/*.mp3)
  w_cpu=$(cat cpu.txt) w_steal=$(cat steal.txt)
  echo "round $r: ffmpeg ${t} s (user+sys ${t_cpu} s, steal ${t_steal} s); one encoder ${o} s (${o_cpu} s, steal ${o_steal} s), ratio $(ratio "$o" "$t"); two encoders ${w} s (${w_cpu} s, steal ${w_steal} s), ratio $(ratio "$w" "$t")"
  echo "$t $t_cpu $o $o_cpu $w $w_cpu" >> rounds.txt
done
# The round with the median two-encoder ratio (the one-encoder ratio: its own median).
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
one_ratio=$(awk '{printf "%.3f\n", $3 / $1}' rounds.txt | median)
read -r theirs theirs_cpu one one_cpu two two_cpu < <(awk '{printf "%.6f %s\n", $5 / $1, $0}' rounds.txt | sort -g | awk -v n="$rounds" 'NR == int((n + 1) / 2) {print $2, $3, $4, $5, $6, $7}')
echo "== merge of $count files into M4B, median of $rounds rounds (load after: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "sondel-convert, one encoder: ratio ${one_ratio}  (target <= 1.05)"
echo "sondel-convert, two encoders: ${two} s against ffmpeg's ${theirs} s: ratio $(ratio "$two" "$theirs")  (target <= 0.6)   user+sys ${two_cpu} s, ffmpeg's ${theirs_cpu} s"
# What two busy cores cost each other on this machine (virtual cores may
# share one physical core): the same ffmpeg command twice at once.
/usr/bin/time -f '%e %U %S' -o pair1.txt "${ffcmd[@]}" out/pair1.m4b >/dev/null 2>&1 &
/usr/bin/time -f '%e %U %S' -o pair2.txt "${ffcmd[@]}" out/pair2.m4b >/dev/null 2>&1
wait
pair_cpu=$(cat pair1.txt pair2.txt | awk '{s += $2 + $3} END {printf "%.2f", s / 2}')
echo "ffmpeg twice at once: user+sys ${pair_cpu} s each (alone ${theirs_cpu} s): $(awk -v a="$pair_cpu" -v b="$theirs_cpu" 'BEGIN {printf "%+.0f %%", (a / b - 1) * 100}') when both cores are busy"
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
