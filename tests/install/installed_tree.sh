#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere, and runs the installed programs from there: they must find the
# profile set, the pictures and the LibAV folder of the tree they are in.
#   installed_tree.sh BUILD_DIR PROGRAM...
set -u
build=$1
shift
programs=("$@")
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
must() { [ -e "$1" ] || fail "not installed: ${1#"$tmp"/}"; }

cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
}
# A moved prefix keeps working: nothing points back at the first one, or at
# the build folder.
mv "$tmp/first" "$tmp/tree"
tree=$tmp/tree
cd "$tmp"

for p in "${programs[@]}"; do
  must "$tree/bin/$p"
  must "$tree/share/man/man1/$p.1"
done
must "$tree/share/sondel/formats.dat"
must "$tree/share/bash-completion/completions/sondel-convert"
if [ -e "$tree/bin/sondel" ]; then
  must "$tree/share/sondel/gs.bmp"
  must "$tree/share/sondel/logo.bmp"
  must "$tree/share/applications/example.tavrik.Sondel.desktop"
  must "$tree/share/metainfo/example.tavrik.Sondel.metainfo.xml"
  must "$tree/share/icons/hicolor/scalable/apps/example.tavrik.Sondel.svg"
  for s in 16 24 32 48 64 128 256; do
    png=$tree/share/icons/hicolor/${s}x$s/apps/example.tavrik.Sondel.png
    must "$png"
    size=$(python3 -c 'import struct,sys; print("%dx%d" % struct.unpack(">II", open(sys.argv[1],"rb").read()[16:24]))' "$png" 2>/dev/null)
    [ "$size" = "${s}x$s" ] || fail "$png is $size, not ${s}x$s"
  done
fi

convert=$tree/bin/sondel-convert
# The profile set of the tree.
out=$("$convert" --list-profiles 2>&1) || fail "--list-profiles: $out"
grep -q "MP3 - MPEG Layer 3" <<<"$out" || fail "--list-profiles does not list MP3: $out"

# A conversion with the installed program.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le "$tmp/tone.wav" ||
  fail "ffmpeg could not make the input"
out=$("$convert" -q -p mp3 -o "$tmp/out" "$tmp/tone.wav" 2>&1) || fail "conversion: $out"
codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$tmp/out/tone.mp3" 2>&1)
[ "$codec" = mp3 ] || fail "the converted file holds '$codec', not mp3"

# The LibAV folder of the tree is used: a broken library there fails the load
# and the message names it.
mkdir -p "$tree/lib/sondel/LibAV"
echo "not a library" >"$tree/lib/sondel/LibAV/libavutil.so.57"
out=$("$convert" -q -p mp3 -o "$tmp/out2" "$tmp/tone.wav" 2>&1) && fail "a broken LibAV/libavutil.so.57 was not used"
grep -q "$tree/lib/sondel/LibAV/libavutil.so.57" <<<"$out" || fail "the load error does not name the tree's LibAV: $out"
rm -r "$tree/lib/sondel"

# Without the tree's profile set nothing else is found (not the build's).
mv "$tree/share/sondel/formats.dat" "$tmp/formats.dat"
out=$("$convert" --list-profiles 2>&1) && fail "--list-profiles worked without the tree's profile set"
grep -q "$tree/share/sondel/formats.dat" <<<"$out" || fail "the message does not name the tree's profile set: $out"
mv "$tmp/formats.dat" "$tree/share/sondel/formats.dat"

# The window, offscreen, with a home of its own. A working copy of
# libavutil in the tree's LibAV folder must be the one it loads. Once the
# media libraries are mapped (the start-up has run), SIGTERM closes the
# window as its close button does: it ends with 0 and saves its settings,
# which it does only when it found the profile set.
if [ -e "$tree/bin/sondel" ]; then
  mkdir -p "$tree/lib/sondel/LibAV" "$tmp/home/.run"
  chmod 700 "$tmp/home/.run"
  avutil=$(ldd "$(command -v ffmpeg)" | awk '$1 == "libavutil.so.57" {print $3; exit}')
  [ -n "$avutil" ] && cp -L "$avutil" "$tree/lib/sondel/LibAV/libavutil.so.57"
  HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
    XDG_RUNTIME_DIR=$tmp/home/.run QT_QPA_PLATFORM=offscreen SONDEL_OPEN_CMD=true SONDEL_SHUTDOWN_CMD=false \
    "$tree/bin/sondel" >"$tmp/sondel.log" 2>&1 &
  pid=$!
  mapped=""
  for _ in $(seq 300); do
    if grep -q "libavformat" "/proc/$pid/maps" 2>/dev/null; then
      mapped=$(cat "/proc/$pid/maps")
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$mapped" ] || fail "sondel did not load the media libraries: $(cat "$tmp/sondel.log")"
  if [ -n "$avutil" ]; then
    grep -q "$tree/lib/sondel/LibAV/libavutil.so.57" <<<"$mapped" || fail "sondel did not load the tree's LibAV copy"
  fi
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "sondel did not end after SIGTERM: $(cat "$tmp/sondel.log")"
  else
    wait "$pid"
    rc=$?
    pid=""
    [ "$rc" = 0 ] || fail "sondel ended with $rc after SIGTERM: $(cat "$tmp/sondel.log")"
    conf="$tmp/home/.config/Tavrik/Tavrik Sondel.conf"
    grep -q "recentprofileind=" "$conf" 2>/dev/null || fail "sondel saved no settings at its close"
  fi
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "the installed tree works from $tree"
