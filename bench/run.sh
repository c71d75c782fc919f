#!/usr/bin/env bash
# Scan speed and memory against du, gdu and ncdu on the same tree in one run.
# Usage: bench/run.sh [FOLDER]   (default: a generated tree of 500,000 files in 25,000 folders)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null

tree="${1:-${TMPDIR:-/tmp}/duskmap-bench-500k}"
if [ ! -d "$tree" ]; then
    echo "Making $tree (500,000 files in 25,000 folders)..." >&2
    build-bench/tools/make_tree "$tree" 500000 20 0
fi
entries=$(find "$tree" | wc -l)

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
# ncdu's interactive scan holds the whole tree, as Duskmap does; it quits on "q" once shown.
out=$(mktemp)
(sleep 15; printf q) | /usr/bin/time -o "$out" -f "%M" script -qfec "ncdu -x '$tree'" /dev/null >/dev/null 2>&1 || true
ncdu_tree_kb=$(tail -1 "$out")
rm -f "$out"

echo "$entries entries, page cache warm, best of three"
printf '%-22s %8s %12s %10s %14s\n' tool seconds "time/duskmap" peak_MB "bytes/entry"
row() {
    printf '%-22s %8s %12s %10.1f %14.1f\n' "$1" "$2" "$( [ "$2" = - ] && echo - || printf '%.2f' "$(echo "$2/$d_s" | bc -l)")" \
        "$(echo "$3/1024" | bc -l)" "$(echo "$3*1024/$entries" | bc -l)"
}
row duskmap "$d_s" "$d_kb"
row "du -s" "$du_s" "$du_kb"
row "gdu -n -p" "$gdu_s" "$gdu_kb"
row "ncdu -0 -o /dev/null" "$ncdu_s" "$ncdu_kb"
row "ncdu (interactive)" - "$ncdu_tree_kb"
echo
echo "Node memory (scan model only):"
build-bench/bench/scan_bench "$tree"
build-bench/bench/scan_bench --synthetic 1000000 | grep -E 'per_node|sizeof'
