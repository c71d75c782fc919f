// SPDX-License-Identifier: MIT
// Decoding of raw MFT records: names, parents, sizes, clusters, dates and attribute lists. No
// byte outside the record is ever read; a record that would need one is rejected alone.
#include "engine/mft_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/byte_reader.h"
#include "engine/ntfs_layout.h"
#include "engine/upcase.h"
#include "engine/utf.h"

namespace duskmap {

namespace {

namespace attr = ntfs::attribute;
namespace rec = ntfs::record;
namespace entry = ntfs::list_entry;
using attr::kAttributeList, attr::kData, attr::kFileName, attr::kStandardInformation;
constexpr uint32_t kEndMarker = attr::kEnd;

// Everything the decoder fills while it walks one record.
struct TDecodeState {
    TByteReader reader;
    TDecodedRecord& r;
    std::vector<TDecodedRecord>& extraNames;
    // Keys (parent number in hex followed by the name) of the extra names already made for this
    // record, so the same parent and name pair yields one extra name only.
    std::vector<std::string> extraKeys;
    // Whether data runs and a non-resident attribute list's runs are stored, rather than only
    // counted and summed.
    bool keepRuns;
    // Set by Data when any data attribute lies outside the record; copied into the record by
    // TRecordDecoder::Finish.
    bool hadNonResidentData = false;
};

// The name of length UTF-16 units at offset, as UTF-8, into name (its storage kept).
void nameAt(const TByteReader& reader, uint64_t offset, uint8_t length, std::string& name) {
    // The length counts UTF-16 units, so twice as many bytes are read; a range past the record
    // makes the reader throw TRecordCorrupt, which decodeBody turns into a rejection.
    AssignUtf16LeAsUtf8(reader.Bytes(offset, uint64_t{length} * 2), name);
}

// Mapping pairs from offset on: the number of runs, and the clusters they allocate added to
// clusters; with runs given, the runs are stored there too.
int32_t decodeRuns(const TByteReader& reader, uint64_t offset, uint32_t& clusters,
                   std::vector<TDATA_RUN>* runs) {
    // Two passes over the same bytes: the first counts runs and sums clusters, the second fills a
    // vector sized exactly to that count.
    const auto pass = [&](bool store) {
        int32_t count = 0;
        uint64_t pos = offset;
        while (pos < reader.Size()) {
            const uint8_t header = reader.U8(pos);
            // The header's high nibble is the size in bytes of the offset field, the low nibble
            // that of the length field; e.g. a header of 0x21 means one length byte followed by
            // two offset bytes.
            const unsigned offsetSize = header >> 4, lengthSize = header & 0x0F;
            // A zero header ends the list; a field of more than 8 bytes cannot fit 64 bits, so
            // decoding stops there too.
            if ((offsetSize == 0 && lengthSize == 0) || offsetSize > 8 || lengthSize > 8) break;
            const auto bytes = reader.Bytes(pos + 1, lengthSize + offsetSize);
            uint64_t length = 0;
            for (unsigned i = 0; i < lengthSize; ++i)
                length |= uint64_t{bytes[i]} << (8 * i);
            int64_t runOffset = 0;
            if (offsetSize > 0) {
                uint64_t raw = 0;
                for (unsigned i = 0; i < offsetSize; ++i)
                    raw |= uint64_t{bytes[lengthSize + i]} << (8 * i);
                // Sign extension of a short offset: two offset bytes 0x00 0xFF give raw 0xFF00,
                // whose top byte has bit 7 set, so raw becomes all ones above bit 15, that is
                // -256.
                if (offsetSize < 8 && (bytes[lengthSize + offsetSize - 1] & 0x80))
                    raw |= ~uint64_t{0} << (8 * offsetSize);
                runOffset = static_cast<int64_t>(raw);
            }
            // The third member is false for the first run only.
            if (store) {
                (*runs)[static_cast<size_t>(count)] = {length, runOffset, count > 0};
            } else if (offsetSize != 0 && !(count == 0 && runOffset < 0)) {
                clusters += static_cast<uint32_t>(length);
            }
            ++count;
            // Past the header byte and both fields.
            pos += 1 + lengthSize + offsetSize;
        }
        return count;
    };
    const int32_t count = pass(false);
    // Runs are stored only when asked for and when at least one exists.
    if (runs && count > 0) {
        runs->assign(static_cast<size_t>(count), {});
        pass(true);
    }
    return count;
}

void decodeDataRuns(TDecodeState& s, uint64_t offset) {
    TDecodedRecord& r = s.r;
    // Each data attribute's call replaces the counts, so they hold the last attribute decoded;
    // Data adds that attribute's clusters to AllocSize before the next one.
    r.NumDataRuns = 0;
    r.TotDataRunClusters = 0;
    r.NumDataRuns =
        decodeRuns(s.reader, offset, r.TotDataRunClusters, s.keepRuns ? &r.DataRuns : nullptr);
}

// Same two-pass scheme as decodeRuns; an end marker or an entry of length zero stops the walk, the
// latter because pos would never advance.
void decodeAttributeList(TDecodeState& s, uint64_t start, uint64_t length) {
    const auto pass = [&](bool store) {
        int32_t count = 0;
        for (uint64_t pos = start; pos < start + length;) {
            const uint32_t type = s.reader.U32(pos + entry::kType);
            if (type == kEndMarker) break;
            const uint16_t entryLength = s.reader.U16(pos + entry::kLength);
            if (entryLength == 0) break;
            const uint64_t reference = s.reader.U64(pos + entry::kReference);
            // Only the attribute type and the file reference of each entry are kept.
            if (store) s.r.AttribList[static_cast<size_t>(count)] = {type, reference};
            ++count;
            pos += entryLength;
        }
        return count;
    };
    const int32_t count = pass(false);
    s.r.AttribList.assign(static_cast<size_t>(count), {});
    s.r.NumAttrib = count;
    pass(true);
}

} // namespace

// Unlike the in-record decoding, a truncated list is not an error: the entries read before the
// first that does not fit come back.
std::vector<TATTRIB_RECORD> DecodeAttributeList(std::span<const uint8_t> value) {
    std::vector<TATTRIB_RECORD> entries;
    const TByteReader reader(value);
    try {
        for (uint64_t pos = 0; pos < value.size();) {
            const uint32_t type = reader.U32(pos + entry::kType);
            if (type == kEndMarker) break;
            const uint16_t entryLength = reader.U16(pos + entry::kLength);
            if (entryLength == 0) break;
            entries.push_back({type, reader.U64(pos + entry::kReference)});
            pos += entryLength;
        }
    } catch (const TRecordCorrupt&) {
        // The entries before the one that does not fit.
    }
    return entries;
}

TDateTime FileTimeToDateTimeSafe(uint64_t fileTime) {
    constexpr double kDaysFrom1601To1899 = 109205.0;
    // Values above INT64_MAX give the same result as a fileTime of zero.
    if (fileTime > static_cast<uint64_t>(INT64_MAX)) return -kDaysFrom1601To1899;
    // fileTime counts 100-nanosecond ticks; 864e9 of them make a day, and the constant shifts the
    // day count's origin, so a fileTime of 109205 * 864e9 gives 0.
    return static_cast<double>(fileTime) / 864e9 - kDaysFrom1601To1899;
}

// Each sector's last two bytes are replaced with entry i of the update sequence array; entry 0 is
// skipped since the loop starts at 1. With 512-byte sectors, i = 1 patches bytes 510 and 511. An
// array entry outside the record makes the reader throw and the call return false.
bool ApplyFixups(uint8_t* record, size_t size) {
    try {
        const TByteReader reader(std::span<const uint8_t>(record, size));
        const uint16_t arrayOffset = reader.U16(rec::kUpdateSequenceOffset);
        const uint16_t count = reader.U16(rec::kUpdateSequenceCount);
        // The bound on i keeps both patched bytes inside the record, so a record shorter than
        // count sectors is patched only as far as it goes.
        for (uint32_t i = 1; i < count && i * rec::kSectorSize - 2 < size; ++i) {
            const uint16_t value = reader.U16(arrayOffset + 2ull * i);
            std::memcpy(record + i * rec::kSectorSize - 2, &value, 2);
        }
        return true;
    } catch (const TRecordCorrupt&) {
        return false;
    }
}

namespace {

// One record's attributes, walked once.
class TRecordDecoder {
  public:
    TRecordDecoder(uint32_t bytesPerCluster, TDecodeState& state)
        : bytesPerCluster_(bytesPerCluster), s_(state), r_(state.r) {}

