#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An independent walk of a folder for the tests: for every entry below ROOT (ROOT included) prints
path, size, allocated bytes, files below and folders below, tab-separated, paths as raw bytes.

Rules, as a disk analyser counts: symbolic links are not followed (a link to a folder is a folder
with nothing below it), other filesystems are not entered, a hard-linked file's allocation counts
once, folders count the sizes of the files below them, unreadable folders are empty."""
import os
import stat
import sys


def main(root: bytes) -> None:
    root_dev = os.lstat(root).st_dev
    seen_inodes = set()
    rows = {}  # path -> [size, alloc, files, folders]

    def add_to_ancestors(path: bytes, size: int, alloc: int, is_file: bool) -> None:
        parent = os.path.dirname(path)
        while len(parent) >= len(root):
            row = rows[parent]
            row[0] += size
            row[1] += alloc
            row[2 if is_file else 3] += 1
            if parent == root:
                break
            parent = os.path.dirname(parent)

    def walk(folder: bytes) -> None:
        try:
            names = os.listdir(folder)
        except OSError:
            return
        for name in names:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISLNK(st.st_mode):
                is_dir = os.path.isdir(path)
                size = 0 if is_dir else st.st_size
                alloc = 0 if is_dir else st.st_blocks * 512
                rows[path] = [size, alloc, 0, 0]
                add_to_ancestors(path, size, alloc, not is_dir)
            elif stat.S_ISDIR(st.st_mode):
                rows[path] = [0, 0, 0, 0]
                add_to_ancestors(path, 0, 0, False)
                if st.st_dev == root_dev:
                    walk(path)
            else:
                size = st.st_size if stat.S_ISREG(st.st_mode) else 0
                alloc = st.st_blocks * 512
                rows[path] = [size, alloc, 0, 0]
                if st.st_nlink > 1:
                    key = (st.st_dev, st.st_ino)
                    if key in seen_inodes:
                        alloc = 0  # the allocation of a hard-linked file counts once
                    seen_inodes.add(key)
                add_to_ancestors(path, size, alloc, True)

    rows[root] = [0, 0, 0, 0]
    walk(root)
    out = sys.stdout.buffer
    for path in sorted(rows):
        size, alloc, files, folders = rows[path]
        out.write(b"%s\t%d\t%d\t%d\t%d\n" % (path, size, alloc, files, folders))


if __name__ == "__main__":
    main(os.fsencode(sys.argv[1]))
