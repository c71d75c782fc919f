#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An NTFS volume listed from its MFT against folder walks of the same volume mounted with
# ntfs-3g (du, gdu, ncdu) and The Sleuth Kit's fls, in one run.
# Usage: bench/ntfs_bench.sh [FILES]   (default 200,000 files on a 2 GiB image)
# The image is made once and kept in ${TMPDIR:-/tmp}/duskmap-ntfs-bench; the page cache is warm.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON -DDUSKMAP_TESTS=OFF >/dev/null
cmake --build build-bench >/dev/null

files=${1:-200000}
work=${TMPDIR:-/tmp}/duskmap-ntfs-bench
image="$work/volume-$files.img"
mnt="$work/mnt"
mkdir -p "$mnt"
trap 'mountpoint -q "$mnt" && umount "$mnt"' EXIT
if [ ! -f "$image" ]; then
    echo "Making $image ($files files through ntfs-3g; this takes a while)..." >&2
    truncate -s 2G "$image.part"
    mkntfs -q -F -f "$image.part" 2>/dev/null
    ntfs-3g "$image.part" "$mnt"
    build-bench/tools/make_tree "$mnt/data" "$files" 100 100
    umount "$mnt"
    mv "$image.part" "$image"
fi

# Best of three of REPEAT runs in a row of a command, per run: user, system and wall seconds
# (the best by user + system). Repeating the fast readers keeps the 10 ms resolution of the
# times small beside what they measure.
measure() { # REPEAT CMD...
    local repeat=$1 out best="" line
    shift
    out=$(mktemp)
    for _ in 1 2 3; do
        /usr/bin/time -o "$out" -f "%U %S %e" sh -c 'n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null 2>&1; done' sh "$repeat" "$@" || true
        line=$(tail -1 "$out" | awk -v n="$repeat" '{printf "%.4f %.4f %.4f", $1/n, $2/n, $3/n}')
        if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN{split(a,x," ");split(b,y," ");exit !(x[1]+x[2] < y[1]+y[2])}'; then best=$line; fi
    done
    rm -f "$out"
    echo "$best"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r d_u d_s d_w < <(measure 10 build-bench/duskmap --exportfiletypes=/dev/null "$image")
read -r f_u f_s f_w < <(measure 1 fls -r -p "$image")
ntfs-3g -o ro "$image" "$mnt"
read -r du_u du_s du_w < <(measure 1 du -s "$mnt")
read -r g_u g_s g_w < <(measure 1 gdu -n -p "$mnt")
read -r n_u n_s n_w < <(measure 1 ncdu -0 -o /dev/null "$mnt")
umount "$mnt"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

entries=$(build-bench/duskmap --export=/dev/stdout "$image" 2>/dev/null | wc -l)
echo "$((entries - 1)) entries; best of three, seconds per run"
printf '%-28s %8s %8s %8s %8s %12s %12s\n' reader user system cpu wall "cpu/duskmap" "wall/duskmap"
d_c=$(echo "$d_u + $d_s" | bc -l)
row() {
    local c
    c=$(echo "$2 + $3" | bc -l)
    printf '%-28s %8.3f %8.3f %8.3f %8.3f %12.1f %12.1f\n' "$1" "$2" "$3" "$c" "$4" \
        "$(echo "$c / $d_c" | bc -l)" "$(echo "$4 / $d_w" | bc -l)"
}
row "duskmap (MFT of the image)" "$d_u" "$d_s" "$d_w"
row "fls -r -p (MFT of the image)" "$f_u" "$f_s" "$f_w"
row "du (ntfs-3g mount)" "$du_u" "$du_s" "$du_w"
row "gdu (ntfs-3g mount)" "$g_u" "$g_s" "$g_w"
row "ncdu (ntfs-3g mount)" "$n_u" "$n_s" "$n_w"
echo
echo "Where duskmap's time goes, in one process:"
build-bench/bench/mft_bench "$image"