    void Attribute(uint64_t offset, uint32_t type) {
        // A non-resident attribute has no value in the record, so its value offset and length stay
        // zero.
        const bool nonResident = s_.reader.U8(offset + attr::kNonResident) == 1;
        const uint8_t nameLength = s_.reader.U8(offset + attr::kNameLength);
        const uint64_t valueOffset =
            nonResident ? 0 : offset + s_.reader.U16(offset + attr::kValueOffset);
        const uint32_t valueLength = nonResident ? 0 : s_.reader.U32(offset + attr::kValueLength);
        switch (type) {
        case kStandardInformation:
            if (!nonResident) StandardInformation(valueOffset);
            break;
        case kAttributeList:
            if (!nonResident && valueLength != 0) {
                decodeAttributeList(s_, valueOffset, valueLength);
            } else if (nonResident && s_.keepRuns) {
                // Read by the volume opening through its own runs (record 0 only).
                uint32_t clusters = 0;
                r_.AttribListSize = s_.reader.U64(offset + attr::kDataSize);
                decodeRuns(s_.reader, offset + s_.reader.U16(offset + attr::kMappingPairs),
                           clusters, &r_.AttribListRuns);
            }
            break;
        case kFileName:
            if (!nonResident) FileName(valueOffset);
            break;
        case kData:
            // A named data stream passes named as true, so it adds clusters but never sets
            // FileSize.
            Data(offset, nonResident, nameLength != 0, valueLength);
            break;
        default:
            break;
        }
    }

