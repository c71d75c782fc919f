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

#include "base/translation.h"
#include "engine/ext4_reader.h"
#include "engine/ntfs_files.h"
#include "engine/walk/folder_entries.h"
#include "engine/walk/folder_scan.h"
#include "engine/walk/folder_walk.h"
#include "platform/mounts.h"

namespace duskmap {

namespace {

constexpr size_t kReadBytes = size_t{1} << 20;  // one request for folder blocks
constexpr size_t kTableBytes = size_t{4} << 20; // one request for inode tables

// Assembles the value from single bytes, so it reads on-disk little-endian fields at any alignment
// and on any host byte order.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A time as the kernel decodes it: signed seconds, the extra word's low two bits extending
// them past 2038, its upper 30 bits the nanoseconds.
double extTime(uint32_t base, uint32_t extra, bool hasExtra) {
    // Example: base 0x80000000 alone is -2^31 seconds, in 1901; with extra & 3 == 1 it becomes
    // -2^31 + 2^32 = 2^31, just past 2038. Without the extra word, times stay signed 32-bit and
    // nanoseconds stay 0.
    int64_t seconds = static_cast<int32_t>(base);
    uint32_t nanoseconds = 0;
    if (hasExtra) {
        seconds += static_cast<int64_t>(extra & 3) << 32;
        nanoseconds = extra >> 2;
    }
    return UnixToDateTime(seconds, nanoseconds);
}

uint8_t directoryType(uint8_t fileType) {
    // Maps the directory entry's file type byte (0 unknown, 1 regular, 2 folder, 3 character
    // device, 4 block device, 5 FIFO, 6 socket, 7 symbolic link) to the dirent DT_ values; any
    // larger byte becomes DT_UNKNOWN.
    static constexpr uint8_t kTypes[] = {DT_UNKNOWN, DT_REG,  DT_DIR,  DT_CHR,
                                         DT_BLK,     DT_FIFO, DT_SOCK, DT_LNK};
    return fileType < std::size(kTypes) ? kTypes[fileType] : uint8_t{DT_UNKNOWN};
}

// The end of the run of blocks from index i on that one request reads: neighbours at most 8
// blocks apart (small gaps are read through), within perRead blocks of the first. blockAt(k)
// is the k-th block's number, rising with k.
template <class TBlockAt>
size_t readRunEnd(size_t i, size_t count, uint64_t perRead, TBlockAt blockAt) {
    // The block numbers from i on must be sorted, or the unsigned differences wrap. Equal numbers
    // (several inodes of one table block) differ by 0 and join the run. Because every member lies
    // under perRead blocks from the first, last - first + 1 never exceeds the caller's buffer.
    // Example: blocks 100, 101, 105, 120 with perRead 256 give j = i + 3, so 100..105 is read in
    // one request (gap included) and 120 starts the next run.
    const uint64_t first = blockAt(i);
    size_t j = i + 1;
    while (j < count && blockAt(j) - first < perRead && blockAt(j) - blockAt(j - 1) <= 8)
        ++j;
    return j;
}

} // namespace

namespace ext4 {

void TExtReader::Fail(const std::string& message) {
    scan_.WasError = true;
    // Only the first 255 characters are kept; a shorter message is kept whole.
    scan_.ErrorMEssage = message.substr(0, 255);
}

bool TExtReader::Open() {
    // Without a mount point the file system is not synced and device_ stays 0.
    if (!source_.mountPoint.empty()) {
        // What the kernel still holds in memory is written out first, so the tables read
        // below are as new as the mounted file system.
        const int fd = ::open(source_.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            struct stat st {};
            // device_ is the mounted file system's device number, taken from the mount point
            // itself; a failed sync or stat is not an error.
            if (::fstat(fd, &st) == 0) device_ = st.st_dev;
            ::close(fd);
        }
    }
    // 64-bit block numbers, no multi-mount protection check and no stop on checksum errors, so a
    // mounted or slightly damaged file system still opens. Without EXT2_FLAG_RW the library opens
    // it read-only.
    constexpr int kFlags = EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP | EXT2_FLAG_IGNORE_CSUM_ERRORS;
    const errcode_t err =
        ext2fs_open2(source_.device.c_str(), nullptr, kFlags, 0, 0, unix_io_manager, &fs_);
    if (err) {
        // Reset so the destructor never frees a handle that failed to open.
        fs_ = nullptr;
        Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                       source_.device.c_str(), error_message(err)));
        return false;
    }
    blockCount_ = ext2fs_blocks_count(fs_->super);
    blockSize_ = fs_->blocksize;
    inodeCount_ = fs_->super->s_inodes_count;
    fs_->priv_data = this;
    // The block walk and the inline-data calls ask the library for the inode again. While current_
    // is set for currentIno_, its first sizeof(ext2_inode) bytes are handed over from memory. Any
    // other inode returns EXT2_ET_CALLBACK_NOTHANDLED, so the library reads it from disk as usual.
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
            // A zeroed location makes the inode scan skip the table (EXT2_SF_SKIP_MISSING_ITABLE),
            // and ReadInodeList skips it too.
            ext2fs_inode_table_loc_set(fs_, g, 0);
            ++damagedGroups_;
        }
    }
    return true;
}

