#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Folder-walk speed against du, gdu and ncdu on one tree, cold and warm, as ratios in one run.
# Usage: bench/run.sh [FOLDER] [RUNS]
#   FOLDER  default: a generated tree of 1,051,751 entries (1,000,000 files in 50,000 folders)
#   RUNS    rounds per mode, default 3; each round runs every tool once, in turn, so that other
#           load on the machine falls on all of them alike. The median of the rounds is shown.
# Cold runs drop the page cache before each run (sync; echo 3 > /proc/sys/vm/drop_caches), which
# needs root; without it only the warm table is made. Columns: wall, user and system seconds,
# CPU use, the disk's mean queue depth during the run (from /sys/block/DEV/stat), the system
# time per entry, peak memory, and the wall time as a multiple of Duskmap's. BENCH_MODES=warm
# skips the cold runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null

tree="${1:-${TMPDIR:-/tmp}/duskmap-bench-1m}"
runs="${2:-3}"
if [ ! -d "$tree" ]; then
    echo "Making $tree (1,000,000 files in 50,000 folders)..." >&2
    build-bench/tools/make_tree "$tree" 1000000 20 0
fi
entries=$(find "$tree" | wc -l)
disk=$(lsblk -no PKNAME "$(df --output=source "$tree" | tail -1)" 2>/dev/null | head -1)
[ -n "$disk" ] || disk=$(basename "$(df --output=source "$tree" | tail -1)")
stat_file="/sys/block/$disk/stat"

names=("duskmap" "duskmap, 1 thread" "du -s" "gdu -n -p" "ncdu -0 -o")
command_of() {
    case "$1" in
        0) echo "build-bench/duskmap --exportfiletypes=/dev/null $tree" ;;
        1) echo "env DUSKMAP_WALK_THREADS=1 build-bench/duskmap --exportfiletypes=/dev/null $tree" ;;
        2) echo "du -s $tree" ;;
        3) echo "gdu -n -p $tree" ;;
        4) echo "ncdu -0 -o /dev/null $tree" ;;
    esac
}

# Milliseconds requests spent queued or in service, summed over requests (field 11).
queue_ms() { [ -r "$stat_file" ] && awk '{print $11}' "$stat_file" || echo 0; }

results=$(mktemp)
out=$(mktemp)
trap 'rm -f "$results" "$out"' EXIT

# One run: mode tool wall user sys cpu peak_kb queue_depth
run_one() {
    local mode=$1 tool=$2 q0 q1
    if [ "$mode" = cold ]; then
        sync
        echo 3 >/proc/sys/vm/drop_caches
    fi
    q0=$(queue_ms)
    # shellcheck disable=SC2046
    /usr/bin/time -o "$out" -f "%e %U %S %P %M" $(command_of "$tool") >/dev/null 2>&1 || true
    q1=$(queue_ms)
    read -r wall user sys cpu kb < <(tail -1 "$out")
    local depth
    depth=$(awk -v a="$q0" -v b="$q1" -v w="$wall" 'BEGIN{ printf "%.1f", (w > 0 ? (b - a) / (w * 1000) : 0) }')
    echo "$mode $tool $wall $user $sys ${cpu%\%} $kb $depth" >>"$results"
}

modes=(warm)
if [ "${BENCH_MODES:-cold warm}" = warm ]; then
    :
elif [ "$(id -u)" -eq 0 ] && (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    modes=(cold warm)
else
    echo "Not root or the page cache cannot be dropped here: warm runs only." >&2
fi
for mode in "${modes[@]}"; do
    [ "$mode" = warm ] && du -s "$tree" >/dev/null # warm the cache
    for ((round = 1; round <= runs; ++round)); do
        for tool in 0 1 2 3 4; do
            run_one "$mode" "$tool"
        done
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
column_of() { awk -v m="$1" -v t="$2" -v c="$3" '$1 == m && $2 == t { print $c }' "$results" | median; }

echo "$entries entries in $tree; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median of $runs rounds; queue = mean requests in the disk's queue ($disk)"
for mode in "${modes[@]}"; do
    ours=$(column_of "$mode" 0 3)
    echo
    printf '%-5s %-18s %7s %7s %7s %5s %6s %9s %8s %9s\n' "$mode" tool wall_s user_s sys_s cpu% queue "sys_us/e" peak_MB "x_duskmap"
    for tool in 0 1 2 3 4; do
        wall=$(column_of "$mode" "$tool" 3)
        user=$(column_of "$mode" "$tool" 4)
        sys=$(column_of "$mode" "$tool" 5)
        cpu=$(column_of "$mode" "$tool" 6)
        kb=$(column_of "$mode" "$tool" 7)
        depth=$(column_of "$mode" "$tool" 8)
        printf '%-5s %-18s %7.2f %7.2f %7.2f %5.0f %6.1f %9.2f %8.0f %9.2f\n' "$mode" "${names[$tool]}" \
            "$wall" "$user" "$sys" "$cpu" "$depth" "$(echo "$sys * 1000000 / $entries" | bc -l)" \
            "$(echo "$kb / 1024" | bc -l)" "$(echo "$wall / $ours" | bc -l)"
    done
    fastest=$(for tool in 2 3 4; do column_of "$mode" "$tool" 3; done | sort -g | head -1)
    ncdu=$(column_of "$mode" 4 3)
    printf '%s: duskmap / fastest peer %.2f, duskmap / ncdu -o %.2f\n' "$mode" \
        "$(echo "$ours / $fastest" | bc -l)" "$(echo "$ours / $ncdu" | bc -l)"
done

echo
echo "Node memory (scan model only):"
build-bench/bench/scan_bench "$tree"
build-bench/bench/scan_bench --synthetic 1000000 | grep -E 'per_node|sizeof'
