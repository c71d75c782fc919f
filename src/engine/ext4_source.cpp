// SPDX-License-Identifier: MIT
#include "engine/ext4_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <ext2fs/ext2fs.h>
extern "C" {
#include <et/com_err.h>
}
#include <fcntl.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/folder_entries.h"
#include "engine/folder_scan.h"
#include "engine/folder_walk.h"
#include "engine/ntfs_files.h"
#include "platform/mounts.h"
#include "settings/translation.h"

namespace duskmap {

namespace {

using walk::TFolderRec;
using walk::TIdentity;

constexpr uint32_t kNone = UINT32_MAX;
constexpr size_t kReadBytes = size_t{1} << 20;  // one request for folder blocks
constexpr size_t kTableBytes = size_t{4} << 20; // one request for inode tables

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A time as the kernel decodes it: signed seconds, the extra word's low two bits extending
// them past 2038, its upper 30 bits the nanoseconds.
double extTime(uint32_t base, uint32_t extra, bool hasExtra) {
    int64_t seconds = static_cast<int32_t>(base);
    uint32_t nanoseconds = 0;
    if (hasExtra) {
        seconds += static_cast<int64_t>(extra & 3) << 32;
        nanoseconds = extra >> 2;
    }
    return UnixToDateTime(seconds, nanoseconds);
}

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

uint8_t directoryType(uint8_t fileType) {
    static constexpr uint8_t kTypes[] = {DT_UNKNOWN, DT_REG,  DT_DIR,  DT_CHR,
                                         DT_BLK,     DT_FIFO, DT_SOCK, DT_LNK};
    return fileType < std::size(kTypes) ? kTypes[fileType] : uint8_t{DT_UNKNOWN};
}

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

void TExtReader::Fail(const std::string& message) {
    scan_.WasError = true;
    scan_.ErrorMEssage = message.substr(0, 255);
}

bool TExtReader::Open() {
    if (!source_.mountPoint.empty()) {
        // What the kernel still holds in memory is written out first, so the tables read
        // below are as new as the mounted file system.
        const int fd = ::open(source_.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            struct stat st {};
            if (::fstat(fd, &st) == 0) device_ = st.st_dev;
            ::close(fd);
        }
    }
    constexpr int kFlags = EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP | EXT2_FLAG_IGNORE_CSUM_ERRORS;
    const errcode_t err =
        ext2fs_open2(source_.device.c_str(), nullptr, kFlags, 0, 0, unix_io_manager, &fs_);
    if (err) {
        fs_ = nullptr;
        Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                       source_.device.c_str(), error_message(err)));
        return false;
    }
    blockCount_ = ext2fs_blocks_count(fs_->super);
    blockSize_ = fs_->blocksize;
    inodeCount_ = fs_->super->s_inodes_count;
    fs_->priv_data = this;
    fs_->read_inode = [](ext2_filsys fs, ext2_ino_t ino, ext2_inode* inode) -> errcode_t {
        const auto* self = static_cast<TExtReader*>(fs->priv_data);
        if (!self->current_ || ino != self->currentIno_) return EXT2_ET_CALLBACK_NOTHANDLED;
        std::memcpy(inode, self->current_, sizeof(ext2_inode));
        return 0;
    };
    // A group whose inode table lies outside the file system is not read at all.
    for (dgrp_t g = 0; g < fs_->group_desc_count; ++g) {
        const blk64_t table = ext2fs_inode_table_loc(fs_, g);
        if (table != 0 && (table < fs_->super->s_first_data_block ||
                           table + fs_->inode_blocks_per_group > blockCount_)) {
            ext2fs_inode_table_loc_set(fs_, g, 0);
            ++damagedGroups_;
        }
    }
    return true;
}

void TExtReader::Report(int32_t percent, bool force) {
    if (!force && percent == lastPercent_) return;
    lastPercent_ = percent;
    if (scan_.OnProgress) scan_.OnProgress(percent, fileCount_, folderTotal_);
}

