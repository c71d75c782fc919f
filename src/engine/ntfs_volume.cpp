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

#include "app/debug_log.h"
#include "engine/byte_reader.h"
#include "engine/ntfs_files.h"
#include "engine/upcase.h"

namespace duskmap {

bool IsNtfsBootSector(std::span<const uint8_t> sector) {
    return sector.size() >= 512 && std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0 &&
           sector[510] == 0x55 && sector[511] == 0xAA;
}

bool ParseBootSector(std::span<const uint8_t> sector, TNTFS_VOLUME_DATA_BUFFER& volume) {
    if (!IsNtfsBootSector(sector)) return false;
    const TByteReader boot(sector);
    const uint16_t bytesPerSector = boot.U16(0x0B);
    const uint8_t sectorsByte = boot.U8(0x0D);
    const uint32_t sectorsPerCluster =
        sectorsByte <= 0x80 ? sectorsByte : 1u << (256 - sectorsByte);
    const auto recordByte = static_cast<int8_t>(boot.U8(0x40));
    if (bytesPerSector < 256 || bytesPerSector > 4096 ||
        (bytesPerSector & (bytesPerSector - 1)) != 0 || sectorsPerCluster == 0 ||
        sectorsPerCluster > 4096) {
        return false;
    }
    const uint64_t cluster = uint64_t{bytesPerSector} * sectorsPerCluster;
    const uint64_t record =
        recordByte > 0 ? cluster * static_cast<uint64_t>(recordByte)
                       : (recordByte < 0 && recordByte > -31 ? uint64_t{1} << -recordByte : 0);
    if (cluster > (1u << 21) || record < 256 || record > 65536) return false;
    volume = {};
    volume.VolumeSerialNumber = static_cast<int64_t>(boot.U64(0x48));
    volume.NumberSectors = static_cast<int64_t>(boot.U64(0x28));
    volume.TotalClusters = volume.NumberSectors / sectorsPerCluster;
    volume.BytesPerSector = bytesPerSector;
    volume.BytesPerCluster = static_cast<uint32_t>(cluster);
    volume.BytesPerFileRecordSegment = static_cast<uint32_t>(record);
    volume.ClustersPerFileRecordSegment = static_cast<uint32_t>(record / cluster);
    volume.MftStartLcn = static_cast<int64_t>(boot.U64(0x30));
    volume.Mft2StartLcn = static_cast<int64_t>(boot.U64(0x38));
    return true;
}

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

std::string FileKindName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFBLK:
        return "a block device";
    case S_IFCHR:
        return "a character device";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "an unknown kind of file";
    }
}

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
    if (::fstat(fd, &st) != 0 || !readable(st) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool HasNtfsBootSector(const std::string& path) {
    const int fd = OpenSourceFile(path);
    if (fd < 0) return false;
    uint8_t sector[512];
    const bool ntfs =
        ReadAt(fd, 0, sector, sizeof sector) == sizeof sector && IsNtfsBootSector(sector);
    ::close(fd);
    return ntfs;
}

uint64_t TNTFS_FILES::GetRecordPos(const std::vector<TDATA_RUN>& runs, uint64_t index,
                                   uint64_t& available) const {
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    available = 0;
    if (R == 0 || C == 0) return 1;
    const uint64_t byte = index * R;
    const uint64_t vcn = byte / C;
    const uint64_t within = byte - vcn * C;
    uint64_t start = 0;
    int64_t logical = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        logical = i == 0 ? runs[i].Offset : logical + runs[i].Offset;
        if (vcn >= start && vcn < start + runs[i].RunLength) {
            available = ((start + runs[i].RunLength - vcn) * C - within) / R;
            return static_cast<uint64_t>(logical + static_cast<int64_t>(vcn - start)) * C + within;
        }
        start += runs[i].RunLength;
    }
    return 1;
}

uint64_t TNTFS_FILES::GetRecordPos2(uint64_t index, uint64_t& available) const {
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    available = 0;
    if (R == 0 || C == 0) return 1;
    const uint64_t byte = index * R;
    const uint64_t vcn = byte / C;
    const uint64_t within = byte - vcn * C;
    for (const TMFT_EXTENTS& e : FMFTExtents) {
        if (vcn >= e.VCNStart && vcn < e.VCNStart + e.VCNLength) {
            available = ((e.VCNStart + e.VCNLength - vcn) * C - within) / R;
            return (e.LCN + vcn - e.VCNStart) * C + within;
        }
    }
    return 1;
}