void TExtReader::Report(int32_t percent, bool force) {
    // Calls OnProgress only when the percentage changes, unless force is set.
    if (!force && percent == lastPercent_) return;
    lastPercent_ = percent;
    if (scan_.OnProgress) scan_.OnProgress(percent, fileCount_, folderTotal_);
}

void TExtReader::Remember(ext2_ino_t ino, const ext2_inode_large& inode) {
    // The facts are appended in the order inodes are considered. A folder's TDir records the
    // position its fact is about to take, so dirs_[f.dir].fact points back at it.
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
    // extra counts only when inode records are larger than the 128-byte old layout. fits accepts a
    // 4-byte field only when it ends within 128 + i_extra_isize bytes. With i_extra_isize 32,
    // fields ending by byte 160 are read, and later fields count as absent.
    const uint32_t extra =
        EXT2_INODE_SIZE(fs_->super) > EXT2_GOOD_OLD_INODE_SIZE ? inode.i_extra_isize : 0;
    const auto fits = [extra](size_t offset) {
        return offset + 4 <= EXT2_GOOD_OLD_INODE_SIZE + extra;
    };
    f.modified = extTime(inode.i_mtime, inode.i_mtime_extra,
                         fits(offsetof(ext2_inode_large, i_mtime_extra)));
    f.accessed = extTime(inode.i_atime, inode.i_atime_extra,
                         fits(offsetof(ext2_inode_large, i_atime_extra)));
    // A creation time that does not fit leaves created at 0.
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
    // Hash versions legacy, half MD4 and TEA become their unsigned variants (3 higher) when the
    // superblock says hashes are unsigned; newer versions are kept as they are.
    const int unsignedHash = (fs_->super->s_flags & EXT2_FLAGS_UNSIGNED_HASH) ? 3 : 0;
    const auto defaultHash = [&] {
        const int version = fs_->super->s_def_hash_version;
        return version <= EXT2_HASH_TEA ? version + unsignedHash : version;
    };
    if (inode.i_flags & EXT4_INLINE_DATA_FL) {
        if (hashIndex && plainNames) d.hashVersion = defaultHash();
        // The inline buffer holds the part in i_block plus room for an attribute of up to one
        // block; a larger size counts as damage.
        std::vector<uint8_t> data(EXT4_MIN_INLINE_DATA_SIZE + blockSize_);
        size_t got = 0;
        // current_ lets the read_inode hook serve this inode while the inline-data calls run.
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
        // The first ParseEntries call uses logical 0 and the second uses logical 1, so in unhashed
        // order the entries in i_block come before those in the attribute.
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
        // 256 is a marker: ReadFolderBlocks replaces it with the version found in logical block 0.
        // If that block is never read, OrderEntries treats the folder as unhashed.
        if (inode.i_flags & EXT2_INDEX_FL)
            d.hashVersion = 256; // read from the index root with the first block
        else if (size / blockSize_ == 1)
            d.hashVersion = defaultHash();
    }
    // A folder with no blocks, or whose inode holds no block map the library will walk, adds no
    // blocks and no entries.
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
            // Negative counts are the map's own index blocks, and counts past the size are slack;
            // neither holds entries.
            if (blockcnt < 0 || static_cast<uint64_t>(blockcnt) >= s.logicalBlocks) return 0;
            // A block outside the data area marks the folder damaged, but the walk goes on with
            // its other blocks.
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
    // Example: 4 MiB / 4096-byte blocks = 1024 blocks per buffer, never fewer than 8.
    const int bufferBlocks = static_cast<int>(std::max<size_t>(kTableBytes / blockSize_, 8));
    if (const errcode_t err = ext2fs_open_inode_scan(fs_, bufferBlocks, &scan)) {
        Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                       source_.device.c_str(), error_message(err)));
        return false;
    }
    // Closes the scan on every return path.
    std::unique_ptr<std::remove_pointer_t<ext2_inode_scan>, void (*)(ext2_inode_scan)> owner(
        scan, ext2fs_close_inode_scan);
    // Unused tables and the unused tail of each table are skipped.
    ext2fs_inode_scan_flags(scan, EXT2_SF_SKIP_MISSING_ITABLE | EXT2_SF_DO_LAZY, 0);
    const dgrp_t groups = fs_->group_desc_count;
    groupFirst_.assign(groups + 1, 0);
    // Runs at the end of each group. Example: with 10 groups, finishing group index 4 reports 80 ×
    // 5 / 10 = 40%. The cancel error it returns stops the next read.
    ext2fs_set_inode_callback(
        scan,
        [](ext2_filsys fs, ext2_inode_scan, dgrp_t group, void* priv) -> errcode_t {
            auto& self = *static_cast<TExtReader*>(priv);
            self.groupDone_ = group + 1;
            self.Report(static_cast<int32_t>(uint64_t{80} * (group + 1) / fs->group_desc_count));
            return self.scan_.Cancelled() ? EXT2_ET_CANCEL_REQUESTED : 0;
        },
        this);
    // Sized at least as a large inode, so fields past a small on-disk record read as the zeros
    // written by the memset below instead of the previous inode's bytes.
    const size_t inodeSize =
        std::max<size_t>(EXT2_INODE_SIZE(fs_->super), sizeof(ext2_inode_large));
    std::vector<uint8_t> buffer(inodeSize);
    auto& inode = *reinterpret_cast<ext2_inode_large*>(buffer.data());
    for (;;) {
        ext2_ino_t ino = 0;
        std::memset(buffer.data(), 0, buffer.size());
        const errcode_t err = ext2fs_get_next_inode_full(
            scan, &ino, reinterpret_cast<ext2_inode*>(&inode), EXT2_INODE_SIZE(fs_->super));
        // A cancelled scan drops everything gathered so no partial table is used.
        if (err == EXT2_ET_CANCEL_REQUESTED || scan_.Cancelled()) {
            groupFirst_.assign(groups + 1, 0);
            facts_.clear();
            return false;
        }
        // Only this inode is lost; the scan goes on with the next one.
        if (err == EXT2_ET_BAD_BLOCK_IN_INODE_TABLE) continue;
        if (err) {
            // An unreadable group is left out; what refers to its inodes is damaged.
            ++damagedGroups_;
            // Any other error skips to the group after the last one finished; the loop ends when
            // there is no such group or the jump fails.
            if (groupDone_ + 1 >= groups ||
                ext2fs_inode_scan_goto_blockgroup(scan, groupDone_ + 1) != 0)
                break;
            groupDone_ += 1;
            continue;
        }
        // Inode 0 marks the end of the scan.
        if (ino == 0) break;
        Consider(ino, inode);
    }
    // Where each group's inodes begin among the facts, for the lookups by number.
    size_t at = 0;
    for (dgrp_t g = 0; g <= groups; ++g) {
        // The scan yields inodes in rising number order, so one forward pass suffices. Example:
        // with 8192 inodes per group, groupFirst_[1] is the count of facts with numbers below
        // 8193. The extra entry groupFirst_[groups] ends the last group.
        const uint64_t firstIno = uint64_t{g} * fs_->super->s_inodes_per_group + 1;
        while (at < facts_.size() && facts_[at].ino < firstIno)
            ++at;
        groupFirst_[g] = static_cast<uint32_t>(at);
    }
    return true;
}