    // What the walk leaves to settle: whether the node is to be indexed under its own number
    // (its data lies in other records), and whether it had data outside the record.
    void Finish() {
        // A non-zero base reference marks an extension record, which is always indexed under its
        // own number.
        if (r_.BaseFileRec != 0) {
            r_.IndexMe = true;
        } else {
            // A base record whose attribute list places a data attribute in another record is
            // indexed too, so that record can find it.
            for (const TATTRIB_RECORD& entry : r_.AttribList) {
                if (entry.AttribType == kData && RecordNumberOf(entry.FileRef) != r_.RecNo)
                    r_.IndexMe = true;
            }
        }
        r_.HadNonResidentData = s_.hadNonResidentData;
    }

  private:
    void StandardInformation(uint64_t value) {
        namespace si = ntfs::standard_information;
        r_.CreatedDate = FileTimeToDateTimeSafe(s_.reader.U64(value + si::kCreated));
        r_.ModifiedDate = FileTimeToDateTimeSafe(s_.reader.U64(value + si::kModified));
        r_.LastAccessDate = FileTimeToDateTimeSafe(s_.reader.U64(value + si::kAccessed));
        r_.DOSAttrib = s_.reader.U32(value + si::kAttributes);
    }

    void FileName(uint64_t value) {
        namespace fn = ntfs::file_name;
        const uint64_t parent = RecordNumberOf(s_.reader.U64(value + fn::kParent));
        const uint8_t length = s_.reader.U8(value + fn::kNameLength);
        const uint8_t nameSpace = s_.reader.U8(value + fn::kNamespace);
        // DOS 8.3 names are second names only.
        if (nameSpace == fn::kDosNamespace || length == 0) return;
        const bool hasName = !r_.Filename.empty();
        // Taken only for the first name of a base record under no parent yet or under the same
        // parent.
        if (!hasName && r_.BaseFileRec == 0 && (r_.ParentRec == 0 || parent == r_.ParentRec)) {
            // The first name of a base record, the common case: decoded where it stays.
            nameAt(s_.reader, value + fn::kName, length, r_.Filename);
            if (r_.ParentRec == 0) r_.ParentRec = parent;
            return;
        }
        // Reused across calls on the same thread, so its storage is not allocated again for each
        // record.
        thread_local std::string name;
        nameAt(s_.reader, value + fn::kName, length, name);
        // The comparison goes through the upcase table, so names that differ only in case count as
        // the same.
        const bool differs =
            !hasName ||
            CompareUpcase(name.c_str(), name.size(), r_.Filename.c_str(), r_.Filename.size()) != 0;
        // A further name is one under another parent than the record's, one in an extension record
        // whose parent or name differs from the record's, or a base record's second name that
        // differs from its first.
        const bool further =
            (parent != 0 && r_.ParentRec != 0 && parent != r_.ParentRec) ||
            (r_.BaseFileRec != 0 && parent != 0 && (parent != r_.ParentRec || differs)) ||
            (r_.BaseFileRec == 0 && differs && hasName);
        if (further) AddExtraName(parent, name);
        // The first name seen still becomes the record's own name, even when it was also added as
        // an extra name.
        if (!hasName) r_.Filename = name;
        if (r_.ParentRec == 0) r_.ParentRec = parent;
    }