void TExtReader::Remember(ext2_ino_t ino, const ext2_inode_large& inode) {
    TFacts f;
    f.ino = ino;
    f.mode = inode.i_mode;
    f.links = inode.i_links_count;
    f.size = EXT2_I_SIZE(&inode);
    f.blocks = ext2fs_get_stat_i_blocks(
        fs_, reinterpret_cast<ext2_inode*>(const_cast<ext2_inode_large*>(&inode)));
    // The kernel reports at least the inline bytes of a regular file as allocated.
    if (LINUX_S_ISREG(inode.i_mode) && (inode.i_flags & EXT4_INLINE_DATA_FL))
        f.blocks += (f.size + 511) >> 9;
    const uint32_t extra =
        EXT2_INODE_SIZE(fs_->super) > EXT2_GOOD_OLD_INODE_SIZE ? inode.i_extra_isize : 0;
    const auto fits = [extra](size_t offset) {
        return offset + 4 <= EXT2_GOOD_OLD_INODE_SIZE + extra;
    };
    f.modified = extTime(inode.i_mtime, inode.i_mtime_extra,
                         fits(offsetof(ext2_inode_large, i_mtime_extra)));
    f.accessed = extTime(inode.i_atime, inode.i_atime_extra,
                         fits(offsetof(ext2_inode_large, i_atime_extra)));
    if (fits(offsetof(ext2_inode_large, i_crtime)))
        f.created = extTime(inode.i_crtime, inode.i_crtime_extra,
                            fits(offsetof(ext2_inode_large, i_crtime_extra)));
    if (LINUX_S_ISDIR(inode.i_mode)) {
        f.dir = static_cast<uint32_t>(dirs_.size());
        dirs_.push_back({static_cast<uint32_t>(facts_.size())});
        ++folderTotal_;
    } else {
        ++fileCount_;
    }
    facts_.push_back(f);
}

// The blocks of a folder in logical order, within its size; its listing order.
void TExtReader::ListFolderBlocks(uint32_t dir, ext2_ino_t ino, ext2_inode_large& inode) {
    TDir& d = dirs_[dir];
    const uint64_t size = EXT2_I_SIZE(&inode);
    const bool hashIndex = ext2fs_has_feature_dir_index(fs_->super);
    const bool plainNames = !(inode.i_flags & (EXT4_CASEFOLD_FL | EXT4_ENCRYPT_FL));
    const int unsignedHash = (fs_->super->s_flags & EXT2_FLAGS_UNSIGNED_HASH) ? 3 : 0;
    const auto defaultHash = [&] {
        const int version = fs_->super->s_def_hash_version;
        return version <= EXT2_HASH_TEA ? version + unsignedHash : version;
    };
    if (inode.i_flags & EXT4_INLINE_DATA_FL) {
        if (hashIndex && plainNames) d.hashVersion = defaultHash();
        std::vector<uint8_t> data(EXT4_MIN_INLINE_DATA_SIZE + blockSize_);
        size_t got = 0;
        current_ = &inode;
        currentIno_ = ino;
        errcode_t err = ext2fs_inline_data_size(fs_, ino, &got);
        if (!err && got <= data.size())
            err = ext2fs_inline_data_get(fs_, ino, nullptr, data.data(), &got);
        current_ = nullptr;
        if (err || got < EXT4_INLINE_DATA_DOTDOT_SIZE || got > data.size()) {
            d.damaged = true;
            return;
        }
        // The parent's number, then the entries in i_block, then those in the attribute.
        const size_t inBlock = std::min<size_t>(got, EXT4_MIN_INLINE_DATA_SIZE);
        ParseEntries(data.data() + EXT4_INLINE_DATA_DOTDOT_SIZE,
                     inBlock - EXT4_INLINE_DATA_DOTDOT_SIZE, dir, 0);
        if (got > EXT4_MIN_INLINE_DATA_SIZE)
            ParseEntries(data.data() + EXT4_MIN_INLINE_DATA_SIZE, got - EXT4_MIN_INLINE_DATA_SIZE,
                         dir, 1);
        return;
    }
    // Beyond 2^32 blocks no folder is real.
    const uint64_t logicalBlocks =
        std::min<uint64_t>((size + blockSize_ - 1) / blockSize_, UINT32_MAX);
    if (hashIndex && plainNames) {
        if (inode.i_flags & EXT2_INDEX_FL)
            d.hashVersion = 256; // read from the index root with the first block
        else if (size / blockSize_ == 1)
            d.hashVersion = defaultHash();
    }
    if (logicalBlocks == 0 ||
        !ext2fs_inode_has_valid_blocks2(fs_, reinterpret_cast<ext2_inode*>(&inode)))
        return;
    struct TWalkState {
        TExtReader* self;
        uint32_t dir;
        uint64_t logicalBlocks;
        uint64_t budget;
        bool damaged;
    } state{this, dir, logicalBlocks, 2 * std::min<uint64_t>(logicalBlocks, blockCount_) + 64,
            false};
    current_ = &inode;
    currentIno_ = ino;
    const errcode_t err = ext2fs_block_iterate3(
        fs_, ino, BLOCK_FLAG_READ_ONLY, nullptr,
        [](ext2_filsys, blk64_t* blocknr, e2_blkcnt_t blockcnt, blk64_t, int, void* priv) -> int {
            auto& s = *static_cast<TWalkState*>(priv);
            // Index blocks that point at themselves or at too many blocks end the walk.
            if (s.budget-- == 0) {
                s.damaged = true;
                return BLOCK_ABORT;
            }
            if (blockcnt < 0 || static_cast<uint64_t>(blockcnt) >= s.logicalBlocks) return 0;
            if (*blocknr < s.self->fs_->super->s_first_data_block ||
                *blocknr >= s.self->blockCount_) {
                s.damaged = true;
                return 0;
            }
            // More folder blocks than the file system has blocks: some are claimed twice.
            if (s.self->blocks_.size() > 2 * s.self->blockCount_ + 1024) {
                s.damaged = true;
                return BLOCK_ABORT;
            }
            s.self->blocks_.push_back({*blocknr, s.dir, static_cast<uint32_t>(blockcnt)});
            return 0;
        },
        &state);
    current_ = nullptr;
    if (err || state.damaged) dirs_[dir].damaged = true;
}

