// SPDX-License-Identifier: MIT
#pragma once

// The reader of ext2/3/4 file systems behind ReadExtVolume: the tables' reading
// (ext4_source.cpp) and the tree made from them (ext4_tree.cpp). Used only by those two.

#include <cstdint>
#include <ext2fs/ext2fs.h>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ext4_source.h"
#include "engine/walk/folder_walk.h"
#include "engine/node_store.h"

namespace duskmap::ext4 {

constexpr uint32_t kNone = UINT32_MAX;

// One inode in use, as the folder walk's stat would see it.
struct TFacts {
    uint32_t ino = 0;
    uint16_t mode = 0;
    uint16_t links = 0;
    uint32_t dir = kNone; // its folder listing, for folders
    bool entered = false;
    uint64_t size = 0;
    uint64_t blocks = 0; // 512-byte units
    double modified = 0, accessed = 0, created = 0;
};

// A folder's listing: its entries, in the order the kernel lists them once sorted.
struct TDir {
    uint32_t fact = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    int hashVersion = -1; // listed in hash order when >= 0
    bool damaged = false;
};

struct TDirBlock {
    uint64_t physical;
    uint32_t dir;
    uint32_t logical;
};

// One entry of a folder; those of one block are kept in the order stored.
struct TEntry {
    uint32_t dir;
    uint32_t logical;
    uint32_t ino;
    uint32_t hash;
    const char* name;
    uint16_t length;
    uint8_t type;
};

class TExtReader {
  public:
    TExtReader(TNTFS_FILES& scan, const TExtSource& source) : scan_(scan), source_(source) {}
    ~TExtReader() {
        if (fs_) ext2fs_free(fs_); // never flushed: opened without write access
    }
    void Run();

  private:
    void Fail(const std::string& message);
    bool Open();
    bool ReadInodes();
    void Consider(ext2_ino_t ino, ext2_inode_large& inode);
    bool ReadSubtree(uint32_t rootIno);
    void ReadInodeList(std::vector<uint32_t>& inos);
    void Remember(ext2_ino_t ino, const ext2_inode_large& inode);
    void ListFolderBlocks(uint32_t dir, ext2_ino_t ino, ext2_inode_large& inode);
    bool ReadFolderBlocks();
    void ParseEntries(const uint8_t* data, size_t size, uint32_t dir, uint32_t logical);
    void OrderEntries();
    const TFacts* Find(uint32_t ino) const;
    void Build(uint32_t rootIno);
    void List(uint32_t rec);
    bool LinkIsFolder(uint32_t rec, const TEntry& e, uint32_t linkIno);
    bool LinkTarget(ext2_ino_t ino, std::string& target);
    ext2_ino_t Resolve(ext2_ino_t at, std::string_view path, int& hops);
    std::string FolderPath(uint32_t rec) const;
    void NoteIncomplete(uint32_t rec, std::string_view name = {});
    void Report(int32_t percent, bool force = false);

    TNTFS_FILES& scan_;
    const TExtSource& source_;
    ext2_filsys fs_ = nullptr;
    uint64_t blockCount_ = 0;
    uint32_t blockSize_ = 0;
    uint32_t inodeCount_ = 0;
    uint32_t groupDone_ = 0;
    // Serves the inode being scanned to the library's block walk without reading it again.
    const ext2_inode_large* current_ = nullptr;
    ext2_ino_t currentIno_ = 0;

    std::vector<TFacts> facts_; // by inode number
    std::vector<uint32_t> groupFirst_;
    // A folder below the root is read level by level, only the inodes its entries name.
    bool subtree_ = false;
    std::unordered_map<uint32_t, uint32_t> factIndex_;
    std::vector<TDir> dirs_;
    std::vector<TDirBlock> blocks_;
    std::vector<TEntry> entries_;
    TNameStore entryNames_;
    int64_t fileCount_ = 0, folderTotal_ = 0;
    int64_t damagedGroups_ = 0;
    int32_t lastPercent_ = -1;

    // The tree, as the walk leaves it.
    walk::TNodeTable nodes_;
    walk::TInodeTable inodes_;
    walk::TFolderTable folders_;
    uint32_t slots_ = 0;
    uint32_t folderCount_ = 0;
    std::vector<walk::TWalkLink> links_;
    TNameStore rootName_;
    uint64_t device_ = 0;
    int64_t incomplete_ = 0;
    // Mount points below the scanned folder and the folders leading to them, relative to it.
    std::set<std::string> mountPoints_;
    std::set<std::string> towardsMounts_;
    std::vector<uint8_t> onMountPath_; // by folder record
};

} // namespace duskmap::ext4