    void AddExtraName(uint64_t parent, const std::string& name) {
        char prefix[24];
        // The parent number in hex is prefixed to the name to form the duplicate-check key.
        std::snprintf(prefix, sizeof prefix, "%llx", static_cast<unsigned long long>(parent));
        std::string key = prefix + name;
        if (std::find(s_.extraKeys.begin(), s_.extraKeys.end(), key) != s_.extraKeys.end()) return;
        if (r_.ParentRec == 0) r_.ParentRec = parent;
        // A copy of the record as decoded so far, without runs or attribute list; its sizes are
        // marked as not yet taken from the record until a later data attribute fills them.
        TDecodedRecord extra = r_;
        extra.DataRuns.clear();
        extra.AttribList.clear();
        extra.ParentRec = parent;
        extra.Filename = name;
        extra.DoNotCountFlag = true;
        extra.SizesFromRecord = false;
        s_.extraKeys.push_back(std::move(key));
        s_.extraNames.push_back(std::move(extra));
    }

    void Data(uint64_t offset, bool nonResident, bool named, uint32_t valueLength) {
        if (nonResident) {
            if (!named) {
                r_.FileSize = RecordNumberOf(s_.reader.U64(offset + attr::kDataSize));
                r_.ValidDataLength = s_.reader.U64(offset + attr::kValidSize);
            }
            decodeDataRuns(s_, offset + s_.reader.U16(offset + attr::kMappingPairs));
            // Adds this attribute's clusters only; e.g. 10 clusters of 4096 bytes add 40960 bytes.
            r_.AllocSize += uint64_t{r_.TotDataRunClusters} * bytesPerCluster_;
            s_.hadNonResidentData = true;
        } else if (!named) {
            r_.FileSize = valueLength;
            r_.AllocSize = 0; // held inside the record: no clusters
        }
        // Extra names made before this data attribute receive its sizes and any non-zero dates;
        // names made later copy r_ as it is then.
        for (TDecodedRecord& extra : s_.extraNames) {
            extra.SizesFromRecord = true;
            extra.FileSize = r_.FileSize;
            extra.AllocSize = r_.AllocSize;
            if (r_.ModifiedDate > 0) extra.ModifiedDate = r_.ModifiedDate;
            if (r_.LastAccessDate > 0) extra.LastAccessDate = r_.LastAccessDate;
            if (r_.CreatedDate > 0) extra.CreatedDate = r_.CreatedDate;
        }
    }

