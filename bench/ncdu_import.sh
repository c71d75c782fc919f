#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reading an ncdu export: Duskmap's import against ncdu's own (ncdu -f FILE -o /dev/null, which
# reads and writes it again), on an export of about 1,000,000 entries that ncdu -o made of a
# generated tree, in one run.
# Usage: bench/ncdu_import.sh [EXPORT] [RUNS]
#   EXPORT  default: ncdu -o of the tree that bench/run.sh generates (1,000,000 files in 50,000
#           folders), made once and kept beside it
#   RUNS    rounds, default 5; each round runs both tools once, in turn, so that other load falls
#           on both alike. Medians are shown, with peak memory and memory per entry; with the
#           default export, the folder walk of its tree too (its memory per entry for comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null

tree="${TMPDIR:-/tmp}/duskmap-bench-1m"
file="${1:-${TMPDIR:-/tmp}/duskmap-bench-1m.ncdu.json}"
runs="${2:-5}"
if [ ! -f "$file" ]; then
    if [ ! -d "$tree" ]; then
        echo "Making $tree (1,000,000 files in 50,000 folders)..." >&2
        build-bench/tools/make_tree "$tree" 1000000 20 0
    fi
    echo "Exporting it with ncdu -o..." >&2
    ncdu -0 -o "$file" "$tree"
fi
entries=$(grep -o '"name":' "$file" | wc -l)

names=("duskmap --exportfiletypes=/dev/null" "ncdu -f -o /dev/null" "duskmap folder walk of the tree")
command_of() {
    case "$1" in
        0) echo "build-bench/duskmap --exportfiletypes=/dev/null $file" ;;
        1) echo "ncdu -f $file -o /dev/null" ;;
        2) echo "build-bench/duskmap --exportfiletypes=/dev/null $tree" ;;
    esac
}
# The walk of the tree the export was made of, for its memory per entry.
tools=(0 1)
[ -z "${1:-}" ] && [ -d "$tree" ] && tools+=(2)

declare -A wall rss
measured=$(mktemp)
trap 'rm -f "$measured"' EXIT
for ((r = 0; r < runs; r++)); do
    for i in "${tools[@]}"; do
        /usr/bin/time -o "$measured" -f "%e %M" $(command_of "$i") >/dev/null 2>&1 || true
        out=$(tail -1 "$measured")
        wall[$i]+="${out%% *} "
        rss[$i]+="${out##* } "
    done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf "%s entries in %s (%s bytes)\n" "$entries" "$file" "$(stat -c %s "$file")"
printf "%-38s %9s %10s %12s %12s\n" tool "wall s" "peak MiB" "bytes/entry" "x ncdu"
ncdu_wall=$(echo "${wall[1]}" | median)
for i in "${tools[@]}"; do
    w=$(echo "${wall[$i]}" | median)
    m=$(echo "${rss[$i]}" | median)
    printf "%-38s %9s %10.1f %12.0f %12.2f\n" "${names[$i]}" "$w" "$(echo "$m / 1024" | bc -l)" \
        "$(echo "$m * 1024 / $entries" | bc -l)" "$(echo "$w / $ncdu_wall" | bc -l)"
done
