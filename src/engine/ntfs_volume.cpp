// SPDX-License-Identifier: MIT
// Raw NTFS volumes (block devices and volume images): geometry from the boot sector, the $MFT
// from record 0's runs, records read through those runs.
#include "engine/ntfs_volume.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/byte_reader.h"
#include "engine/mft_source.h"
#include "engine/ntfs_layout.h"
#include "engine/upcase.h"

namespace duskmap {

// Reads raw NTFS volumes and volume images through POSIX descriptors: it checks and parses the
// boot sector into FVolData, opens a source only when it is a regular file or block device, and
// reads $MFT records by position in a dump or cluster by cluster through the $MFT's runs.
// OpenVolume must run first. It decodes record 0 into FMFT, appends its extension records' runs,
// checks that they cover the $MFT's length and builds the extents. It then loads the upcase table
// from record 10 and counts free clusters from record 6. Throughout, position 1 is the sentinel
// for "not on the volume".
bool IsNtfsBootSector(std::span<const uint8_t> sector) {
    return sector.size() >= 512 &&
           std::memcmp(sector.data() + ntfs::boot::kOemName, "NTFS    ", 8) == 0 &&
           sector[ntfs::boot::kEndMark] == 0x55 && sector[ntfs::boot::kEndMark + 1] == 0xAA;
}

// Checks every field before `volume = {}`, so a rejected sector leaves volume untouched. Example:
// sectors byte 0xF4 gives shift 12, so 4096 sectors per cluster; record byte 0xF6 is -10, so
// 1024-byte records.
bool ParseBootSector(std::span<const uint8_t> sector, TNTFS_VOLUME_DATA_BUFFER& volume) {
    if (!IsNtfsBootSector(sector)) return false;
    const TByteReader boot(sector);
    namespace b = ntfs::boot;
    const uint16_t bytesPerSector = boot.U16(b::kBytesPerSector);
    const uint8_t sectorsByte = boot.U8(b::kSectorsPerCluster);
    // Above 0x80 the byte is a negative power of two; shifts beyond 12 (4096 sectors) give no
    // cluster NTFS has, and beyond 31 could not even be computed.
    const unsigned shift = sectorsByte > 0x80 ? 256u - sectorsByte : 0;
    if (shift > 12) return false;
    // A byte of 0 gives 0 sectors per cluster, which the check below rejects; 0x80 itself means
    // 128 sectors.
    const uint32_t sectorsPerCluster = sectorsByte <= 0x80 ? sectorsByte : 1u << shift;
    const auto recordByte = static_cast<int8_t>(boot.U8(b::kRecordSize));
    // The sector size must be a power of two from 256 to 4096.
    if (bytesPerSector < 256 || bytesPerSector > 4096 ||
        (bytesPerSector & (bytesPerSector - 1)) != 0 || sectorsPerCluster == 0 ||
        sectorsPerCluster > 4096) {
        return false;
    }
    const uint64_t cluster = uint64_t{bytesPerSector} * sectorsPerCluster;
    // A positive byte counts clusters: 1 with 4096-byte clusters gives 4096. A byte from -1 to -30
    // is a power of two. A byte of 0 or at most -31 gives 0, which the next check rejects.
    const uint64_t record =
        recordByte > 0 ? cluster * static_cast<uint64_t>(recordByte)
                       : (recordByte < 0 && recordByte > -31 ? uint64_t{1} << -recordByte : 0);
    // Clusters are capped at 2 MiB and records at 256 to 65536 bytes. A record smaller than a
    // cluster is allowed, so ClustersPerFileRecordSegment can be 0: 1024 / 4096 gives 0.
    if (cluster > (1u << 21) || record < 256 || record > 65536) return false;
    volume = {};
    volume.VolumeSerialNumber = static_cast<int64_t>(boot.U64(b::kSerialNumber));
    volume.NumberSectors = static_cast<int64_t>(boot.U64(b::kNumberSectors));
    // Integer division drops a trailing partial cluster.
    volume.TotalClusters = volume.NumberSectors / sectorsPerCluster;
    volume.BytesPerSector = bytesPerSector;
    volume.BytesPerCluster = static_cast<uint32_t>(cluster);
    volume.BytesPerFileRecordSegment = static_cast<uint32_t>(record);
    volume.ClustersPerFileRecordSegment = static_cast<uint32_t>(record / cluster);
    volume.MftStartLcn = static_cast<int64_t>(boot.U64(b::kMftLcn));
    volume.Mft2StartLcn = static_cast<int64_t>(boot.U64(b::kMftMirrLcn));
    return true;
}

// Repeats pread until length bytes arrive, end of file or an error, retrying after EINTR. A return
// below length is how every caller detects failure; the bytes it did read stay in buffer.
size_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Gives 0 when the boot sector's sector count is zero or negative; the product saturates rather
// than wraps.
uint64_t VolumeBytes(const TNTFS_VOLUME_DATA_BUFFER& volume) {
    return volume.NumberSectors > 0
               ? MulSat(static_cast<uint64_t>(volume.NumberSectors), volume.BytesPerSector)
               : 0;
}

// Gives 0 for a closed descriptor, an empty file or a failed seek. Moving the file offset does no
// harm here because all reads use pread with explicit offsets.
uint64_t DeviceBytes(int fd) {
    const off_t end = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

std::string MftCutShortMessage(uint64_t read, uint64_t records) {
    return Formatted(Translate("The MFT is cut short: %llu of %llu records read"),
                     static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(records));
}

// True only when both paths stat and share device and inode number, so two names for one file
// match.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Only the type bits of mode select the name; permission bits are ignored.
std::string FileKindName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return Translate("a regular file");
    case S_IFDIR:
        return Translate("a folder");
    case S_IFBLK:
        return Translate("a block device");
    case S_IFCHR:
        return Translate("a character device");
    case S_IFIFO:
        return Translate("a FIFO");
    case S_IFSOCK:
        return Translate("a socket");
    case S_IFLNK:
        return Translate("a symbolic link");
    default:
        return Translate("an unknown kind of file");
    }
}