bool TExtReader::ReadInodes() {
    ext2_inode_scan scan = nullptr;
    const int bufferBlocks = static_cast<int>(std::max<size_t>(kTableBytes / blockSize_, 8));
    if (const errcode_t err = ext2fs_open_inode_scan(fs_, bufferBlocks, &scan)) {
        Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                       source_.device.c_str(), error_message(err)));
        return false;
    }
    std::unique_ptr<std::remove_pointer_t<ext2_inode_scan>, void (*)(ext2_inode_scan)> owner(
        scan, ext2fs_close_inode_scan);
    // Unused tables and the unused tail of each table are skipped.
    ext2fs_inode_scan_flags(scan, EXT2_SF_SKIP_MISSING_ITABLE | EXT2_SF_DO_LAZY, 0);
    const dgrp_t groups = fs_->group_desc_count;
    groupFirst_.assign(groups + 1, 0);
    ext2fs_set_inode_callback(
        scan,
        [](ext2_filsys fs, ext2_inode_scan, dgrp_t group, void* priv) -> errcode_t {
            auto& self = *static_cast<TExtReader*>(priv);
            self.groupDone_ = group + 1;
            self.Report(static_cast<int32_t>(uint64_t{80} * (group + 1) / fs->group_desc_count));
            return self.scan_.Cancelled() ? EXT2_ET_CANCEL_REQUESTED : 0;
        },
        this);
    const size_t inodeSize =
        std::max<size_t>(EXT2_INODE_SIZE(fs_->super), sizeof(ext2_inode_large));
    std::vector<uint8_t> buffer(inodeSize);
    auto& inode = *reinterpret_cast<ext2_inode_large*>(buffer.data());
    for (;;) {
        ext2_ino_t ino = 0;
        std::memset(buffer.data(), 0, buffer.size());
        const errcode_t err = ext2fs_get_next_inode_full(
            scan, &ino, reinterpret_cast<ext2_inode*>(&inode), EXT2_INODE_SIZE(fs_->super));
        if (err == EXT2_ET_CANCEL_REQUESTED || scan_.Cancelled()) {
            groupFirst_.assign(groups + 1, 0);
            facts_.clear();
            return false;
        }
        if (err == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE) continue;
        if (err) {
            // An unreadable group is left out; what refers to its inodes is damaged.
            ++damagedGroups_;
            if (groupDone_ + 1 >= groups ||
                ext2fs_inode_scan_goto_blockgroup(scan, groupDone_ + 1) != 0)
                break;
            groupDone_ += 1;
            continue;
        }
        if (ino == 0) break;
        Consider(ino, inode);
    }
    // Where each group's inodes begin among the facts, for the lookups by number.
    size_t at = 0;
    for (dgrp_t g = 0; g <= groups; ++g) {
        const uint64_t firstIno = uint64_t{g} * fs_->super->s_inodes_per_group + 1;
        while (at < facts_.size() && facts_[at].ino < firstIno)
            ++at;
        groupFirst_[g] = static_cast<uint32_t>(at);
    }
    return true;
}

// Keeps an inode in use that the kernel would read, and notes a folder's blocks.
void TExtReader::Consider(ext2_ino_t ino, ext2_inode_large& inode) {
    if (inode.i_links_count == 0 || inode.i_mode == 0) return;
    if (ino < EXT2_FIRST_INODE(fs_->super) && ino != EXT2_ROOT_INO) return;
    if (EXT2_INODE_SIZE(fs_->super) > EXT2_GOOD_OLD_INODE_SIZE &&
        (inode.i_extra_isize & 3 ||
         inode.i_extra_isize > EXT2_INODE_SIZE(fs_->super) - EXT2_GOOD_OLD_INODE_SIZE))
        return; // the kernel refuses such an inode
    const uint32_t before = static_cast<uint32_t>(dirs_.size());
    if (subtree_) factIndex_.emplace(ino, static_cast<uint32_t>(facts_.size()));
    Remember(ino, inode);
    if (dirs_.size() > before) ListFolderBlocks(before, ino, inode);
}

