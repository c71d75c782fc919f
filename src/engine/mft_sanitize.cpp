// SPDX-License-Identifier: MIT
// MFT dumps without file contents: each record keeps what the decoder reads and nothing else,
// and the dump is read from an open descriptor of the volume alone.
#include "engine/mft_sanitize.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/translation.h"
#include "engine/byte_reader.h"
#include "engine/mft_decode.h"
#include "engine/mft_record.h"
#include "engine/ntfs_layout.h"
#include "engine/ntfs_volume.h"
#include "engine/write_all.h"

namespace duskmap {

namespace {

namespace rec = ntfs::record;
namespace attr = ntfs::attribute;

// Layout facts only this file needs.
constexpr size_t kResidentHeader = 24;    // a resident attribute's name or value starts here
constexpr size_t kNonResidentHeader = 64; // the fields a non-resident attribute's reader needs
// NTFS 3.0 puts the update sequence array at 0x2A, 3.1 at 0x30: never among the header's fields.
constexpr size_t kLeastArrayOffset = 0x2A;

uint16_t u16(std::span<const uint8_t> bytes, size_t at) {
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}
uint32_t u32(std::span<const uint8_t> bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The attributes whose values the decoder reads.
bool valueRead(uint32_t type) {
    return type == attr::kStandardInformation || type == attr::kFileName ||
           type == attr::kAttributeList;
}

void zero(std::span<uint8_t> bytes, size_t from, size_t to) {
    if (from < to) std::fill(bytes.begin() + from, bytes.begin() + to, 0);
}

// Where the mapping pairs starting at runs end (after their terminating byte), as the decoder
// reads them; limit when they run to the attribute's end without one.
size_t runsEnd(std::span<const uint8_t> fixed, size_t runs, size_t limit) {
    while (runs < limit) {
        const uint8_t header = fixed[runs];
        const unsigned offsetSize = header >> 4, lengthSize = header & 0x0F;
        if (header == 0 || offsetSize > 8 || lengthSize > 8) return runs + 1;
        runs += 1 + offsetSize + lengthSize;
    }
    return limit;
}

// Copies the attribute at offset (length bytes) from the fixed-up record into out, with what
// the decoder does not read left zero. It reads the headers, the values of $STANDARD_INFORMATION,
// $FILE_NAME and $ATTRIBUTE_LIST, and the runs of non-resident attributes; never a name.
void copyAttribute(std::span<const uint8_t> fixed, std::span<uint8_t> out, size_t offset,
                   size_t length) {
    std::memcpy(out.data() + offset, fixed.data() + offset, length);
    const size_t end = offset + length;
    const auto within = [&](uint64_t at, size_t from) {
        return static_cast<size_t>(std::clamp<uint64_t>(at, from, end));
    };
    if (fixed[offset + attr::kNonResident] != 1) {
        if (length <= kResidentHeader) return;
        const size_t header = offset + kResidentHeader;
        if (!valueRead(u32(fixed, offset + attr::kType))) {
            zero(out, header, end);
            return;
        }
        const uint64_t value = offset + uint64_t{u16(fixed, offset + attr::kValueOffset)};
        const uint64_t valueEnd = value + u32(fixed, offset + attr::kValueLength);
        zero(out, header, within(value, header));
        zero(out, within(valueEnd, header), end);
        return;
    }
    if (length <= kNonResidentHeader) return;
    const size_t header = offset + kNonResidentHeader;
    const size_t runs = within(offset + uint64_t{u16(fixed, offset + attr::kMappingPairs)}, header);
    zero(out, header, runs);
    zero(out, runsEnd(fixed, runs, end), end);
}

// The sectors the update sequence protects: those whose last two bytes lie in the record, as
// the decoder's ApplyFixups counts them.
size_t protectedSectors(uint16_t count, size_t size) {
    size_t n = 0;
    for (size_t i = 1; i < count && i * rec::kSectorSize - 2 < size; ++i)
        n = i;
    return n;
}

} // namespace

bool SanitizeMftRecord(std::span<uint8_t> record) {
    const size_t size = record.size();
    const auto blank = [&] {
        std::fill(record.begin(), record.end(), 0);
        return false;
    };
    if (size < rec::kHeaderSize || std::memcmp(record.data() + rec::kSignature, "FILE", 4) != 0 ||
        (u16(record, rec::kFlags) & 1) == 0)
        return blank();
    const size_t arrayOffset = u16(record, rec::kUpdateSequenceOffset);
    const uint16_t count = u16(record, rec::kUpdateSequenceCount);
    const size_t arrayEnd = arrayOffset + 2 * size_t{count};
    // The array must lie among the header's bytes, before any protected sector end.
    if (count > 0 && (arrayOffset < kLeastArrayOffset || arrayOffset % 2 != 0 ||
                      arrayEnd > std::min(size, rec::kSectorSize - 2)))
        return blank();

    std::vector<uint8_t> fixed(record.begin(), record.end());
    const size_t sectors = protectedSectors(count, size);
    for (size_t i = 1; i <= sectors; ++i)
        std::memcpy(fixed.data() + i * rec::kSectorSize - 2, fixed.data() + arrayOffset + 2 * i, 2);

    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), fixed.data(),
                std::max<size_t>(rec::kHeaderSize, count > 0 ? arrayEnd : 0));
    // The decoder's walk: type, length, the attribute; it stops where this stops.
    for (size_t offset = u16(fixed, rec::kFirstAttribute); offset + 4 <= size;) {
        std::memcpy(out.data() + offset, fixed.data() + offset, 4);
        if (u32(fixed, offset + attr::kType) == attr::kEnd || offset + 8 > size) break;
        std::memcpy(out.data() + offset + 4, fixed.data() + offset + 4, 4);
        const size_t length = u32(fixed, offset + attr::kLength);
        if (length == 0 || offset + length >= size) break;
        copyAttribute(fixed, out, offset, length);
        offset += length;
    }

