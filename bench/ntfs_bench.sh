#!/usr/bin/env bash
# An NTFS volume listed from its MFT against folder walks of the same volume mounted with
# ntfs-3g (du, gdu, ncdu) and The Sleuth Kit's fls, in one run.
# Usage: bench/ntfs_bench.sh [FILES]   (default 200,000 files on a 2 GiB image)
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

best() { # best of three: seconds
    local best="" out
    out=$(mktemp)
    for _ in 1 2 3; do
        /usr/bin/time -o "$out" -f "%e" "$@" >/dev/null 2>&1 || true
        local s
        s=$(tail -1 "$out")
        if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    done
    rm -f "$out"
    echo "$best"
}

mft=$(best build-bench/duskmap --exportfiletypes=/dev/null "$image")
fls_s=$(best fls -r -p "$image")
ntfs-3g -o ro "$image" "$mnt"
du_s=$(best du -s "$mnt")
gdu_s=$(best gdu -n -p "$mnt")
ncdu_s=$(best ncdu -0 -o /dev/null "$mnt")
umount "$mnt"

printf '%-28s %8s %14s\n' reader seconds "time/duskmap"
row() { printf '%-28s %8.2f %14.2f\n' "$1" "$2" "$(echo "$2/$mft" | bc -l)"; }
row "duskmap (MFT of the image)" "$mft"
row "fls -r (MFT of the image)" "$fls_s"
row "du (ntfs-3g mount)" "$du_s"
row "gdu (ntfs-3g mount)" "$gdu_s"
row "ncdu (ntfs-3g mount)" "$ncdu_s"