// Reads the inodes inos through the blocks of their tables, in block order.
void TExtReader::ReadInodeList(std::vector<uint32_t>& inos) {
    const uint32_t perGroup = fs_->super->s_inodes_per_group;
    const uint32_t inodeSize = EXT2_INODE_SIZE(fs_->super);
    struct TWhere {
        uint64_t block;
        uint32_t offset;
        uint32_t ino;
    };
    std::vector<TWhere> where;
    where.reserve(inos.size());
    for (const uint32_t ino : inos) {
        if (ino == 0 || ino > inodeCount_ || perGroup == 0) continue;
        const dgrp_t group = (ino - 1) / perGroup;
        if (group >= fs_->group_desc_count) continue;
        const blk64_t table = ext2fs_inode_table_loc(fs_, group);
        if (table == 0) continue;
        const uint64_t position = uint64_t{(ino - 1) % perGroup} * inodeSize;
        where.push_back(
            {table + position / blockSize_, static_cast<uint32_t>(position % blockSize_), ino});
    }
    std::sort(where.begin(), where.end(), [](const TWhere& a, const TWhere& b) {
        return a.block != b.block ? a.block < b.block : a.offset < b.offset;
    });
    const size_t perRead = std::max<size_t>(kReadBytes / blockSize_, 1);
    std::vector<uint8_t> buffer(perRead * blockSize_);
    std::vector<uint8_t> one(std::max<size_t>(inodeSize, sizeof(ext2_inode_large)));
    auto& inode = *reinterpret_cast<ext2_inode_large*>(one.data());
    for (size_t i = 0; i < where.size();) {
        const uint64_t first = where[i].block;
        size_t j = i + 1;
        while (j < where.size() && where[j].block - first < perRead &&
               where[j].block - where[j - 1].block <= 8)
            ++j;
        const uint64_t count = where[j - 1].block - first + 1;
        const bool ok =
            io_channel_read_blk64(fs_->io, first, static_cast<int>(count), buffer.data()) == 0;
        for (size_t k = i; k < j; ++k) {
            if (!ok) {
                ++damagedGroups_;
                continue;
            }
            std::memset(one.data(), 0, one.size());
            std::memcpy(one.data(),
                        buffer.data() + (where[k].block - first) * blockSize_ + where[k].offset,
                        inodeSize);
            Consider(where[k].ino, inode);
        }
        i = j;
    }
}

bool TExtReader::ReadSubtree(uint32_t rootIno) {
    subtree_ = true;
    std::unordered_set<uint32_t> asked{rootIno};
    std::vector<uint32_t> wanted{rootIno};
    while (!wanted.empty()) {
        if (scan_.Cancelled()) return false;
        std::sort(wanted.begin(), wanted.end());
        const size_t known = entries_.size();
        ReadInodeList(wanted);
        if (!ReadFolderBlocks()) return false;
        wanted.clear();
        for (size_t i = known; i < entries_.size(); ++i) {
            if (asked.insert(entries_[i].ino).second) wanted.push_back(entries_[i].ino);
        }
        // Folders read of those known so far.
        Report(std::max<int32_t>(
            lastPercent_,
            static_cast<int32_t>(99 * (entries_.size() - wanted.size()) / (entries_.size() + 1))));
    }
    return true;
}

void TExtReader::ParseEntries(const uint8_t* data, size_t size, uint32_t dir, uint32_t logical) {
    size_t offset = 0;
    while (offset + 8 <= size) {
        const uint8_t* p = data + offset;
        const uint32_t ino = le32(p);
        uint32_t length = le16(p + 4);
        if (blockSize_ >= 65536 && (length == 65535 || length == 0))
            length = 65536;
        else if (blockSize_ >= 65536)
            length = (length & 65532) | ((length & 3) << 16);
        const uint8_t nameLength = p[6];
        if (length < 12 || length % 4 != 0 || length < 8u + nameLength || offset + length > size ||
            ino > inodeCount_) {
            // The kernel gives up on the rest of such a block too.
            dirs_[dir].damaged = true;
            return;
        }
        if (ino != 0 && nameLength > 0) {
            const std::string_view name(reinterpret_cast<const char*>(p + 8), nameLength);
            if (name != "." && name != "..") {
                const uint8_t type = ext2fs_has_feature_filetype(fs_->super) ? p[7] : 0;
                entries_.push_back({dir, logical, ino, 0, entryNames_.Store(name), nameLength,
                                    directoryType(type)});
            }
        }
        offset += length;
    }
}

