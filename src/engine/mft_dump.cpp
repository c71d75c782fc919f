// SPDX-License-Identifier: MIT
// MFT sources: opening a volume or a dump, and writing dumps (the $MFT's data followed by a
// trailer with the volume geometry).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/byte_reader.h"
#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_layout.h"
#include "engine/ntfs_volume.h"
#include "engine/write_all.h"

namespace duskmap {

namespace {

// Records of a dump that could not be read, by their place in the $MFT; ranges come in rising
// order, and a record met by two of them counts once.
struct TLostRecords {
    explicit TLostRecords(uint64_t recordSize) : R(recordSize) {}
    // The bytes from to to (exclusive) of the $MFT were not read.
    void Add(uint64_t from, uint64_t to) {
        if (from >= to) return;
        uint64_t first = from / R;
        const uint64_t end = (to - 1) / R + 1;
        if (count > 0 && first < next) first = next;
        if (first >= end) return;
        count += end - first;
        next = end;
    }
    uint64_t R;
    uint64_t count = 0;
    uint64_t next = 0; // the first record after those counted
};

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

uint64_t MftDumpTrailerSize(int fd, uint64_t size) {
    char marker[8];
    if (size >= 103 && ReadAt(fd, size - 103, marker, 7) == 7 &&
        std::memcmp(marker, "VOLDATA", 7) == 0)
        return 103;
    if (size >= 105 && ReadAt(fd, size - 105, marker, 8) == 8 &&
        std::memcmp(marker, "VOLDATA2", 8) == 0)
        return 105;
    return 0;
}

std::unique_ptr<TMftSource> TMftSource::Open(const std::string& source) {
    std::unique_ptr<TMftSource> mft(new TMftSource(source));
    if (HasNtfsBootSector(source)) {
        mft->OpenVolume();
    } else {
        mft->OpenDumpFile();
    }
    return mft;
}

std::unique_ptr<TNTFS_FILES> TNTFS_FILES::Create(const std::string& source,
                                                 const std::string& rootName) {
    std::unique_ptr<TNTFS_FILES> scan(new TNTFS_FILES(false, source));
    scan->FMftSource = TMftSource::Open(source);
    scan->FVolData = scan->FMftSource->VolumeData();
    if (rootName.empty()) {
        scan->FRootName = scan->FMftSource->IsDump()
                              ? std::string(1, scan->FMftSource->DriveLetter()) + ":"
                              : "C:";
    } else {
        scan->FRootName = rootName;
    }
    scan->FPathSeparator = scan->FRootName.starts_with('/') ? '/' : '\\';
    return scan;
}

std::unique_ptr<TNTFS_FILES>
TNTFS_FILES::CreateForRecords(const TNTFS_VOLUME_DATA_BUFFER& volumeData) {
    std::unique_ptr<TNTFS_FILES> scan(new TNTFS_FILES(false, "C"));
    scan->FVolData = volumeData;
    scan->FRecordLimit =
        volumeData.BytesPerFileRecordSegment
            ? static_cast<uint64_t>(std::max<int64_t>(volumeData.MftValidDataLength, 0)) /
                  volumeData.BytesPerFileRecordSegment
            : 0;
    scan->FRootName = "C:";
    scan->FPathSeparator = '\\';
    return scan;
}

void TMftSource::OpenDumpFile() {
    FDriveLetter = 'C';
    FMFTFile = OpenSourceFile(FSource);
    if (FMFTFile < 0 && errno == EINVAL) {
        struct stat st {};
        const std::string kind =
            ::stat(FSource.c_str(), &st) == 0 ? FileKindName(st.st_mode) : Translate("not a file");
        throw std::runtime_error(
            Formatted(Translate("%s is %s: an MFT dump must be a regular file"), FSource.c_str(),
                      kind.c_str()));
    }
    if (FMFTFile < 0) throw std::system_error(errno, std::generic_category(), FSource);
    struct stat st {};
    ::fstat(FMFTFile, &st);
    const auto size = static_cast<uint64_t>(st.st_size);
    FVolData = {};
    FVolData.BytesPerFileRecordSegment = 1024;
    FVolData.MftValidDataLength = st.st_size;
    FVolData.BytesPerCluster = 4096;
    FVolData.BytesPerSector = 512;
    const uint64_t trailer = MftDumpTrailerSize(FMFTFile, size);
    if (trailer == 103) {
        ReadAt(FMFTFile, size - 96, &FVolData, 96);
    } else if (trailer == 105) {
        ReadAt(FMFTFile, size - 97, &FVolData, 96);
        ReadAt(FMFTFile, size - 1, &FVOLDATADRIVELETTER, 1);
        // The byte ends up in paths and exports: only a letter is one.
        const char letter = FVOLDATADRIVELETTER;
        if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))
            FDriveLetter = letter;
    }
    // A damaged trailer must not make the reader divide by zero or read records of absurd size.
    if (FVolData.BytesPerFileRecordSegment < 256 || FVolData.BytesPerFileRecordSegment > 65536 ||
        FVolData.BytesPerCluster == 0) {
        throw std::runtime_error(
            Formatted(Translate("The MFT dump's volume data is damaged: %s"), FSource.c_str()));
    }
}

