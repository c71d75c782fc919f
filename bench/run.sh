#!/usr/bin/env bash
# Scan speed and memory against du, gdu and ncdu on the same tree in one run.
# Usage: bench/run.sh [FOLDER]   (default: a generated tree of 1,000,000 files)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null

tree="${1:-${TMPDIR:-/tmp}/duskmap-bench-1m}"
if [ ! -d "$tree" ]; then
    echo "Making $tree (1,000,000 files)..." >&2
    build-bench/tools/make_tree "$tree" 1000000 100 0
fi

# Seconds and peak KB of a command, best of three warm runs.
measure() {
    local best_s="" best_kb="" out
    out=$(mktemp)
    for _ in 1 2 3; do
        /usr/bin/time -o "$out" -f "%e %M" "$@" >/dev/null 2>&1 || true
        local s kb
        read -r s kb < <(tail -1 "$out")
        if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s best_kb=$kb; fi
    done
    rm -f "$out"
    echo "$best_s $best_kb"
}

du -s "$tree" >/dev/null # warm the cache
read -r d_s d_kb < <(measure build-bench/duskmap --exportfiletypes=/dev/null "$tree")
read -r du_s du_kb < <(measure du -s "$tree")
read -r gdu_s gdu_kb < <(measure gdu -n -p "$tree")
read -r ncdu_s ncdu_kb < <(measure ncdu -0 -o /dev/null "$tree")

printf '%-8s %8s %10s %12s\n' tool seconds peak_MB "time/duskmap"
row() { printf '%-8s %8.2f %10.1f %12.2f\n' "$1" "$2" "$(echo "$3/1024" | bc -l)" "$(echo "$2/$d_s" | bc -l)"; }
row duskmap "$d_s" "$d_kb"
row du "$du_s" "$du_kb"
row gdu "$gdu_s" "$gdu_kb"
row ncdu "$ncdu_s" "$ncdu_kb"
echo
echo "Node memory (scan model only):"
build-bench/bench/scan_bench "$tree"
build-bench/bench/scan_bench --synthetic 1000000 | grep -E 'per_node|sizeof'