bool TExtReader::ReadFolderBlocks() {
    std::sort(blocks_.begin(), blocks_.end(),
              [](const TDirBlock& a, const TDirBlock& b) { return a.physical < b.physical; });
    const size_t perRead = std::max<size_t>(kReadBytes / blockSize_, 1);
    std::vector<uint8_t> buffer(perRead * blockSize_);
    size_t i = 0;
    while (i < blocks_.size()) {
        if (scan_.Cancelled()) return false;
        // A run of neighbouring blocks (small gaps read through) in one request.
        const uint64_t first = blocks_[i].physical;
        size_t j = i + 1;
        while (j < blocks_.size() && blocks_[j].physical - first < perRead &&
               blocks_[j].physical - blocks_[j - 1].physical <= 8)
            ++j;
        const uint64_t count = blocks_[j - 1].physical - first + 1;
        const errcode_t err =
            io_channel_read_blk64(fs_->io, first, static_cast<int>(count), buffer.data());
        for (size_t k = i; k < j; ++k) {
            const TDirBlock& b = blocks_[k];
            if (err) {
                dirs_[b.dir].damaged = true;
                continue;
            }
            const uint8_t* data = buffer.data() + (b.physical - first) * blockSize_;
            TDir& d = dirs_[b.dir];
            if (d.hashVersion == 256 && b.logical == 0) {
                // The index root: "." and ".." then the hash version the folder uses.
                const int version = blockSize_ > 28 ? data[28] : 0;
                const int unsignedHash = (fs_->super->s_flags & EXT2_FLAGS_UNSIGNED_HASH) ? 3 : 0;
                d.hashVersion = version <= EXT2_HASH_TEA ? version + unsignedHash : version;
            }
            ParseEntries(data, blockSize_, b.dir, b.logical);
        }
        i = j;
        if (!subtree_) Report(80 + static_cast<int32_t>(uint64_t{19} * i / blocks_.size()));
    }
    blocks_ = {};
    return true;
}

// Each folder's entries together, in the order the kernel lists them: by hash where it reads the
// folder through its hash index, else as stored.
void TExtReader::OrderEntries() {
    const auto hashOf = [this](const TEntry& e, bool minor) {
        ext2_dirhash_t hash = 0, minorHash = 0;
        ext2fs_dirhash2(dirs_[e.dir].hashVersion, e.name, e.length, nullptr, 0,
                        fs_->super->s_hash_seed, &hash, &minorHash);
        return minor ? minorHash : hash;
    };
    for (TEntry& e : entries_) {
        const int version = dirs_[e.dir].hashVersion;
        if (version >= 0 && version != 256) e.hash = hashOf(e, false);
    }
    // Grouped by folder (a counting sort: the blocks were read in disk order), then each
    // folder's entries put in order on their own.
    std::vector<uint32_t> first(dirs_.size() + 1, 0);
    for (const TEntry& e : entries_)
        ++first[e.dir + 1];
    for (size_t d = 0; d < dirs_.size(); ++d) {
        first[d + 1] += first[d];
        dirs_[d].first = first[d];
        dirs_[d].count = first[d + 1] - first[d];
    }
    {
        std::vector<TEntry> grouped(entries_.size());
        for (const TEntry& e : entries_)
            grouped[first[e.dir]++] = e;
        entries_ = std::move(grouped);
    }
    for (const TDir& d : dirs_) {
        const int version = d.hashVersion;
        const bool hashed = version >= 0 && version != 256;
        std::stable_sort(entries_.begin() + d.first, entries_.begin() + d.first + d.count,
                         [&hashOf, hashed](const TEntry& a, const TEntry& b) {
                             if (hashed) {
                                 if (a.hash != b.hash) return a.hash < b.hash;
                                 // Equal hashes are rare: the minor hash decides.
                                 const uint32_t minorA = hashOf(a, true);
                                 const uint32_t minorB = hashOf(b, true);
                                 if (minorA != minorB) return minorA < minorB;
                             }
                             return a.logical < b.logical;
                         });
    }
}

const TFacts* TExtReader::Find(uint32_t ino) const {
    if (subtree_) {
        const auto it = factIndex_.find(ino);
        return it == factIndex_.end() ? nullptr : &facts_[it->second];
    }
    if (ino == 0 || ino > inodeCount_ || fs_->super->s_inodes_per_group == 0) return nullptr;
    const uint64_t group = (ino - 1) / fs_->super->s_inodes_per_group;
    if (group + 1 >= groupFirst_.size()) return nullptr;
    const auto begin = facts_.begin() + groupFirst_[group];
    const auto end = facts_.begin() + groupFirst_[group + 1];
    // Used inodes mostly lie packed at the start of their group: try the place it would have.
    const uint64_t guess = ino - 1 - group * fs_->super->s_inodes_per_group;
    if (guess < static_cast<uint64_t>(end - begin) &&
        begin[static_cast<ptrdiff_t>(guess)].ino == ino)
        return &begin[static_cast<ptrdiff_t>(guess)];
    const auto it = std::lower_bound(begin, end, ino,
                                     [](const TFacts& f, uint32_t value) { return f.ino < value; });
    return it != end && it->ino == ino ? &*it : nullptr;
}

