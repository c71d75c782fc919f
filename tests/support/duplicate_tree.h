// SPDX-License-Identifier: MIT
#pragma once
// A tree with duplicate files of every kind the search must tell apart, for the engine, export,
// headless and window tests.
#include <filesystem>
#include <random>
#include <string>

#include "temp_dir.h"

namespace duskmap::test {

inline std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Below root:
//   a/big.bin, b/big_copy.bin, c/x.bin     one 200 KiB content three times (group of 3)
//   a/mid1.bin, b/mid2.bin                 300 KiB, same head and tail, differ in the middle
//   a/small.txt = links/hard.txt (hard link), b/small_copy.txt: 5000 bytes, two files
//   links/only.dat = links/only_link.dat   a hard-linked pair alone: one file, no duplicate
//   a/to_big -> big.bin                    a symbolic link to a duplicate
//   a/empty, b/empty                       zero bytes
//   photos/{p1.jpg,p2.jpg,sub/p3.jpg}      150 KiB, 80 KiB, 10 KiB, copied whole as
//   photos_copy/...                        (each a group of 2)
inline void MakeDuplicateTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const std::string big = RandomBytes(200 * 1024, 1);
    WriteFile(root / "a" / "big.bin", big);
    WriteFile(root / "b" / "big_copy.bin", big);
    WriteFile(root / "c" / "x.bin", big);
    std::string mid = RandomBytes(300 * 1024, 2);
    WriteFile(root / "a" / "mid1.bin", mid);
    mid[150 * 1024] ^= 1;
    WriteFile(root / "b" / "mid2.bin", mid);
    const std::string small = RandomBytes(5000, 3);
    WriteFile(root / "a" / "small.txt", small);
    WriteFile(root / "b" / "small_copy.txt", small);
    fs::create_directories(root / "links");
    fs::create_hard_link(root / "a" / "small.txt", root / "links" / "hard.txt");
    WriteFile(root / "links" / "only.dat", RandomBytes(7000, 4));
    fs::create_hard_link(root / "links" / "only.dat", root / "links" / "only_link.dat");
    fs::create_symlink("big.bin", root / "a" / "to_big");
    WriteFile(root / "a" / "empty", "");
    WriteFile(root / "b" / "empty", "");
    const std::string p1 = RandomBytes(150 * 1024, 5), p2 = RandomBytes(80 * 1024, 6),
                      p3 = RandomBytes(10 * 1024, 7);
    for (const char* folder : {"photos", "photos_copy"}) {
        WriteFile(root / folder / "p1.jpg", p1);
        WriteFile(root / folder / "p2.jpg", p2);
        WriteFile(root / folder / "sub" / "p3.jpg", p3);
    }
}

} // namespace duskmap::test
