// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "engine/ntfs_files.h"

namespace duskmap::bench {

// Resident memory now, in bytes (VmRSS).
inline size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// count nodes made in memory as a folder walk makes them: about ten files a folder, folders a few
// levels deep, names of 15 bytes, sizes spread up to 100 kB.
// fileSize, when given, chooses the size of the file at list position i instead.
inline void synthesize(TNTFS_FILES& scan, size_t count,
                       const std::function<uint64_t(size_t i, uint64_t size)>& fileSize = {}) {
    TScanItem top;
    top.facts.SetRecNo(5);
    top.facts.SetFileRecFlags(2);
    top.name = "/synthetic";
    PMFT_RECORD root = scan.AddItem(top);
    // Ten files per folder, folders three levels deep: about what a home folder looks like.
    uint64_t next = 24;
    PMFT_RECORD folder = root;
    char name[32];
    for (size_t i = 1; i < count; ++i) {
        const bool isFolder = i % 11 == 0;
        TScanItem item;
        item.facts.SetRecNo(next++);
        item.parent =
            isFolder ? (folder->ParentMFTRec && i % 3 ? folder->ParentMFTRec : root) : folder;
        item.facts.SetParentRec(item.parent->RecNo());
        item.facts.FileSize = i * 37 % 100000;
        item.facts.AllocSize = (item.facts.FileSize + 4095) / 4096 * 4096;
        if (fileSize && !isFolder)
            item.facts.FileSize = item.facts.AllocSize = fileSize(i, item.facts.FileSize);
        item.facts.ModifiedDate = 45000 + static_cast<double>(i % 1000);
        if (isFolder) item.facts.SetFileRecFlags(2);
        std::snprintf(name, sizeof name, isFolder ? "folder_%07zu" : "file_%07zu.dat", i);
        item.name = name;
        PMFT_RECORD n = scan.AddItem(item);
        if (isFolder) folder = n;
    }
}

} // namespace duskmap::bench