std::string TExtReader::FolderPath(uint32_t rec) const {
    std::vector<std::string_view> parts;
    for (uint32_t r = rec; r != 0; r = folders_[r].parent)
        parts.push_back(nodes_[folders_[r].node].Name());
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

void TExtReader::NoteIncomplete(uint32_t rec, std::string_view name) {
    if (incomplete_++ >= kIncompleteNamed) return;
    std::string path(nodes_[0].Name());
    path += FolderPath(rec);
    if (!name.empty()) {
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    scan_.FIncompleteFolderPaths.push_back(std::move(path));
}

// Whether a symbolic link leads to a folder, as stat through it tells the walk.
bool TExtReader::LinkIsFolder(uint32_t rec, const TEntry& e, uint32_t linkIno) {
    if (!source_.mountPoint.empty()) {
        const std::string path =
            source_.mountPoint + FolderPath(rec) + "/" + std::string(e.name, e.length);
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // An image: followed inside it, "/" being its root.
    std::string target;
    int hops = 0;
    if (!LinkTarget(linkIno, target)) return false;
    const ext2_ino_t found = Resolve(static_cast<ext2_ino_t>(folders_[rec].id.inode), target, hops);
    ext2_inode inode{};
    return found != 0 && ext2fs_read_inode(fs_, found, &inode) == 0 && LINUX_S_ISDIR(inode.i_mode);
}

// The text of a symbolic link, every size checked against what was read; false when it cannot
// be read.
bool TExtReader::LinkTarget(ext2_ino_t ino, std::string& target) {
    const size_t inodeSize = EXT2_INODE_SIZE(fs_->super);
    std::vector<uint8_t> raw(std::max(inodeSize, sizeof(ext2_inode_large)));
    auto* inode = reinterpret_cast<ext2_inode*>(raw.data());
    if (ext2fs_read_inode_full(fs_, ino, inode, static_cast<int>(inodeSize)) != 0) return false;
    const uint64_t size = EXT2_I_SIZE(inode);
    if (!LINUX_S_ISLNK(inode->i_mode) || size == 0 || size >= 4096) return false;
    if (inode->i_flags & EXT4_INLINE_DATA_FL) {
        size_t got = 0;
        if (ext2fs_inline_data_size(fs_, ino, &got) != 0 || got > 65536) return false;
        std::vector<uint8_t> data(got);
        size_t again = 0;
        if (ext2fs_inline_data_get(fs_, ino, inode, data.data(), &again) != 0 || again != got)
            return false;
        target.assign(reinterpret_cast<const char*>(data.data()), std::min<size_t>(size, got));
        return true;
    }
    if (size < sizeof(inode->i_block)) {
        target.assign(reinterpret_cast<const char*>(inode->i_block), size);
        return true;
    }
    blk64_t block = 0;
    if (ext2fs_bmap2(fs_, ino, inode, nullptr, 0, 0, nullptr, &block) != 0 ||
        block < fs_->super->s_first_data_block || block >= blockCount_)
        return false;
    std::vector<uint8_t> data(blockSize_);
    if (io_channel_read_blk64(fs_->io, block, 1, data.data()) != 0) return false;
    target.assign(reinterpret_cast<const char*>(data.data()), std::min<size_t>(size, blockSize_));
    return true;
}

// The inode path leads to from folder at, links followed (at most 40 in all, as the kernel
// allows); 0 when it leads nowhere.
ext2_ino_t TExtReader::Resolve(ext2_ino_t at, std::string_view path, int& hops) {
    if (path.starts_with('/')) at = EXT2_ROOT_INO;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        ext2_inode folder{};
        if (ext2fs_read_inode(fs_, at, &folder) != 0 || !LINUX_S_ISDIR(folder.i_mode)) return 0;
        ext2_ino_t next = 0;
        if (ext2fs_lookup(fs_, at, part.c_str(), static_cast<int>(part.size()), nullptr, &next) !=
            0)
            return 0;
        ext2_inode found{};
        if (ext2fs_read_inode(fs_, next, &found) != 0) return 0;
        if (LINUX_S_ISLNK(found.i_mode)) {
            std::string target;
            if (++hops > 40 || !LinkTarget(next, target)) return 0;
            next = Resolve(at, target, hops);
            if (next == 0) return 0;
        }
        at = next;
    }
    return at;
}

void TExtReader::List(uint32_t rec) {
    const TFacts* self = Find(static_cast<uint32_t>(folders_[rec].id.inode));
    if (!self || self->dir == kNone) return;
    const TDir& d = dirs_[self->dir];
    const bool mountPath = !onMountPath_.empty() && onMountPath_[rec];
    const std::string base = mountPath ? FolderPath(rec) : std::string();
    if (!nodes_.Grow(slots_ + d.count) || !inodes_.Grow(slots_ + d.count)) throw std::bad_alloc();
    TFolderRec& folder = folders_[rec];
    folder.firstEntry = slots_;
    folder.entryCount = d.count;
    std::vector<uint32_t> subs;
    std::vector<std::pair<uint64_t, bool>> subIds;
    bool incompleteFolder = d.damaged;
    for (uint32_t i = 0; i < d.count; ++i) {
        const TEntry& e = entries_[d.first + i];
        const uint32_t slot = slots_++;
        TMFT_RECORD& node = nodes_[slot];
        TNTFS_FILES::SetStoredName(&node, e.name, e.length);
        inodes_[slot] = e.ino;
        uint32_t attributes = e.name[0] == '.' ? uint32_t{kHidden} : 0u;
        bool isFolder = false;
        const TFacts* f = Find(e.ino);
        walk::TEntryInfo mounted;
        bool isMount = false;
        if (mountPath) {
            const std::string path = base + "/" + std::string(e.name, e.length);
            if (mountPoints_.contains(path))
                isMount = walk::StatAt(AT_FDCWD, (source_.mountPoint + path).c_str(),
                                       AT_SYMLINK_NOFOLLOW, mounted);
        }
        if (isMount) {
            // Another file system's root: listed as the walk sees it, never entered.
            node.ModifiedDate = mounted.modified;
            node.LastAccessDate = mounted.accessed;
            node.CreatedDate = mounted.created;
            inodes_[slot] = mounted.id.inode;
            if ((mounted.mode & 0222) == 0) attributes |= kReadOnly;
            if (S_ISDIR(mounted.mode)) {
                isFolder = true;
                attributes |= kDirectory | kReparsePoint;
            } else {
                attributes |= S_ISREG(mounted.mode) ? kArchive : kSystem;
                node.FileSize = S_ISREG(mounted.mode) ? mounted.size : 0;
                node.AllocSize = mounted.blocks * 512;
            }
        } else if (!f) {
            // Listed but its inode is not in use or cannot be read: kept by name alone.
            isFolder = e.type == DT_DIR;
            attributes |= isFolder                      ? kDirectory
                          : e.type == DT_LNK            ? kReparsePoint
                          : e.type == DT_REG || !e.type ? kArchive
                                                        : kSystem;
            incompleteFolder = true;
            if (isFolder) NoteIncomplete(rec, {e.name, e.length});
        } else {
            node.ModifiedDate = f->modified;
            node.LastAccessDate = f->accessed;
            node.CreatedDate = f->created;
            if ((f->mode & 0222) == 0) attributes |= kReadOnly;
            if (LINUX_S_ISDIR(f->mode)) {
                isFolder = true;
                attributes |= kDirectory;
                TFacts& facts = facts_[static_cast<size_t>(f - facts_.data())];
                if (!facts.entered) {
                    facts.entered = true;
                    subs.push_back(slot);
                    subIds.emplace_back(e.ino, mountPath &&
                                                   towardsMounts_.contains(
                                                       base + "/" + std::string(e.name, e.length)));
                } else {
                    attributes |= kReparsePoint; // a folder met before
                }
            } else if (LINUX_S_ISLNK(f->mode)) {
                attributes |= kReparsePoint;
                isFolder = LinkIsFolder(rec, e, e.ino);
                if (isFolder) {
                    attributes |= kDirectory;
                } else {
                    node.FileSize = f->size;
                    node.AllocSize = f->blocks * 512;
                }
            } else {
                const bool regular = LINUX_S_ISREG(f->mode);
                attributes |= regular ? kArchive : kSystem;
                node.FileSize = regular ? f->size : 0;
                node.AllocSize = f->blocks * 512;
                if (regular && f->links > 1) links_.push_back({slot, {device_, e.ino}});
            }
        }
        node.DOSAttrib = attributes;
        if (isFolder) node.SetFileRecFlags(2);
    }
    if (incompleteFolder) NoteIncomplete(rec);
    if (subs.empty()) return;
    if (!folders_.Grow(folderCount_ + subs.size())) throw std::bad_alloc();
    if (!onMountPath_.empty()) onMountPath_.resize(folderCount_ + subs.size());
    TFolderRec& parent = folders_[rec];
    parent.firstSub = folderCount_;
    parent.subCount = static_cast<uint32_t>(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
        TFolderRec& sub = folders_[folderCount_];
        sub.node = subs[i];
        sub.parent = rec;
        sub.depth = parent.depth + 1;
        sub.id = {device_, subIds[i].first};
        if (!onMountPath_.empty()) onMountPath_[folderCount_] = subIds[i].second;
        ++folderCount_;
    }
}

void TExtReader::Build(uint32_t rootIno) {
    nodes_.Grow(1);
    inodes_.Grow(1);
    folders_.Grow(1);
    slots_ = 1;
    folderCount_ = 1;
    TMFT_RECORD& root = nodes_[0];
    root.SetFileRecFlags(2);
    const std::string_view rootName = std::string_view(source_.rootName).substr(0, UINT16_MAX);
    TNTFS_FILES::SetStoredName(&root, rootName_.Store(rootName),
                               static_cast<uint16_t>(rootName.size()));
    const TFacts* facts = Find(rootIno);
    if (facts) {
        root.ModifiedDate = facts->modified;
        root.LastAccessDate = facts->accessed;
        root.CreatedDate = facts->created;
        facts_[static_cast<size_t>(facts - facts_.data())].entered = true;
    }
    inodes_[0] = rootIno;
    folders_[0].id = {device_, rootIno};
    if (!source_.mountPoint.empty()) {
        // Mount points strictly below the scanned folder, as the walk finds them.
        const std::string prefix = source_.mountPoint == "/" ? "/" : source_.mountPoint + "/";
        for (const TMount& m : ReadMounts()) {
            if (!m.mountPoint.starts_with(prefix) || m.mountPoint.size() == prefix.size()) continue;
            std::string relative = m.mountPoint.substr(prefix.size() - 1);
            mountPoints_.insert(relative);
            for (size_t slash = relative.rfind('/'); slash != 0 && slash != std::string::npos;
                 slash = relative.rfind('/', slash - 1))
                towardsMounts_.insert(relative.substr(0, slash));
        }
        if (!mountPoints_.empty()) onMountPath_.assign(1, 1);
    }
    // Depth first, each folder's entries before its subfolders': the order the walk's nodes
    // are put in, so that putting these in order moves nothing.
    List(0);
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0, 0}}; // folder record, subfolders done
    while (!stack.empty()) {
        const uint32_t rec = stack.back().first;
        const uint32_t done = stack.back().second;
        if (done == folders_[rec].subCount) {
            stack.pop_back();
            continue;
        }
        ++stack.back().second;
        const uint32_t sub = folders_[rec].firstSub + done;
        List(sub);
        stack.emplace_back(sub, 0);
    }
}