// Keeps an inode in use that the kernel would read, and notes a folder's blocks.
void TExtReader::Consider(ext2_ino_t ino, ext2_inode_large& inode) {
    // Inodes without links or mode are unused. Reserved inodes below the first regular inode are
    // dropped, except the root.
    if (inode.i_links_count == 0 || inode.i_mode == 0) return;
    if (ino < EXT2_FIRST_INODE(fs_->super) && ino != EXT2_ROOT_INO) return;
    // i_extra_isize must be a multiple of 4 and fit within the inode record.
    if (EXT2_INODE_SIZE(fs_->super) > EXT2_GOOD_OLD_INODE_SIZE &&
        (inode.i_extra_isize & 3 ||
         inode.i_extra_isize > EXT2_INODE_SIZE(fs_->super) - EXT2_GOOD_OLD_INODE_SIZE))
        return; // the kernel refuses such an inode
    // Compares the size of dirs_ before and after Remember to tell whether the inode was a folder.
    const uint32_t before = static_cast<uint32_t>(dirs_.size());
    // In subtree mode facts are not in number order, so inode numbers map to fact positions here;
    // emplace keeps the first position if an inode is read twice.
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
        // Numbers out of range, groups past the last one and groups without a table are left out.
        if (ino == 0 || ino > inodeCount_ || perGroup == 0) continue;
        const dgrp_t group = (ino - 1) / perGroup;
        if (group >= fs_->group_desc_count) continue;
        const blk64_t table = ext2fs_inode_table_loc(fs_, group);
        if (table == 0) continue;
        // Example: 8192 inodes per group, 256-byte inodes, 4096-byte blocks: inode 8200 is index 7
        // of group 1, at byte 1792, so it lies in the table's first block at offset 1792.
        const uint64_t position = uint64_t{(ino - 1) % perGroup} * inodeSize;
        where.push_back(
            {table + position / blockSize_, static_cast<uint32_t>(position % blockSize_), ino});
    }
    // Sorting by location makes the reads go forward and meets readRunEnd's rising-order
    // requirement.
    std::sort(where.begin(), where.end(), [](const TWhere& a, const TWhere& b) {
        return a.block != b.block ? a.block < b.block : a.offset < b.offset;
    });
    const size_t perRead = std::max<size_t>(kReadBytes / blockSize_, 1);
    std::vector<uint8_t> buffer(perRead * blockSize_);
    std::vector<uint8_t> one(std::max<size_t>(inodeSize, sizeof(ext2_inode_large)));
    auto& inode = *reinterpret_cast<ext2_inode_large*>(one.data());
    for (size_t i = 0; i < where.size();) {
        const uint64_t first = where[i].block;
        const size_t j =
            readRunEnd(i, where.size(), perRead, [&](size_t k) { return where[k].block; });
        const uint64_t count = where[j - 1].block - first + 1;
        const bool ok =
            io_channel_read_blk64(fs_->io, first, static_cast<int>(count), buffer.data()) == 0;
        for (size_t k = i; k < j; ++k) {
            // A failed read counts once for each inode of the run, and none of them is considered.
            if (!ok) {
                ++damagedGroups_;
                continue;
            }
            // Cleared first, so fields past the on-disk inode size are zero, as in ReadInodes.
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
    // asked holds every inode number ever requested, so a folder reached by several names, or a
    // loop of folders, is read once.
    std::unordered_set<uint32_t> asked{rootIno};
    std::vector<uint32_t> wanted{rootIno};
    while (!wanted.empty()) {
        if (scan_.Cancelled()) return false;
        std::sort(wanted.begin(), wanted.end());
        const size_t known = entries_.size();
        // Reading a folder's inode queues its blocks in blocks_ through Consider; ReadFolderBlocks
        // parses them, adding the entries past known.
        ReadInodeList(wanted);
        if (!ReadFolderBlocks()) return false;
        wanted.clear();
        // Files as well as folders are requested, since every entry needs its facts; the loop ends
        // when a round names no new inode.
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
    // Each entry holds a 4-byte inode number, a 2-byte record length, a 1-byte name length, a type
    // byte, then the name.
    while (offset + 8 <= size) {
        const uint8_t* p = data + offset;
        const uint32_t ino = le32(p);
        uint32_t length = le16(p + 4);
        // With blocks of 64 KiB or more, 65536 does not fit in 16 bits: 65535 or 0 stand for
        // 65536, and otherwise the low two bits carry bits 16 and 17. Example: stored 1 becomes
        // 65536.
        if (blockSize_ >= 65536 && (length == 65535 || length == 0))
            length = 65536;
        else if (blockSize_ >= 65536)
            length = (length & 65532) | ((length & 3) << 16);
        const uint8_t nameLength = p[6];
        // The record must be at least 12 bytes, a multiple of 4, hold its name, stay within the
        // data and name an inode that exists.
        if (length < 12 || length % 4 != 0 || length < 8u + nameLength || offset + length > size ||
            ino > inodeCount_) {
            // The kernel gives up on the rest of such a block too.
            dirs_[dir].damaged = true;
            return;
        }
        // Inode 0 is an empty slot. Its length still moves offset on to the next record.
        if (ino != 0 && nameLength > 0) {
            const std::string_view name(reinterpret_cast<const char*>(p + 8), nameLength);
            if (name != "." && name != "..") {
                // The type byte is trusted only when the file system records file types; otherwise
                // the entry is DT_UNKNOWN.
                const uint8_t type = ext2fs_has_feature_filetype(fs_->super) ? p[7] : 0;
                // The hash field stays 0 here; OrderEntries fills it for hashed folders.
                entries_.push_back({dir, logical, ino, 0, entryNames_.Store(name), nameLength,
                                    directoryType(type)});
            }
        }
        offset += length;
    }
}

bool TExtReader::ReadFolderBlocks() {
    // Sorted by physical block so neighbouring blocks merge into one read; a block claimed by two
    // folders is parsed for each.
    std::sort(blocks_.begin(), blocks_.end(),
              [](const TDirBlock& a, const TDirBlock& b) { return a.physical < b.physical; });
    const size_t perRead = std::max<size_t>(kReadBytes / blockSize_, 1);
    std::vector<uint8_t> buffer(perRead * blockSize_);
    size_t i = 0;
    while (i < blocks_.size()) {
        if (scan_.Cancelled()) return false;
        const uint64_t first = blocks_[i].physical;
        const size_t j =
            readRunEnd(i, blocks_.size(), perRead, [&](size_t k) { return blocks_[k].physical; });
        const uint64_t count = blocks_[j - 1].physical - first + 1;
        const errcode_t err =
            io_channel_read_blk64(fs_->io, first, static_cast<int>(count), buffer.data());
        for (size_t k = i; k < j; ++k) {
            const TDirBlock& b = blocks_[k];
            // A failed read marks the folder of every block in the run damaged.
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
        // A full scan's folder blocks fill 80% to 99%. Example: half the blocks read reports 80 +
        // 9 = 89%.
        if (!subtree_) Report(80 + static_cast<int32_t>(uint64_t{19} * i / blocks_.size()));
    }
    // Assigning an empty vector frees the memory and leaves blocks_ empty for the next ReadSubtree
    // round.
    blocks_ = {};
    return true;
}

// Each folder's entries together, in the order the kernel lists them: by hash where it reads the
// folder through its hash index, else as stored.
void TExtReader::OrderEntries() {
    // The minor hash is only needed to break ties, so it is computed on demand rather than stored.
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
    // first[d + 1] counts folder d's entries. The prefix sums then give each folder's start.
    // Example: entries of folders 0, 1, 0 give starts 0 and 2 with counts 2 and 1.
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
        // The stable sort keeps the stored order within one block, since those entries share their
        // logical number.
        std::stable_sort(entries_.begin() + d.first, entries_.begin() + d.first + d.count,
                         [&hashOf, hashed](const TEntry& a, const TEntry& b) {
                             if (hashed) {
                                 if (a.hash != b.hash) return a.hash < b.hash;
                                 // Equal hashes are rare: the minor hash decides.
                                 const uint32_t minorA = hashOf(a, true);
                                 const uint32_t minorB = hashOf(b, true);
                                 if (minorA != minorB) return minorA < minorB;
                             }
                             // Unhashed folders, and entries whose hashes match fully, follow
                             // logical block order.
                             return a.logical < b.logical;
                         });
    }
}

} // namespace ext4

bool IsExtVolume(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The superblock is the 1024 bytes that start 1024 bytes into the device.
    uint8_t super[1024] = {};
    const ssize_t got = ::pread(fd, super, sizeof super, 1024);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof super)) return false;
    const uint32_t logBlockSize = le32(super + 24);
    // Requires the ext2 magic at offset 56, a block size of at most 1024 << 6 = 64 KiB, and
    // nonzero inode count (offset 0) and blocks per group (offset 32). A short read or a device
    // that cannot be opened gives false.
    return le16(super + 56) == EXT2_SUPER_MAGIC && logBlockSize <= 6 && le32(super + 0) != 0 &&
           le32(super + 32) != 0;
}

void ReadExtVolume(TNTFS_FILES& scan, const TExtSource& source) {
    // Only running out of memory is turned into a scan error; other exceptions pass on. The reader
    // is destroyed during unwinding, so its file system is freed before the handler runs.
    try {
        ext4::TExtReader reader(scan, source);
        reader.Run();
    } catch (const std::bad_alloc&) {
        scan.WasError = true;
        scan.ErrorMEssage = Translate("Out of memory while scanning");
    }
}

} // namespace duskmap