uint64_t TNTFS_FILES::GetClusterPos(const std::vector<TDATA_RUN>& runs, uint64_t vcn,
                                    uint64_t& available) const {
    const uint64_t C = FVolData.BytesPerCluster;
    available = 0;
    uint64_t start = 0;
    int64_t logical = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        logical = i == 0 ? runs[i].Offset : logical + runs[i].Offset;
        if (vcn >= start && vcn < start + runs[i].RunLength) {
            available = start + runs[i].RunLength - vcn;
            return static_cast<uint64_t>(logical + static_cast<int64_t>(vcn - start)) * C;
        }
        start += runs[i].RunLength;
    }
    return 1;
}

uint64_t TNTFS_FILES::GetClusterPos2(uint64_t vcn, uint64_t& available) const {
    available = 0;
    for (const TMFT_EXTENTS& e : FMFTExtents) {
        if (vcn >= e.VCNStart && vcn < e.VCNStart + e.VCNLength) {
            available = e.VCNStart + e.VCNLength - vcn;
            return (e.LCN + vcn - e.VCNStart) * FVolData.BytesPerCluster;
        }
    }
    return 1;
}

void TNTFS_FILES::GetMFTExtents() {
    DebugLogNoThrow("GetMFTExtents start");
    FMFTExtents.clear();
    uint64_t vcn = 0;
    int64_t lcn = 0;
    for (size_t i = 0; i < FMFT.DataRuns.size(); ++i) {
        const TDATA_RUN& run = FMFT.DataRuns[i];
        lcn = i == 0 ? run.Offset : lcn + run.Offset;
        if (lcn >= 0 && run.RunLength > 0)
            FMFTExtents.push_back({vcn, run.RunLength, static_cast<uint64_t>(lcn)});
        vcn += run.RunLength;
    }
    FMFTExtentsAvailable = !FMFTExtents.empty();
    DebugLogNoThrow("Complete total=" + std::to_string(FMFTExtents.size()));
}