void TExtReader::Run() {
    if (!Open()) return;
    Report(0, true);
    uint32_t rootIno = EXT2_ROOT_INO;
    const bool whole = source_.folder == "/" || source_.folder.empty();
    if (!whole) {
        ext2_ino_t ino = 0;
        if (const errcode_t err =
                ext2fs_namei(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, source_.folder.c_str(), &ino)) {
            Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                           source_.device.c_str(), error_message(err)));
            return;
        }
        rootIno = ino;
    }
    const bool read = whole ? ReadInodes() && ReadFolderBlocks() : ReadSubtree(rootIno);
    if (read) {
        OrderEntries();
        const TFacts* root = Find(rootIno);
        if (!root || !LINUX_S_ISDIR(root->mode)) {
            Fail(Formatted(Translate("The root of the ext2/3/4 file system on %s is not a folder"),
                           source_.device.c_str()));
            return;
        }
    } else if (scan_.WasError) {
        return;
    }
    // A cancelled read keeps the root alone.
    if (!read) entries_.clear();
    Build(read ? rootIno : 0);
    if (damagedGroups_ > 0 && incomplete_ == 0) {
        // Groups whose inodes could not be read leave nothing to point at, but they were lost.
        incomplete_ = damagedGroups_;
    }
    scan_.FIncompleteFolders = incomplete_;
    std::sort(scan_.FIncompleteFolderPaths.begin(), scan_.FIncompleteFolderPaths.end());
    Report(100, true);
    if (scan_.OnPhase) scan_.OnPhase(TScanPhase::Ordering);
    std::vector<TNameStore> names;
    names.push_back(std::move(rootName_));
    names.push_back(std::move(entryNames_));
    facts_ = {};
    dirs_ = {};
    walk::AdoptWalkResult(
        scan_,
        {nodes_, inodes_, device_, slots_, folders_, folderCount_, {}, std::move(links_), names});
    entries_ = {};
}

} // namespace

bool IsExtVolume(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t super[1024] = {};
    const ssize_t got = ::pread(fd, super, sizeof super, 1024);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof super)) return false;
    const uint32_t logBlockSize = le32(super + 24);
    return le16(super + 56) == EXT2_SUPER_MAGIC && logBlockSize <= 6 && le32(super + 0) != 0 &&
           le32(super + 32) != 0;
}

void ReadExtVolume(TNTFS_FILES& scan, const TExtSource& source) {
    try {
        TExtReader reader(scan, source);
        reader.Run();
    } catch (const std::bad_alloc&) {
        scan.WasError = true;
        scan.ErrorMEssage = Translate("Out of memory while scanning");
    }
}

} // namespace duskmap
