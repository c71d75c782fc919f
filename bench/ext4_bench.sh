#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An ext4 file system read from its inode tables against du, ncdu and gdu walking it mounted, in
# one run, the tools taking turns; cold (page cache dropped before every run) and warm. Also the
# folder walk of Duskmap itself (--walk=1), for the memory per entry. Needs root (loop mount,
# dropping the page cache).
# Usage: bench/ext4_bench.sh [FILES] [ROUNDS]   (default 1,000,000 files, 3 rounds; best kept)
# The image is made once with tools/make_tree and kept in ${TMPDIR:-/tmp}/duskmap-ext4-bench.
# DUSKMAP_BENCH_BUILD names a build folder configured with -DDUSKMAP_BENCH=ON to use instead of
# build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DUSKMAP_BENCH_BUILD:-build-bench}
if [ -z "${DUSKMAP_BENCH_BUILD:-}" ]; then
    tools/install-deps.sh bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON \
        -DDUSKMAP_GUI=OFF -DDUSKMAP_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target duskmap make_tree >/dev/null

files=${1:-1000000}
rounds=${2:-3}
work=${TMPDIR:-/tmp}/duskmap-ext4-bench
image="$work/ext4-$files.img"
mnt="$work/mnt"
mkdir -p "$mnt"
trap 'mountpoint -q "$mnt" && umount "$mnt"' EXIT
if [ ! -f "$image" ]; then
    echo "Making $image ($files files through a loop mount)..." >&2
    rm -f "$image.part"
    mke2fs -q -F -t ext4 -N $((files + files / 10 + 1000)) "$image.part" $((files / 100 + 2048))M
    mount -o loop "$image.part" "$mnt"
    "$build/tools/make_tree" "$mnt/data" "$files" 100 100
    umount "$mnt"
    mv "$image.part" "$image"
fi
mount -o loop,ro,noatime "$image" "$mnt"

cold() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}
# Wall seconds and peak resident kilobytes of one run, cold or after a run that warms the cache.
run() { # cold|warm CMD...
    local mode=$1 out
    shift
    out=$(mktemp)
    if [ "$mode" = cold ]; then cold; else "$@" >/dev/null 2>&1 || true; fi
    /usr/bin/time -o "$out" -f "%e %M" "$@" >/dev/null 2>&1 || true
    tail -1 "$out"
    rm -f "$out"
}
tools=(duskmap walk du ncdu gdu)
declare -A cmd=(
    [duskmap]="$build/duskmap --exportfiletypes=/dev/null $mnt"
    [walk]="$build/duskmap --walk=1 --exportfiletypes=/dev/null $mnt"
    [du]="du -s $mnt"
    [ncdu]="ncdu -0 -o /dev/null $mnt"
    [gdu]="gdu -n -p $mnt"
)
declare -A best mem
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for mode in cold warm; do
    for ((r = 1; r <= rounds; ++r)); do
        for tool in "${tools[@]}"; do
            # shellcheck disable=SC2086
            read -r seconds kb < <(run "$mode" ${cmd[$tool]})
            key="$tool.$mode"
            if [ -z "${best[$key]:-}" ] || awk -v a="$seconds" -v b="${best[$key]}" 'BEGIN{exit !(a < b)}'; then
                best[$key]=$seconds
            fi
            mem[$tool]=$kb
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

entries=$("$build/duskmap" --export=/dev/stdout "$mnt" 2>/dev/null | wc -l)
entries=$((entries - 1))
fastest() { # cold|warm: the fastest peer's seconds
    printf '%s\n' "${best[du.$1]}" "${best[ncdu.$1]}" "${best[gdu.$1]}" | sort -g | head -1
}
fc=$(fastest cold)
fw=$(fastest warm)
echo "$entries entries, best of $rounds, wall seconds; ratio: to the fastest peer (du, ncdu, gdu)"
printf '| %-32s | %6s | %6s | %10s | %10s | %11s |\n' reader cold warm "cold ratio" "warm ratio" "bytes/entry"
echo "|----------------------------------|--------|--------|------------|------------|-------------|"
row() { # NAME TOOL
    printf '| %-32s | %6.2f | %6.2f | %10.2f | %10.2f | %11.0f |\n' "$1" "${best[$2.cold]}" "${best[$2.warm]}" \
        "$(echo "${best[$2.cold]} / $fc" | bc -l)" "$(echo "${best[$2.warm]} / $fw" | bc -l)" \
        "$(echo "${mem[$2]} * 1024 / $entries" | bc -l)"
}
row "duskmap (inode tables)" duskmap
row "duskmap --walk=1 (folder walk)" walk
row "du -s" du
row "ncdu -0 -o /dev/null" ncdu
row "gdu -n -p" gdu
# The floor: the used inode tables and the folder blocks, read in sequence at the disk's speed.
used=$(df --output=iused "$mnt" | tail -1 | tr -d ' ')
inode_size=$(dumpe2fs -h "$image" 2>/dev/null | awk -F: '/^Inode size/ {print $2+0}')
block=$(dumpe2fs -h "$image" 2>/dev/null | awk -F: '/^Block size/ {print $2+0}')
folders=$(find "$mnt" -xdev -type d | wc -l)
bytes=$((used * inode_size + folders * block))
cold
start=$(date +%s.%N)
dd if="$image" of=/dev/null bs=4M count=$((bytes / 4194304 + 1)) status=none
end=$(date +%s.%N)
echo "floor: $used inodes x $inode_size bytes + $folders folder blocks x $block bytes =" \
    "$((bytes / 1048576)) MiB, read in sequence cold in $(echo "$end - $start" | bc -l | cut -c1-5) s"