    // Protected again: each sector's last two bytes into the array, the sequence number in
    // their place.
    const uint16_t sequence = count > 0 ? u16(fixed, arrayOffset) : 0;
    for (size_t i = 1; i <= sectors; ++i) {
        uint8_t* end = out.data() + i * rec::kSectorSize - 2;
        std::memcpy(out.data() + arrayOffset + 2 * i, end, 2);
        std::memcpy(end, &sequence, 2);
    }
    for (size_t i = sectors + 1; i < count; ++i)
        std::memset(out.data() + arrayOffset + 2 * i, 0, 2);
    std::copy(out.begin(), out.end(), record.begin());
    return true;
}

namespace {

// The volume as the dump needs it: geometry and where the $MFT lies.
struct TVolumeMft {
    int fd = -1;
    TNTFS_VOLUME_DATA_BUFFER data;
    std::vector<TDATA_RUN> runs;
};

// The byte position of virtual cluster vcn through runs and the clusters that follow it in its
// run; false when no run holds it or it lies before the volume's start.
bool locate(const std::vector<TDATA_RUN>& runs, uint64_t vcn, uint64_t C, uint64_t& position,
            uint64_t& clusters) {
    uint64_t start = 0, logical = 0; // two's complement: relative offsets may be negative
    for (const TDATA_RUN& run : runs) {
        logical = run.IsOffset ? logical + static_cast<uint64_t>(run.Offset)
                               : static_cast<uint64_t>(run.Offset);
        const uint64_t end = AddSat(start, run.RunLength);
        if (vcn >= start && vcn < end) {
            if (static_cast<int64_t>(logical) < 0) return false;
            position = MulSat(AddSat(logical, vcn - start), C);
            clusters = end - vcn;
            return position != UINT64_MAX;
        }
        start = end;
    }
    return false;
}

// length bytes from byte offset of the stream the runs describe; false when they are not all
// there.
bool readThrough(const TVolumeMft& v, const std::vector<TDATA_RUN>& runs, uint64_t offset,
                 uint8_t* buffer, uint64_t length) {
    const uint64_t C = v.data.BytesPerCluster;
    for (uint64_t done = 0; done < length;) {
        const uint64_t byte = offset + done, vcn = byte / C;
        uint64_t position = 0, clusters = 0;
        if (!locate(runs, vcn, C, position, clusters)) return false;
        const uint64_t within = byte - vcn * C;
        const uint64_t n = std::min(length - done, MulSat(clusters, C) - within);
        if (ReadAt(v.fd, position + within, buffer + done, n) != n) return false;
        done += n;
    }
    return true;
}

[[noreturn]] void damaged(const char* what) {
    throw std::runtime_error(Translate(what));
}

// Record 0 with its runs, and the runs its extension records add (a fragmented $MFT).
TDecodedRecord readMftRecord(TVolumeMft& v) {
    const uint64_t R = v.data.BytesPerFileRecordSegment, C = v.data.BytesPerCluster;
    const TDecodeOptions keepRuns{.keepRuns = true, .raw = true, .reprocess = true};
    std::vector<uint8_t> record(R);
    std::vector<TDecodedRecord> extra;
    TDecodedRecord mft;
    const uint64_t start =
        MulSat(static_cast<uint64_t>(std::max<int64_t>(v.data.MftStartLcn, 0)), C);
    if (ReadAt(v.fd, start, record.data(), R) != R ||
        DecodeMFTRecord(record, 0, v.data.BytesPerCluster, keepRuns, mft, extra) !=
            TDecodeResult::Decoded)
        damaged(N_("Could not decode first MFT record!"));
    v.runs = mft.DataRuns;
    std::vector<TATTRIB_RECORD> entries = mft.AttribList;
    if (!mft.AttribListRuns.empty()) {
        // NTFS's own limit for an attribute list; a larger claim is damage.
        std::vector<uint8_t> list(std::min<uint64_t>(mft.AttribListSize, 256 * 1024));
        if (!readThrough(v, mft.AttribListRuns, 0, list.data(), list.size()))
            damaged(N_("The attribute list of the $MFT cannot be read"));
        entries = DecodeAttributeList(list);
    }
    uint64_t previous = 0;
    for (const TATTRIB_RECORD& entry : entries) {
        const uint64_t number = RecordNumberOf(entry.FileRef);
        if (entry.AttribType != attr::kData || number == 0 || number == previous) continue;
        previous = number;
        // Extension records lie in the part of the $MFT the runs so far reach.
        TDecodedRecord part;
        if (!readThrough(v, v.runs, MulSat(number, R), record.data(), R) ||
            DecodeMFTRecord(record, number, v.data.BytesPerCluster, keepRuns, part, extra) !=
                TDecodeResult::Decoded ||
            RecordNumberOf(part.BaseFileRec) != 0 || part.BaseFileRec == 0)
            break;
        v.runs.insert(v.runs.end(), part.DataRuns.begin(), part.DataRuns.end());
    }
    return mft;
}

} // namespace

