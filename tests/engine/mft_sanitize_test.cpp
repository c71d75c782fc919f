// SPDX-License-Identifier: MIT
// Records blanked for the helper's dumps: what the decoder reads stays, every other byte of
// content goes, and the record still reads back.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/mft_decode.h"
#include "engine/mft_sanitize.h"
#include "mft_record_builder.h"

namespace duskmap {
namespace {

constexpr uint64_t kRoot = (uint64_t{5} << 48) | 5;

// What a scan takes from a record.
struct TDecoded {
    TDecodeResult result;
    TDecodedRecord r;
    size_t extraNames = 0;
};

TDecoded decode(std::vector<uint8_t> record) {
    TDecoded d;
    std::vector<TDecodedRecord> extra;
    d.result = DecodeMFTRecord(record, 40, 4096, {}, d.r, extra);
    d.extraNames = extra.size();
    return d;
}

void expectSameScan(const TDecoded& a, const TDecoded& b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.r.Filename, b.r.Filename);
    EXPECT_EQ(a.r.ParentRec, b.r.ParentRec);
    EXPECT_EQ(a.r.FileSize, b.r.FileSize);
    EXPECT_EQ(a.r.AllocSize, b.r.AllocSize);
    EXPECT_EQ(a.r.ValidDataLength, b.r.ValidDataLength);
    EXPECT_EQ(a.r.ModifiedDate, b.r.ModifiedDate);
    EXPECT_EQ(a.r.CreatedDate, b.r.CreatedDate);
    EXPECT_EQ(a.r.LastAccessDate, b.r.LastAccessDate);
    EXPECT_EQ(a.r.DOSAttrib, b.r.DOSAttrib);
    EXPECT_EQ(a.r.FileRecFlags, b.r.FileRecFlags);
    EXPECT_EQ(a.r.NumDataRuns, b.r.NumDataRuns);
    EXPECT_EQ(a.r.TotDataRunClusters, b.r.TotDataRunClusters);
    EXPECT_EQ(a.r.NumAttrib, b.r.NumAttrib);
    EXPECT_EQ(a.extraNames, b.extraNames);
}

// Whether the fixed-up record holds eight bytes c in a row, or four UTF-16 units c (a name).
bool holdsRun(std::vector<uint8_t> record, uint8_t c) {
    ApplyFixups(record.data(), record.size());
    const std::vector<uint8_t> run(8, c), wide = {c, 0, c, 0, c, 0, c, 0};
    return std::search(record.begin(), record.end(), run.begin(), run.end()) != record.end() ||
           std::search(record.begin(), record.end(), wide.begin(), wide.end()) != record.end();
}

// Whether every sector ends in the update sequence number, as a reader that checks fixups wants.
bool fixupsHold(const std::vector<uint8_t>& record) {
    uint16_t offset, count;
    std::memcpy(&offset, &record[4], 2);
    std::memcpy(&count, &record[6], 2);
    for (size_t i = 1; i < count && i * 512 <= record.size(); ++i) {
        if (std::memcmp(&record[i * 512 - 2], &record[offset], 2) != 0) return false;
    }
    return count == record.size() / 512 + 1;
}

// A resident attribute of type with a value of length bytes of 's', the way the builder lays
// out one (name at 24, value after it).
std::vector<uint8_t> residentAttribute(uint32_t type, uint32_t length) {
    std::vector<uint8_t> attribute((24 + length + 7) / 8 * 8, 0);
    const auto put = [&](size_t at, auto value) {
        std::memcpy(&attribute[at], &value, sizeof value);
    };
    put(0, type);
    put(4, static_cast<uint32_t>(attribute.size()));
    put(16, length);
    put(20, uint16_t{24});
    std::fill(attribute.begin() + 24, attribute.begin() + 24 + length, 's');
    return attribute;
}

TEST(MftSanitize, KeepsWhatTheScanReadsAndBlanksEveryContent) {
    const auto named = [] {
        return test::RecordBuilder().StandardInformation(1, 2, 3, 0x20).FileName(kRoot, u"a.txt");
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    const Case cases[] = {
        // Across the first sector's end, so that the update sequence carries content too.
        {"a small file's contents", named().ResidentData(600).Build()},
        {"a named stream, and its name",
         named().ResidentData(10).ResidentData(300, u"ssssssss").Build()},
        {"attributes the scan does not read ($OBJECT_ID, $EA, $LOGGED_UTILITY_STREAM)",
         named()
             .Raw(residentAttribute(0x40, 16))
             .Raw(residentAttribute(0xE0, 64))
             .Raw(residentAttribute(0x100, 200))
             .Build()},
        {"the bytes after the runs of a non-resident stream",
         named()
             .NonResidentData(9000, {0x11, 0x03, 0x20, 0, 's', 's', 's', 's', 's', 's', 's', 's'})
             .Build()},
        {"a large file with two names",
         named().FileName(kRoot, u"b.txt").NonResidentData(4096, {0x11, 0x01, 0x40}).Build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record = c.record;
        // Leftovers of an earlier, longer life of the record after its end.
        ASSERT_EQ(record.size(), 1024u);
        std::memset(record.data() + 924, 's', 98);
        ASSERT_TRUE(holdsRun(record, 's') || holdsRun(record, 'd'));
        const TDecoded before = decode(record);
        ASSERT_EQ(before.result, TDecodeResult::Decoded);
        EXPECT_TRUE(SanitizeMftRecord(record));
        EXPECT_TRUE(fixupsHold(record));
        EXPECT_FALSE(holdsRun(record, 's'));
        EXPECT_FALSE(holdsRun(record, 'd'));
        expectSameScan(decode(record), before);
        // Once more changes nothing: the result is a record like any other.
        const std::vector<uint8_t> once = record;
        EXPECT_TRUE(SanitizeMftRecord(record));
        EXPECT_EQ(record, once);
    }
}

TEST(MftSanitize, ResidentSizeStaysWithItsContentsGone) {
    std::vector<uint8_t> record =
        test::RecordBuilder().FileName(kRoot, u"small.bin").ResidentData(300).Build();
    ASSERT_TRUE(SanitizeMftRecord(record));
    const TDecoded after = decode(record);
    ASSERT_EQ(after.result, TDecodeResult::Decoded);
    EXPECT_EQ(after.r.FileSize, 300u);
    EXPECT_EQ(after.r.AllocSize, 0u);
    EXPECT_EQ(after.r.Filename, "small.bin");
}

TEST(MftSanitize, ZeroesWhatIsNotARecordInUse) {
    std::vector<uint8_t> badArray = test::RecordBuilder().ResidentData(300).Build();
    badArray[4] = 0x10; // the update sequence among the header's fields
    std::vector<uint8_t> baad = test::RecordBuilder().ResidentData(300).Build();
    std::memcpy(baad.data(), "BAAD", 4);
    const std::vector<uint8_t> records[] = {
        test::RecordBuilder(1024, 0).FileName(kRoot, u"deleted.txt").ResidentData(300).Build(),
        baad,
        badArray,
        std::vector<uint8_t>(1024, 's'),
    };
    for (std::vector<uint8_t> record : records) {
        EXPECT_FALSE(SanitizeMftRecord(record));
        EXPECT_EQ(std::count(record.begin(), record.end(), 0), 1024);
    }
}

TEST(MftSanitize, RecordsWithoutUpdateSequenceStayWithout) {
    // As the dump writer's fallback writes them: fixed up, the count set to 0.
    std::vector<uint8_t> record =
        test::RecordBuilder().FileName(kRoot, u"x.txt").ResidentData(600).Build();
    ApplyFixups(record.data(), record.size());
    record[6] = record[7] = 0;
    const TDecoded before = decode(record);
    ASSERT_TRUE(SanitizeMftRecord(record));
    EXPECT_FALSE(holdsRun(record, 'd'));
    expectSameScan(decode(record), before);
}

} // namespace
} // namespace duskmap