void TMftSource::SaveFileToStream(const TDecodedRecord& mft, int destFd, bool UseMFTExtents,
                                  char driveLetter, const TNFTS_OnProgress& OnProgress) {
    DebugLogNoThrow(std::string("SaveFileToStream, UseMFTExtents=") + (UseMFTExtents ? "1" : "0"));
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    // The $MFT's size as record 0 claims it, but never more than the volume (damaged claims);
    // what the device holds of it is read.
    const uint64_t device = DeviceBytes(FVolumeHandle), volumeEnd = VolumeBytes(FVolData);
    const uint64_t claimed =
        FVolumeHandle >= 0 ? std::min<uint64_t>(mft.FileSize, std::max(volumeEnd, device)) : 0;
    const uint64_t F = std::min(claimed, device);
    DebugLogNoThrow("FileSize=" + hex(F));
    std::vector<uint8_t> buffer(2097152);
    const auto progress = [&](uint64_t done) {
        if (OnProgress && F > 0) {
            OnProgress(
                static_cast<int32_t>(static_cast<double>(done) * 100 / static_cast<double>(F)),
                static_cast<int64_t>(done), static_cast<int64_t>(F));
        }
    };
    TLostRecords lost(R);
    const auto write = [&](const uint8_t* data, size_t length) {
        // Once a record is lost the dump fails: the rest is only read to count what is there.
        if (lost.count == 0) WriteAllOfDump(destFd, data, length);
    };
    uint64_t done = 0, cluster = 0;
    while (done < F) {
        if (OnProgress) OnProgress(0, 0, static_cast<int64_t>(F));
        uint64_t count = 0;
        const bool extents = UseMFTExtents && FMFTExtentsAvailable;
        const uint64_t position =
            extents ? GetClusterPos2(cluster, count) : GetClusterPos(mft.DataRuns, cluster, count);
        DebugLogNoThrow(std::string(extents ? "GetClusterPos2" : "GetClusterPos") +
                        " nextcluster: " + hex(cluster) + ", location=" + hex(position) +
                        ", numclustersfromhere=" + hex(count));
        if (position == 1) {
            DebugLogNoThrow("Failed to locate");
            if (mft.RecNo != 0) break;
            DebugLogNoThrow("Fallback to ReadMFTRecord function");
            std::vector<uint8_t> record(R);
            // A record begun by the runs is finished from the fetched one, so that the records
            // stay whole and in place.
            for (uint64_t i = done / R; i < F / R; ++i) {
                bool cutShort = false;
                if (ReadMFTRecord(i, record, &cutShort)) {
                    // Fixed up already: no fixups for the reader.
                    std::memset(record.data() + ntfs::record::kUpdateSequenceCount, 0, 2);
                } else if (cutShort) {
                    lost.Add(i * R, (i + 1) * R);
                }
                const uint64_t skip = done - i * R;
                write(record.data() + skip, R - skip);
                done += R - skip;
                progress(done);
            }
            break;
        }
        uint64_t bytes = std::min(MulSat(count, C), F - done);
        uint64_t offset = position;
        while (bytes > 0) {
            const size_t asked = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes));
            const size_t got = ReadAt(FVolumeHandle, offset, buffer.data(), asked);
            write(buffer.data(), got);
            done += got;
            bytes -= got;
            offset += got;
            progress(done);
            if (got < asked) break;
        }
        if (bytes > 0) {
            // Runs beyond the volume's end are damage: the dump ends with what was read. Inside
            // the volume, the device ended early or failed there: those records are lost.
            if (offset >= volumeEnd) break;
            const uint64_t inside = std::min(bytes, volumeEnd - offset);
            lost.Add(done, done + inside);
            if (inside < bytes) break;
            done += bytes;
        }
        cluster = AddSat(cluster, count);
    }
    // What the device does not reach of the $MFT was not read either.
    if (F < claimed) lost.Add(F, claimed);
    if (lost.count > 0) {
        const uint64_t records = claimed / R;
        const std::string message =
            MftCutShortMessage(records - std::min(lost.count, records), records);
        DebugLogNoThrow(message);
        throw std::runtime_error(message);
    }
    // The trailer tells the reader how many records follow: those written, whole.
    TNTFS_VOLUME_DATA_BUFFER written = FVolData;
    written.MftValidDataLength = static_cast<int64_t>(
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(written.MftValidDataLength, 0)),
                           R ? done / R * R : 0));
    std::vector<uint8_t> trailer(105);
    std::memcpy(trailer.data(), "VOLDATA2", 8);
    std::memcpy(trailer.data() + 8, &written, 96);
    trailer[104] = static_cast<uint8_t>(driveLetter);
    WriteAllOfDump(destFd, trailer.data(), trailer.size());
    if (OnProgress) OnProgress(100, static_cast<int64_t>(F), static_cast<int64_t>(F));
}

} // namespace duskmap
