#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the NTFS volume images the tests read, with mkntfs and the ntfs-3g driver (run as root:
# it mounts the image files). Writes tests/fixtures/ntfs/*.img.gz.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/ntfs"
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/mnt"

# make_image NAME SIZE CLUSTER FILL_FUNCTION
make_image() {
    local name=$1 size=$2 cluster=$3 fill=$4
    local image="$work/$name.img"
    truncate -s "$size" "$image"
    mkntfs -q -F -f -c "$cluster" -L "$name" "$image" 2>/dev/null
    ntfs-3g -o streams_interface=windows,compression "$image" "$work/mnt"
    (cd "$work/mnt" && "$fill")
    umount "$work/mnt"
    gzip -9 -n -c "$image" > "$out/$name.img.gz"
}

fill_features() {
    mkdir -p nested/level1/level2/level3
    printf 'deep file\n' > nested/level1/level2/level3/leaf.txt
    head -c 600 /dev/zero | tr '\0' 'r' > resident600.bin           # fits in the record
    head -c 100000 /dev/zero | tr '\0' 'n' > nonresident.bin         # needs clusters
    truncate -s 1G sparse.img                                        # 1 GiB, one cluster written
    printf 'x' | dd of=sparse.img bs=1 seek=$((512 * 1024 * 1024)) conv=notrunc status=none
    mkdir compressed
    setfattr -n system.ntfs_attrib_be -v 0x00000800 compressed       # new files here are compressed
    for _ in $(seq 1 12000); do echo 'compressible line of text'; done > compressed/text.txt
    printf 'main stream\n' > streams.txt
    head -c 20000 /dev/zero | tr '\0' 's' > 'streams.txt:bigstream'  # a non-resident named stream
    printf 'small' > 'streams.txt:smallstream'
    mkdir linkA linkB
    head -c 5000 /dev/zero | tr '\0' 'h' > linkA/original.dat
    ln linkA/original.dat linkB/other-folder.dat                     # a second name elsewhere
    ln linkA/original.dat linkA/same-folder.dat                      # and one in the same folder
    mkdir many
    head -c 3000 /dev/zero | tr '\0' 'm' > many/base.dat
    for i in $(seq 1 40); do                                         # names overflow the record:
        ln many/base.dat "many/another-name-for-the-same-file-number-$i.dat"  # attribute list
    done
    mkdir case
    printf 'lower' > 'case/é.txt'
    printf 'upper' > 'case/É.txt'
    printf 'gone' > deleted.txt
    rm deleted.txt
    local d=chain
    mkdir "$d"
    for _ in $(seq 1 300); do d="$d/d"; done                          # deeper than 256 levels
    mkdir -p "$d"
    printf 'bottom' > "$d/bottom.txt"
}

fill_big_clusters() {
    mkdir -p folder/sub
    head -c 70000 /dev/zero | tr '\0' 'b' > folder/two-clusters.bin
    printf 'tiny' > folder/sub/tiny.txt
    head -c 700 /dev/zero | tr '\0' 'r' > resident.bin
}

make_image features 16M 4096 fill_features
make_image clusters64k 64M 65536 fill_big_clusters
ls -l "$out"
