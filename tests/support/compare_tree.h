// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace duskmap::test {

// The tree of the comparison tests, before: files to grow, shrink, keep and remove, a name with a
// comma and a line break, and a folder to remove with a folder inside it.
inline void WriteTreeBeforeChanges(const std::filesystem::path& src) {
    WriteFile(src / "grow.txt", std::string(100, 'g'));
    WriteFile(src / "shrink.txt", std::string(100, 's'));
    WriteFile(src / "same.txt", "x");
    WriteFile(src / "removed.txt", std::string(10, 'r'));
    WriteFile(src / "sub" / "we,ird\nname.txt", std::string(50, 'w'));
    WriteFile(src / "gone" / "a.bin", std::string(300, 'a'));
    WriteFile(src / "gone" / "deep" / "b.bin", std::string(200, 'b'));
}

// The changes: a file grown, one shrunk, one new, one removed, a folder removed, the odd name
// renamed.
inline void ChangeTree(const std::filesystem::path& src) {
    WriteFile(src / "grow.txt", std::string(150, 'g'));
    WriteFile(src / "shrink.txt", std::string(40, 's'));
    WriteFile(src / "sub" / "new.txt", "new");
    std::filesystem::remove(src / "removed.txt");
    std::filesystem::remove_all(src / "gone");
    std::filesystem::rename(src / "sub" / "we,ird\nname.txt", src / "sub" / "re,named\nnow.txt");
}

} // namespace duskmap::test