size_t TNTFS_FILES::LoadFileDirect(const TDecodedRecord& file, uint8_t* buffer, size_t maximum) {
    DebugLogNoThrow("LoadFileDirect MFT Rec No " + std::to_string(file.RecNo));
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    size_t read = 0, remaining = maximum;
    for (uint64_t unit = 0; remaining > 0 && read < file.FileSize;) {
        uint64_t available = 0;
        const uint64_t position = GetRecordPos(file.DataRuns, unit, available);
        if (position == 1 || available == 0) break;
        uint64_t n = available * R;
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

bool TNTFS_FILES::ReadMFTRecord(uint64_t recNo, std::span<uint8_t> record) {
    std::fill(record.begin(), record.end(), 0);
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    const int fd = FVolumeHandle >= 0 ? FVolumeHandle : FMFTFile;
    if (fd < 0 || R == 0 || C == 0 || record.size() < R) return false;
    if (FVolumeHandle < 0) { // a dump holds the records back to back
        if (ReadAt(fd, recNo * R, record.data(), R) != R) return false;
    } else {
        // Cluster by cluster, so that a record split between two runs is read whole.
        uint64_t byte = recNo * R;
        for (uint64_t done = 0; done < R;) {
            const uint64_t vcn = byte / C;
            uint64_t clusters = 0;
            const uint64_t position = FMFTExtentsAvailable
                                          ? GetClusterPos2(vcn, clusters)
                                          : GetClusterPos(FMFT.DataRuns, vcn, clusters);
            if (position == 1) return false;
            const uint64_t within = byte - vcn * C;
            const uint64_t n = std::min(R - done, clusters * C - within);
            if (ReadAt(fd, position + within, record.data() + done, n) != n) return false;
            done += n;
            byte += n;
        }
    }
    const bool inUse = std::memcmp(record.data(), "FILE", 4) == 0 &&
                       ApplyFixups(record.data(), R) && (TByteReader(record).U16(22) & 1) != 0;
    if (!inUse) std::fill(record.begin(), record.end(), 0);
    return inUse;
}

void TNTFS_FILES::OpenVolume() {
    FVolumeHandle = OpenSourceFile(FSource);
    if (FVolumeHandle < 0) {
        const std::string message = std::strerror(errno);
        DebugLogNoThrow("Could not open volume " + FSource + ", error: " + message);
        throw std::runtime_error("Could not open volume " + FSource + ", Error: " + message);
    }
    uint8_t boot[512];
    if (ReadAt(FVolumeHandle, 0, boot, sizeof boot) != sizeof boot ||
        !ParseBootSector(boot, FVolData)) {
        DebugLogNoThrow("Could not get volume data for " + FSource +
                        ", error: no NTFS boot sector");
        throw std::runtime_error("Could not get volume data for " + FSource +
                                 ", Error: no NTFS boot sector");
    }
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    std::vector<uint8_t> first(16 * R, 0);
    ReadAt(FVolumeHandle, static_cast<uint64_t>(FVolData.MftStartLcn) * FVolData.BytesPerCluster,
           first.data(), first.size());
    std::vector<TDecodedRecord> extra;
    if (!DecodeMFTRecord(std::span(first).subspan(0, R), FMFT, 0, extra, true, true, false)) {
        DebugLogNoThrow("Could not decode first MFT record");
        throw std::runtime_error("Could not decode first MFT record!");
    }
    DebugLogNoThrow("Checking attributes");
    const std::vector<TATTRIB_RECORD> entries = FMFT.AttribList;
    for (const TATTRIB_RECORD& entry : entries) {
        const uint64_t number = RecordNumberOf(entry.FileRef);
        if (entry.AttribType != 0x80 || number < 1 || number > 15) continue;
        TDecodedRecord part;
        if (!DecodeMFTRecord(std::span(first).subspan(number * R, R), part, number, extra, true,
                             true, true))
            break;
        DebugLogNoThrow("Merging data runs");
        FMFT.DataRuns.insert(FMFT.DataRuns.end(), part.DataRuns.begin(), part.DataRuns.end());
        FMFT.NumDataRuns += part.NumDataRuns;
    }
    FVolData.MftValidDataLength =
        static_cast<int64_t>(FMFT.ValidDataLength ? FMFT.ValidDataLength : FMFT.FileSize);
    DebugLogNoThrow("GetMFTExtents");
    GetMFTExtents();

    std::vector<uint8_t> record(R, 0);
    uint64_t available = 0;
    const uint64_t position = GetRecordPos(FMFT.DataRuns, 10, available);
    if (position != 1) ReadAt(FVolumeHandle, position, record.data(), R);
    if (!DecodeMFTRecord(record, FMFT_UPCASE, 10, extra, true, true, true)) {
        DebugLogNoThrow("Could not decode first MFT Upcase record");
        throw std::runtime_error("Could not decode first MFT Upcase record!");
    }
    std::vector<uint8_t> table(131072, 0);
    const size_t read = LoadFileDirect(FMFT_UPCASE, table.data(), table.size());
    SetUpcaseTable(std::span<const uint8_t>(table.data(), read));
    FMFT_UPCASE = {};
    DebugLogNoThrow("Upcase file loaded");
    CountFreeClusters();
}

void TNTFS_FILES::CountFreeClusters() {
    // The volume data block's free clusters, as the file system would report them: the clear
    // bits of $Bitmap (record 6) below the cluster count. Left at 0 when it cannot be read.
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    std::vector<uint8_t> record(R, 0);
    uint64_t available = 0;
    const uint64_t position = GetRecordPos(FMFT.DataRuns, 6, available);
    if (position == 1 || ReadAt(FVolumeHandle, position, record.data(), R) != R) return;
    TDecodedRecord bitmap;
    std::vector<TDecodedRecord> extra;
    if (!DecodeMFTRecord(record, bitmap, 6, extra, true, true, true)) return;
    // A damaged boot sector may claim any cluster count; the device's own size bounds it.
    const off_t size = ::lseek(FVolumeHandle, 0, SEEK_END);
    const uint64_t clusters =
        std::min(static_cast<uint64_t>(std::max<int64_t>(FVolData.TotalClusters, 0)),
                 size > 0 ? static_cast<uint64_t>(size) / FVolData.BytesPerCluster : 0);
    if (clusters == 0) return;
    const uint64_t bytes = std::min<uint64_t>(bitmap.FileSize, (clusters + 7) / 8);
    std::vector<uint8_t> bits(bytes, 0xFF);
    if (LoadFileDirect(bitmap, bits.data(), bits.size()) < bytes) return;
    uint64_t used = 0;
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t byte = bits[i];
        if (i == bytes - 1 && clusters % 8 != 0)
            byte &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
        used += static_cast<uint64_t>(__builtin_popcount(byte));
    }
    FVolData.FreeClusters = static_cast<int64_t>(clusters - std::min(used, clusters));
}

void TNTFS_FILES::CloseSource() {
    if (FVolumeHandle >= 0) ::close(FVolumeHandle);
    if (FMFTFile >= 0) ::close(FMFTFile);
    FVolumeHandle = FMFTFile = -1;
}

} // namespace duskmap
