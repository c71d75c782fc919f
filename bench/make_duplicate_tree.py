#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a tree for the duplicate-file bench: FILES files of random sizes (log-uniform from 1
byte to MAX bytes) in nested folders, about a tenth of them copies of others placed elsewhere,
one folder copied whole, and pairs of equal size whose contents differ only in the middle.
Usage: make_duplicate_tree.py FOLDER [FILES] [MAX] [SEED]"""
import math
import os
import random
import shutil
import sys


def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    largest = int(sys.argv[3]) if len(sys.argv) > 3 else 2 << 20
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 20)
    folders = [os.path.join(root, "d%02d" % (i // 10), "e%02d" % (i % 10)) for i in range(200)]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    made = []
    copied = files // 10 - 200  # the copied folder brings the rest of the tenth
    unique = files - copied - 400 - 100
    for i in range(unique):
        size = int(math.exp(rng.uniform(0, math.log(largest))))
        path = os.path.join(rng.choice(folders), "f%05d.bin" % i)
        with open(path, "wb") as out:
            out.write(rng.randbytes(size))
        made.append(path)
    for i in range(copied):
        source = rng.choice(made)
        shutil.copyfile(source, os.path.join(rng.choice(folders), "copy%05d.bin" % i))
    # One folder of 200 files, then the same folder again under another name.
    album = os.path.join(root, "album")
    os.makedirs(album)
    for i in range(200):
        size = int(math.exp(rng.uniform(math.log(4096), math.log(largest))))
        with open(os.path.join(album, "photo%03d.jpg" % i), "wb") as out:
            out.write(rng.randbytes(size))
    shutil.copytree(album, os.path.join(root, "album (copy)"))
    # 50 pairs alike at both ends, different in the middle: only a full read tells them apart.
    for i in range(50):
        size = rng.randint(1 << 20, 4 << 20)
        content = bytearray(rng.randbytes(size))
        folder = rng.choice(folders)
        with open(os.path.join(folder, "mid%02da.bin" % i), "wb") as out:
            out.write(content)
        content[size // 2] ^= 1
        with open(os.path.join(rng.choice(folders), "mid%02db.bin" % i), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