// Returns -1 with errno set, either by stat or open, or to EINVAL when the path is neither a
// regular file nor a block device.
int OpenSourceFile(const std::string& path) {
    const auto readable = [](const struct stat& st) {
        return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (!readable(st)) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK in case the name was swapped for a FIFO since the stat; cleared once the kind
    // is known again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The fstat recheck runs on the opened descriptor, catching a name swapped between the stat
    // and the open.
    if (::fstat(fd, &st) != 0 || !readable(st) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// False when the source cannot be opened, has fewer than 512 bytes or lacks the signature and end
// mark.
bool HasNtfsBootSector(const std::string& path) {
    const int fd = OpenSourceFile(path);
    if (fd < 0) return false;
    uint8_t sector[512];
    const bool ntfs =
        ReadAt(fd, 0, sector, sizeof sector) == sizeof sector && IsNtfsBootSector(sector);
    ::close(fd);
    return ntfs;
}

// Walks file's runs in units of one record size R, because GetRecordPos counts in records.
// Example: R 1024 and a run of 4 clusters of 4096 bytes give available 16, so one read of 16384
// bytes. It stops at a gap, at a short read, at maximum bytes or at the file size, and returns the
// bytes read.
size_t TMftSource::LoadFileDirect(const TDecodedRecord& file, uint8_t* buffer, size_t maximum) {
    DebugLogNoThrow("LoadFileDirect MFT Rec No " + std::to_string(file.RecNo));
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    size_t read = 0, remaining = maximum;
    for (uint64_t unit = 0; remaining > 0 && read < file.FileSize;) {
        uint64_t available = 0;
        const uint64_t position = GetRecordPos(file.DataRuns, unit, available);
        if (position == 1 || available == 0) break;
        uint64_t n = MulSat(available, R);
        if (n > remaining) {
            n = remaining;
        } else if (read + n > file.FileSize) {
            n = file.FileSize - read;
        }
        const size_t got = ReadAt(FVolumeHandle, position, buffer + read, n);
        read += got;
        remaining -= got;
        if (got < n) break;
        unit += available;
    }
    return read;
}

// The record is zero-filled first, and again on every failure. It returns true only for a "FILE"
// record whose fixups apply and whose in-use bit is set. *cutShort becomes true only for a short
// read inside the volume's size.
bool TMftSource::ReadMFTRecord(uint64_t recNo, std::span<uint8_t> record, bool* cutShort) {
    std::fill(record.begin(), record.end(), 0);
    if (cutShort) *cutShort = false;
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    const int fd = FVolumeHandle >= 0 ? FVolumeHandle : FMFTFile;
    if (fd < 0 || R == 0 || C == 0 || record.size() < R) return false;
    const auto fail = [&] {
        std::fill(record.begin(), record.end(), 0);
        return false;
    };
    // FMFTFile is read only when no volume handle is open.
    if (FVolumeHandle < 0) { // a dump holds the records back to back
        if (ReadAt(fd, MulSat(recNo, R), record.data(), R) != R) return fail();
    } else {
        // Cluster by cluster, so that a record split between two runs is read whole.
        uint64_t byte = MulSat(recNo, R);
        // Example: recNo 3, R 1024, C 4096 gives byte 3072, vcn 0 and within 3072. A read that
        // ends a run lands on a cluster boundary, so later passes start with within 0 in the next
        // run.
        for (uint64_t done = 0; done < R;) {
            const uint64_t vcn = byte / C;
            uint64_t clusters = 0;
            // The extents are used once GetMFTExtents has found at least one; otherwise the runs
            // are walked on each call.
            const uint64_t position = FMFTExtentsAvailable
                                          ? GetClusterPos2(vcn, clusters)
                                          : GetClusterPos(FMFT.DataRuns, vcn, clusters);
            if (position == 1) return fail();
            const uint64_t within = byte - vcn * C;
            // Never 0: the run holds at least the cluster asked for, so the loop advances.
            const uint64_t n = std::min(R - done, MulSat(clusters, C) - within);
            const size_t got = ReadAt(fd, position + within, record.data() + done, n);
            if (got != n) {
                // Bytes beyond the volume's end are damaged runs; inside it, the device ended
                // early or failed.
                if (cutShort) *cutShort = AddSat(position + within, got) < VolumeBytes(FVolData);
                return fail();
            }
            done += n;
            byte += n;
        }
    }
    // ApplyFixups runs only after the signature matches; the flags are read from the fixed-up
    // bytes.
    const bool inUse = std::memcmp(record.data() + ntfs::record::kSignature, "FILE", 4) == 0 &&
                       ApplyFixups(record.data(), R) &&
                       (TByteReader(record).U16(ntfs::record::kFlags) & 1) != 0;
    if (!inUse) std::fill(record.begin(), record.end(), 0);
    return inUse;
}

// Throws std::runtime_error with a translated message at each step that fails; later steps rely on
// FVolData, FMFT and the extents that earlier steps set.
void TMftSource::OpenVolume() {
    FVolumeHandle = OpenSourceFile(FSource);
    if (FVolumeHandle < 0) {
        const std::string message = std::strerror(errno);
        DebugLogNoThrow("Could not open volume " + FSource + ", error: " + message);
        throw std::runtime_error(Formatted(Translate("Could not open volume %s, Error: %s"),
                                           FSource.c_str(), message.c_str()));
    }
    uint8_t boot[512];
    if (ReadAt(FVolumeHandle, 0, boot, sizeof boot) != sizeof boot ||
        !ParseBootSector(boot, FVolData)) {
        DebugLogNoThrow("Could not get volume data for " + FSource +
                        ", error: no NTFS boot sector");
        throw std::runtime_error(
            Formatted(Translate("Could not get volume data for %s, Error: no NTFS boot sector"),
                      FSource.c_str()));
    }
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    // The first 16 records are read as one block from MftStartLcn. MergeMFTExtensionRuns copies
    // low-numbered extension records from it. Its ReadAt result is ignored: unread bytes stay
    // zero, and record 0 then fails to decode.
    std::vector<uint8_t> first(16 * R, 0);
    ReadAt(FVolumeHandle,
           MulSat(static_cast<uint64_t>(FVolData.MftStartLcn), FVolData.BytesPerCluster),
           first.data(), first.size());
    std::vector<TDecodedRecord> extra;
    const TDecodeOptions keepRuns{.keepRuns = true, .raw = true, .reprocess = true};
    if (DecodeMFTRecord(std::span(first).subspan(0, R), 0, FVolData.BytesPerCluster, keepRuns, FMFT,
                        extra) != TDecodeResult::Decoded) {
        DebugLogNoThrow("Could not decode first MFT record");
        throw std::runtime_error(Translate("Could not decode first MFT record!"));
    }
    DebugLogNoThrow("Checking attributes");
    // Must precede the coverage check and GetMFTExtents, which both need the runs from the
    // extension records.
    MergeMFTExtensionRuns(first);
    // A damaged record 0 may claim any size: no $MFT is larger than its volume, which is as
    // large as its boot sector says or as the device, whichever is larger. An image or device
    // cut short holds less than its boot sector says: the records it lacks are counted as not
    // read when the $MFT is read, never left out of its size.
    const uint64_t claimed = FMFT.ValidDataLength ? FMFT.ValidDataLength : FMFT.FileSize;
    // Example: record 0 claims 1 TiB on a 64 GiB volume read from a 64 GiB device, so length
    // becomes 64 GiB.
    const uint64_t length =
        std::min(claimed, std::max(VolumeBytes(FVolData), DeviceBytes(FVolumeHandle)));
    FVolData.MftValidDataLength = static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX));
    uint64_t clusters = 0;
    for (const TDATA_RUN& run : FMFT.DataRuns)
        clusters = AddSat(clusters, run.RunLength);
    const uint64_t covered = MulSat(clusters, FVolData.BytesPerCluster);
    // Example: runs totalling 1000 clusters of 4096 bytes cover 4096000 bytes; a length above that
    // throws.
    if (covered < length) {
        // Listing what the runs reach would present part of the volume as all of it.
        const char* text = N_("The runs of the $MFT cover %llu of its %llu bytes: record 0 or its "
                              "extension records are damaged");
        const auto c = static_cast<unsigned long long>(covered);
        const auto l = static_cast<unsigned long long>(length);
        DebugLogNoThrow(Formatted(text, c, l));
        throw std::runtime_error(Formatted(Translate(text), c, l));
    }
    DebugLogNoThrow("GetMFTExtents");
    GetMFTExtents();

    std::vector<uint8_t> record(R, 0);
    uint64_t available = 0;
    // When record 10 lies on no run, the buffer stays zero and the decode below fails and throws.
    const uint64_t position = GetRecordPos(FMFT.DataRuns, 10, available);
    if (position != 1) ReadAt(FVolumeHandle, position, record.data(), R);
    if (DecodeMFTRecord(record, 10, FVolData.BytesPerCluster, keepRuns, FMFT_UPCASE, extra) !=
        TDecodeResult::Decoded) {
        DebugLogNoThrow("Could not decode first MFT Upcase record");
        throw std::runtime_error(Translate("Could not decode first MFT Upcase record!"));
    }
    // Reads at most 128 KiB; SetUpcaseTable gets only the bytes actually read.
    std::vector<uint8_t> table(131072, 0);
    const size_t read = LoadFileDirect(FMFT_UPCASE, table.data(), table.size());
    SetUpcaseTable(std::span<const uint8_t>(table.data(), read));
    // FMFT_UPCASE is needed only to load the table, so it is reset afterwards.
    FMFT_UPCASE = {};
    DebugLogNoThrow("Upcase file loaded");
    CountFreeClusters();
}

// Reads the non-resident attribute list through its own runs, cluster by cluster. The first gap or
// short read ends the loop, and only the bytes read so far are decoded.
std::vector<TATTRIB_RECORD> TMftSource::ReadAttributeList(const TDecodedRecord& file) {
    // An attribute list is at most 256 KiB (NTFS's own limit); a larger claim is damage.
    const uint64_t size = std::min<uint64_t>(file.AttribListSize, 256 * 1024);
    std::vector<uint8_t> bytes(size);
    uint64_t done = 0;
    for (uint64_t vcn = 0; done < size;) {
        uint64_t clusters = 0;
        const uint64_t position = GetClusterPos(file.AttribListRuns, vcn, clusters);
        if (position == 1) break;
        const uint64_t n = std::min(size - done, MulSat(clusters, FVolData.BytesPerCluster));
        if (ReadAt(FVolumeHandle, position, bytes.data() + done, n) != n) break;
        done += n;
        vcn += clusters;
    }
    bytes.resize(done);
    return DecodeAttributeList(bytes);
}

// Takes the resident list, or reads a non-resident one, and appends the $DATA runs of each
// extension record in list order. Entries for other types or record 0 are skipped, as is an entry
// that repeats the number just before it. The first unreadable record, failed decode or record
// whose base is not record 0 stops the merge.
void TMftSource::MergeMFTExtensionRuns(std::span<uint8_t> first) {
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    const std::vector<TATTRIB_RECORD> entries =
        FMFT.AttribListRuns.empty() ? FMFT.AttribList : ReadAttributeList(FMFT);
    std::vector<TDecodedRecord> extra;
    std::vector<uint8_t> record(R);
    uint64_t previous = 0;
    for (const TATTRIB_RECORD& entry : entries) {
        const uint64_t number = RecordNumberOf(entry.FileRef);
        if (entry.AttribType != ntfs::attribute::kData || number == 0 || number == previous)
            continue;
        previous = number;
        if (number < 16) {
            // Records below 16 come from the block OpenVolume read, which holds exactly 16
            // records.
            std::memcpy(record.data(), first.data() + number * R, R);
        } else {
            // Further extension records lie in the part of the $MFT the runs so far reach.
            uint64_t available = 0;
            // Only runs merged so far are searched, so a record beyond them ends the merge.
            const uint64_t position = GetRecordPos(FMFT.DataRuns, number, available);
            if (position == 1 || ReadAt(FVolumeHandle, position, record.data(), R) != R) break;
        }
        TDecodedRecord part;
        if (DecodeMFTRecord(record, number, FVolData.BytesPerCluster,
                            {.keepRuns = true, .raw = true, .reprocess = true}, part,
                            extra) != TDecodeResult::Decoded ||
            part.BaseFileRec == 0 || RecordNumberOf(part.BaseFileRec) != 0)
            break;
        DebugLogNoThrow("Merging data runs");
        // The first appended run is absolute (IsOffset false), as it is in its own record.
        FMFT.DataRuns.insert(FMFT.DataRuns.end(), part.DataRuns.begin(), part.DataRuns.end());
        FMFT.NumDataRuns += part.NumDataRuns;
    }
}

void TMftSource::CountFreeClusters() {
    // The volume data block's free clusters, as the file system would report them: the clear
    // bits of $Bitmap (record 6) below the cluster count. Left at 0 when it cannot be read.
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    std::vector<uint8_t> record(R, 0);
    uint64_t available = 0;
    const uint64_t position = GetRecordPos(FMFT.DataRuns, 6, available);
    if (position == 1 || ReadAt(FVolumeHandle, position, record.data(), R) != R) return;
    TDecodedRecord bitmap;
    std::vector<TDecodedRecord> extra;
    if (DecodeMFTRecord(record, 6, FVolData.BytesPerCluster,
                        {.keepRuns = true, .raw = true, .reprocess = true}, bitmap,
                        extra) != TDecodeResult::Decoded)
        return;
    // A damaged boot sector may claim any cluster count; the device's own size bounds it.
    const off_t size = ::lseek(FVolumeHandle, 0, SEEK_END);
    // Example: a boot sector claiming 1000000 clusters on a 2 GiB device with 4096-byte clusters
    // gives 524288.
    const uint64_t clusters =
        std::min(static_cast<uint64_t>(std::max<int64_t>(FVolData.TotalClusters, 0)),
                 size > 0 ? static_cast<uint64_t>(size) / FVolData.BytesPerCluster : 0);
    if (clusters == 0) return;
    const uint64_t bytes = std::min<uint64_t>(bitmap.FileSize, (clusters + 7) / 8);
    // Bytes that are not loaded stay 0xFF, counting as used; a short load returns without
    // counting.
    std::vector<uint8_t> bits(bytes, 0xFF);
    if (LoadFileDirect(bitmap, bits.data(), bits.size()) < bytes) return;
    uint64_t used = 0;
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t byte = bits[i];
        // Bits beyond the last cluster are masked out: 10 clusters give 2 bytes, and the last is
        // masked with 0x03.
        if (i == bytes - 1 && clusters % 8 != 0)
            byte &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
        used += static_cast<uint64_t>(__builtin_popcount(byte));
    }
    // The min keeps a bitmap with more set bits than clusters from wrapping below zero.
    FVolData.FreeClusters = static_cast<int64_t>(clusters - std::min(used, clusters));
}

// Closes whichever of the volume and dump descriptors is open.
TMftSource::~TMftSource() {
    if (FVolumeHandle >= 0) ::close(FVolumeHandle);
    if (FMFTFile >= 0) ::close(FMFTFile);
}

} // namespace duskmap
