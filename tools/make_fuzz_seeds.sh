#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the committed seeds of the fuzz targets (fuzz/seeds/TARGET) from the NTFS fixtures and
# exports of small trees. Needs a built duskmap: tools/make_fuzz_seeds.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
duskmap="$build/duskmap"
seeds=fuzz/seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every NTFS fixture gives seeds: the decoder's records, and for the sources a dump cut to its
# first records with the trailer, one without the trailer, and the volume image cut after the
# same records (boot sector, then the MFT). The features image keeps the plain names.
for fixture in tests/fixtures/ntfs/*.img.gz; do
    name=$(basename "$fixture" .img.gz)
    gzip -dc "$fixture" > "$work/$name.img"
    "$duskmap" --dumpmftfile="$work/$name.mft" "$work/$name.img"
    python3 - "$work" "$seeds" "$name" <<'PY'
import struct, sys
work, seeds, name = sys.argv[1], sys.argv[2], sys.argv[3]
dump = open(f"{work}/{name}.mft", "rb").read()
image = open(f"{work}/{name}.img", "rb").read()
trailer = dump[-105:]
size, cluster = struct.unpack_from("<II", trailer, 8 + 48)[0], struct.unpack_from("<I", trailer, 8 + 44)[0]
mft_start = struct.unpack_from("<q", trailer, 8 + 64)[0] * cluster
records = dump[:48 * size]
prefix = "" if name == "features" else name + "-"
def put(target, seed, data):
    open(f"{seeds}/{target}/{prefix}{seed}", "wb").write(data)
# The decoder: the first byte selects the record size (0: 512, 1: 1024, 2: 4096).
selector = bytes([{512: 0, 1024: 1, 4096: 2}[size]])
put("mft_decode_fuzz", "features-48-records" if not prefix else "48-records", selector + records)
put("mft_decode_fuzz", "root-record", selector + dump[5 * size:6 * size])
put("mft_source_fuzz", "dump-48-records.mft", records + trailer)
put("mft_source_fuzz", "dump-no-trailer.mft", dump[:24 * size])
put("mft_source_fuzz", "image-head.img", image[:mft_start + 48 * size])
put("mft_source_fuzz", "image-cut-in-record.img", image[:mft_start + 40 * size + size // 2])
PY
done
printf '' > "$seeds/mft_source_fuzz/empty.mft" # no records at all

# CSV files: an export with every option column of awkward Linux names, the image's export
# (Windows paths), and the same with CR and LF line ends.
tree="$work/tree"
mkdir -p "$tree/sub" "$tree/folder.with.dots"
for name in plain.txt Makefile a. a.. 'quote"in' 'comma,in' $'line\nbreak' $'crlf\r\nname' \
    $'caf\xe9' ' spaced ' x.tar.gz; do
    printf '%s' "$name" > "$tree/sub/$name"
done
touch -d '2024-01-31 17:45:02' "$tree/sub/plain.txt"
all=(--exportmftrecno=1 --exportalldates=1 --exportallsizes=1 --exportsplitfilename=1
    --exportdrivecapacity=1)
"$duskmap" --export="$seeds/csv_source_fuzz/linux-all-options.csv" "${all[@]}" "$tree"
"$duskmap" --export="$work/windows.csv" "${all[@]}" "$work/features.img"
head -c 4000 "$work/windows.csv" > "$seeds/csv_source_fuzz/windows-all-options.csv"
tr '\n' '\r' < "$seeds/csv_source_fuzz/windows-all-options.csv" | sed 's/\r\r/\r/g' \
    > "$seeds/csv_source_fuzz/windows-cr.csv"
tr -d '\r' < "$seeds/csv_source_fuzz/windows-all-options.csv" \
    > "$seeds/csv_source_fuzz/windows-lf.csv"
printf 'h\r\n"/r/",0,0,2024/01/31 17:45:02,16,0,0\r\n"/r/broken,1\r\n"/r/x"y,1\r\n' \
    > "$seeds/csv_source_fuzz/broken-lines.csv"

cat > "$seeds/mountinfo_fuzz/sample" <<'MI'
22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro
23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw
40 22 8:17 / /mnt/win\040disk rw,relatime shared:30 - fuseblk /dev/sdb1 rw,user_id=0,allow_other
41 22 7:0 / /media/image ro,relatime shared:31 - fuse /tmp/a\134b.img ro
42 22 0:40 / /run/user/1000 rw,nosuid,nodev shared:40 master:2 - tmpfs tmpfs rw,size=1g
MI
cat > "$seeds/ini_file_fuzz/sample.ini" <<'INI'
[frmDuskmapMain]
actRunAsAdmin_Checked=FALSE
language=de
; a comment
[Other]
x = y
INI
printf -- '--export\0out.csv\0--treemapsize=640x480\0--filter=*.txt|*.md\0/home' \
    > "$seeds/command_line_fuzz/value-after-switch"
printf -- '--exprot=a.csv\0--treemapsize\0-5x3\0--\0--odd' > "$seeds/command_line_fuzz/mistakes"
printf -- '-setlanguage\0de\0--sortby=2\0--exportfolders=0' > "$seeds/command_line_fuzz/setlanguage"
printf -- '--duplicates=d.csv\0--duplicatesmin=64 KiB\0/home' > "$seeds/command_line_fuzz/duplicates"
printf -- '--duplicatesmin\0%s\0--duplicates\0x' 18446744073709551615T \
    > "$seeds/command_line_fuzz/duplicates-huge"
ls -l "$seeds"/*
