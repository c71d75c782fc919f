#pragma once

#include <cstdio>
#include <fstream>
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
inline void synthesize(TNTFS_FILES& scan, size_t count) {
    PMFT_RECORD root = scan.NewNode();
    root->SetRecNo(5);
    root->SetFileRecFlags(2);
    scan.SetName(root, "/synthetic");
    scan.AddFileRec(root);
    scan.AddDirRec(root);
    // Ten files per folder, folders three levels deep: about what a home folder looks like.
    uint64_t next = 24;
    PMFT_RECORD folder = root;
    char name[32];
    for (size_t i = 1; i < count; ++i) {
        const bool isFolder = i % 11 == 0;
        PMFT_RECORD n = scan.NewNode();
        n->SetRecNo(next++);
        n->ParentMFTRec =
            isFolder ? (folder->ParentMFTRec && i % 3 ? folder->ParentMFTRec : root) : folder;
        n->SetParentRec(n->ParentMFTRec->RecNo());
        n->FileSize = i * 37 % 100000;
        n->AllocSize = (n->FileSize + 4095) / 4096 * 4096;
        n->ModifiedDate = 45000 + static_cast<double>(i % 1000);
        std::snprintf(name, sizeof name, isFolder ? "folder_%07zu" : "file_%07zu.dat", i);
        scan.SetName(n, name);
        scan.AddFileRec(n);
        if (isFolder) {
            n->SetFileRecFlags(2);
            scan.AddDirRec(n);
            folder = n;
        }
    }
}

} // namespace duskmap::bench
