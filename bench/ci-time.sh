#!/usr/bin/env bash
# The CI run's time, cold and warm: clones the repository twice into two new
# folders, runs .ci/run in the first with an empty compiler cache, then in the
# second with the cache the first filled, and prints both wall times, their
# processor time and the second run's cache hit rate.
#
#   bench/ci-time.sh [REPOSITORY] [REF]     (default: this checkout, main)
#
# Targets: the cold run <= 40 min, the warm run (another folder) <= 20 min
# with >= 90 % of its compilations served by the cache. Run it with nothing
# else on the machine (load < 0.5 before): it takes one to two hours here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repo=${1:-$here}
ref=${2:-main}
work=$(mktemp -d "${TMPDIR:-/tmp}/sondel-ci.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR=$work/ccache
mkdir -p "$CCACHE_DIR"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cache $CCACHE_DIR (empty)"

# ccache's own counters, as "hits misses" of the compilations it saw.
cache_counts() {
  ccache --print-stats | awk -F'\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
    $1 == "cache_miss" { m += $2 }
    END { print h + 0, m + 0 }'
}

run_ci() { # NAME
  local dir=$work/$1
  git clone -q --branch "$ref" "$repo" "$dir"
  ccache --zero-stats >/dev/null
  local start end
  start=$(date +%s.%N)
  # Processor time of the whole run, children included, from GNU time.
  /usr/bin/time -f "%U %S" -o "$work/$1.cpu" bash -c "cd '$dir' && .ci/run" >"$work/$1.log" 2>&1 || {
    echo "$1: .ci/run failed; the end of its log:" >&2
    tail -40 "$work/$1.log" >&2
    exit 1
  }
  end=$(date +%s.%N)
  read -r hits misses < <(cache_counts)
  read -r user sys <"$work/$1.cpu"
  awk -v n="$1" -v s="$start" -v e="$end" -v u="$user" -v y="$sys" -v h="$hits" -v m="$misses" 'BEGIN {
    t = h + m
    printf "%s: wall %.1f min, processor %.1f min, cache hits %d of %d (%.1f %%)\n",
           n, (e - s) / 60, (u + y) / 60, h, t, t ? 100 * h / t : 0 }'
}

run_ci cold
run_ci warm
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