void WriteSanitizedMftDump(int volumeFd, int destFd) {
    TVolumeMft v;
    v.fd = volumeFd;
    uint8_t boot[512];
    if (ReadAt(volumeFd, 0, boot, sizeof boot) != sizeof boot || !ParseBootSector(boot, v.data))
        damaged(N_("The volume holds no NTFS boot sector"));
    const uint64_t R = v.data.BytesPerFileRecordSegment, C = v.data.BytesPerCluster;
    const TDecodedRecord mft = readMftRecord(v);

    // As the volume reader counts them: the valid part of the $MFT, never beyond the device.
    const off_t device = ::lseek(volumeFd, 0, SEEK_END);
    const uint64_t claimed = mft.ValidDataLength ? mft.ValidDataLength : mft.FileSize;
    const uint64_t length = std::min(claimed, static_cast<uint64_t>(std::max<off_t>(device, 0)));
    uint64_t clusters = 0;
    for (const TDATA_RUN& run : v.runs)
        clusters = AddSat(clusters, run.RunLength);
    if (MulSat(clusters, C) < length)
        damaged(N_("The runs of the $MFT do not cover it: record 0 or its extension records are "
                   "damaged"));

    // Whole records only, a batch at a time (a record may span two runs); where the device ends
    // early, the records before its end.
    const uint64_t records = length / R;
    const uint64_t batch = std::max<uint64_t>(1, (2u << 20) / R);
    std::vector<uint8_t> buffer(batch * R);
    uint64_t written = 0;
    for (bool whole = true; whole && written < records;) {
        const uint64_t wanted = std::min(batch, records - written);
        uint64_t n = wanted;
        if (!readThrough(v, v.runs, written * R, buffer.data(), n * R)) {
            for (n = 0;
                 n < wanted && readThrough(v, v.runs, (written + n) * R, buffer.data() + n * R, R);)
                ++n;
            whole = false;
        }
        for (uint64_t i = 0; i < n; ++i)
            SanitizeMftRecord(std::span(buffer.data() + i * R, R));
        WriteAllOfDump(destFd, buffer.data(), n * R);
        written += n;
    }

    TNTFS_VOLUME_DATA_BUFFER trailer = v.data;
    trailer.MftValidDataLength = static_cast<int64_t>(written * R);
    uint8_t tail[105];
    std::memcpy(tail, "VOLDATA2", 8);
    std::memcpy(tail + 8, &trailer, sizeof trailer);
    tail[104] = 'C';
    WriteAllOfDump(destFd, tail, sizeof tail);
}

} // namespace duskmap