    uint32_t bytesPerCluster_;
    TDecodeState& s_;
    TDecodedRecord& r_;
};

} // namespace

namespace {

// Everything after the header checks and the fixups, for both ways a record arrives.
TDecodeResult decodeBody(uint32_t bytesPerCluster, TDecodeState& state,
                         std::span<const uint8_t> record, uint64_t recNo, bool reprocess) {
    TDecodedRecord& r = state.r;
    try {
        r.RecNo = recNo;
        r.BaseFileRec = state.reader.U64(rec::kBaseRecord);
        // Complete is called so that a lazily copied record is copied in full before it is set
        // aside.
        if (!reprocess && RecordNumberOf(r.BaseFileRec) > recNo) {
            // An extension record before its base: decoded again once the base exists.
            state.reader.Complete();
            return TDecodeResult::SetAside;
        }
        r.FileRecFlags = state.reader.U16(rec::kFlags);
        if (!r.InUse()) return TDecodeResult::Rejected;

        TRecordDecoder decoder(bytesPerCluster, state);
        for (uint64_t offset = state.reader.U16(rec::kFirstAttribute);;) {
            const uint32_t type = state.reader.U32(offset + attr::kType);
            if (type == kEndMarker) break;
            const uint32_t length = state.reader.U32(offset + attr::kLength);
            // An attribute must end before the record's last byte; a length of zero would never
            // advance offset.
            if (length == 0 || offset + length >= record.size()) break;
            decoder.Attribute(offset, type);
            offset += length;
        }
        decoder.Finish();
        return TDecodeResult::Decoded;
    } catch (const TRecordCorrupt&) {
        // Extra names made before the corruption are dropped, so a rejected record leaves none
        // behind.
        state.extraNames.clear();
        return TDecodeResult::Rejected;
    }
}

// A record copied out of the page cache as far as it is read: its first bytes (those in use)
// at once, the rest when the decoder reaches beyond them.
struct TRecordCopy {
    const uint8_t* source;
    uint8_t* scratch;
    size_t size;
    // Bytes of scratch already copied (and fixed up); the reader calls completeCopy when decoding
    // goes beyond them.
    size_t ready;
    bool fixups;
};

// The last two bytes of each 512-byte sector ending in [from, to) from the update sequence
// array, whose entries the caller has checked to lie inside the record.
void fixSectors(uint8_t* record, size_t size, size_t from, size_t to) {
    uint16_t arrayOffset, count;
    std::memcpy(&arrayOffset, record + rec::kUpdateSequenceOffset, 2);
    std::memcpy(&count, record + rec::kUpdateSequenceCount, 2);
    for (uint32_t i = 1; i < count && i * rec::kSectorSize - 2 < size; ++i) {
        const size_t at = i * rec::kSectorSize - 2;
        // Only sectors whose patched bytes fall in the range just copied: earlier ones are already
        // fixed, and later ones would be overwritten when their bytes are copied.
        if (at < from || at >= to) continue;
        std::memcpy(record + at, record + arrayOffset + 2ull * i, 2);
    }
}

void completeCopy(void* context) {
    TRecordCopy& copy = *static_cast<TRecordCopy*>(context);
    // Copies everything not yet copied, then fixes the sectors inside that part.
    std::memcpy(copy.scratch + copy.ready, copy.source + copy.ready, copy.size - copy.ready);
    if (copy.fixups) fixSectors(copy.scratch, copy.size, copy.ready, copy.size);
    copy.ready = copy.size;
}

} // namespace

TDecodeResult DecodeMFTRecord(std::span<uint8_t> record, uint64_t recNo, uint32_t bytesPerCluster,
                              TDecodeOptions options, TDecodedRecord& r,
                              std::vector<TDecodedRecord>& extraNames) {
    extraNames.clear();
    r.Clear();
    TDecodeState state{TByteReader(record), r, extraNames, {}, options.keepRuns};
    if (record.size() < rec::kHeaderSize ||
        std::memcmp(record.data() + rec::kSignature, "FILE", 4) != 0)
        return TDecodeResult::Rejected;
    // With raw, fixups are applied in place, so the caller's buffer is changed.
    if (options.raw && !ApplyFixups(record.data(), record.size())) return TDecodeResult::Rejected;
    return decodeBody(bytesPerCluster, state, record, recNo, options.reprocess);
}

TDecodeResult DecodeMFTRecordCopy(std::span<const uint8_t> source, std::span<uint8_t> scratch,
                                  uint64_t recNo, uint32_t bytesPerCluster, bool raw,
                                  TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames) {
    extraNames.clear();
    r.Clear();
    const size_t size = source.size();
    if (size < rec::kHeaderSize || scratch.size() < size ||
        std::memcmp(source.data() + rec::kSignature, "FILE", 4) != 0)
        return TDecodeResult::Rejected;
    uint16_t arrayOffset, count;
    uint32_t inUse;
    std::memcpy(&arrayOffset, source.data() + rec::kUpdateSequenceOffset, 2);
    std::memcpy(&count, source.data() + rec::kUpdateSequenceCount, 2);
    std::memcpy(&inUse, source.data() + rec::kBytesInUse, 4);
    if (raw) {
        // As ApplyFixups: a sector whose array entry lies outside the record rejects it.
        for (uint32_t i = 1; i < count && i * rec::kSectorSize - 2 < size; ++i) {
            // Checked up front because fixSectors copies array entries without bounds checks.
            if (arrayOffset + 2ull * i + 2 > size) return TDecodeResult::Rejected;
        }
    }
    // The bytes in use and the update sequence array at once, in whole cache lines.
    const uint64_t wanted =
        std::max<uint64_t>({inUse, arrayOffset + 2ull * count, uint64_t{rec::kHeaderSize}});
    const auto ready = static_cast<size_t>(std::min<uint64_t>(size, (wanted + 63) / 64 * 64));
    std::memcpy(scratch.data(), source.data(), ready);
    // Only sectors ending inside the copied part are fixed now; the rest are fixed by
    // completeCopy.
    if (raw) fixSectors(scratch.data(), size, 0, ready);
    TRecordCopy copy{source.data(), scratch.data(), size, ready, raw};
    TDecodeState state{
        TByteReader(scratch.first(size), ready, completeCopy, &copy), r, extraNames, {}, false};
    return decodeBody(bytesPerCluster, state, scratch.first(size), recNo, false);
}

} // namespace duskmap
