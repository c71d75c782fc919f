#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seeds of ext4_source_fuzz: small ext2/3/4 images (160 KiB, 1 KiB blocks) made by
# mke2fs from a tree with every kind of entry, folders hash-indexed by e2fsck -D, and a few
# damaged copies (a root that is not a folder, a folder linked inside itself, an entry naming an
# unused inode, an entry whose length runs past its block). Usage: tools/make_ext4_fuzz_seeds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/ext4_source_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree/a/b" "$work/tree/big"
echo hello >"$work/tree/a/f"
echo inline >"$work/tree/t"
ln -s a "$work/tree/l"
ln "$work/tree/a/f" "$work/tree/a/hard"
ln -s "$(printf 'x%.0s' {1..100})" "$work/tree/slow"
mkfifo "$work/tree/p"
printf 'caf\xc3\xa9 \xff' >"$work/tree/big/$(printf 'caf\xc3\xa9-\xff')"
for i in $(seq 1 120); do : >"$work/tree/big/name-$i"; done
make() { # name, mke2fs options...
    local name=$1
    shift
    rm -f "$out/$name"
    mke2fs -q -F "$@" -b 1024 -N 192 -d "$work/tree" "$out/$name" 160K
    e2fsck -fyD "$out/$name" >/dev/null 2>&1 || true
}
make ext4.img -t ext4 -O ^has_journal
make ext4-inline.img -t ext4 -O ^has_journal,inline_data
make ext2.img -t ext2
make ext3-nocsum.img -t ext3 -O ^metadata_csum
damage() { # name, debugfs command
    cp "$out/ext4.img" "$out/$1"
    debugfs -w -R "$2" "$out/$1" >/dev/null 2>&1
}
damage root-not-folder.img 'sif <2> mode 0100644'
damage folder-cycle.img 'ln <2> /a/b/up'
damage unused-inode.img 'ln <180> /ghost'
# The first entry of /big ("."): its record length made 2048, past its 1 KiB block.
cp "$out/ext4.img" "$out/rec-len-past-block.img"
block=$(debugfs -R 'blocks /big' "$out/ext4.img" 2>/dev/null | awk '{print $1}')
printf '\x00\x08' | dd of="$out/rec-len-past-block.img" bs=1 seek=$((block * 1024 + 4)) conv=notrunc status=none
ls -la "$out"
