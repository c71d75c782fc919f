// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/mft_decode.h"
#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"
#include "mft_record_builder.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

using test::RecordBuilder;

constexpr uint64_t kFileTime2024 = 133511967020000000ull; // 2024-01-31 17:45:02 UTC

// The decoder alone: bytes and a cluster size in, a decoded record out.
class MftDecode : public ::testing::Test {
  protected:
    // Decodes with 4096-byte clusters; raw means the bytes still carry their update sequence and
    // need fixing up, and the output lands in the fixture's record and extras.
    TDecodeResult result(std::vector<uint8_t> bytes, uint64_t recNo = 40, bool keepRuns = false,
                         bool raw = true) {
        return DecodeMFTRecord(bytes, recNo, 4096, {.keepRuns = keepRuns, .raw = raw}, record,
                               extras);
    }
    bool decode(std::vector<uint8_t> bytes, uint64_t recNo = 40, bool keepRuns = false,
                bool raw = true) {
        return result(std::move(bytes), recNo, keepRuns, raw) == TDecodeResult::Decoded;
    }
    // Both hold whatever the most recent decode produced, for the test's checks.
    TDecodedRecord record;
    std::vector<TDecodedRecord> extras;
};

// A wrong signature, an all-zero record and a record whose flags lack the in-use bit are all
// refused; flags 3 is in use plus folder.
TEST_F(MftDecode, RejectsWhatIsNotARecordInUse) {
    auto bytes = RecordBuilder().FileName(5, u"a").Build();
    std::memcpy(bytes.data(), "BAAD", 4);
    EXPECT_FALSE(decode(bytes));
    EXPECT_FALSE(decode(std::vector<uint8_t>(1024, 0)));
    EXPECT_FALSE(
        decode(RecordBuilder(1024, 0).FileName(5, u"deleted").Build())); // in-use flag clear
    EXPECT_TRUE(decode(RecordBuilder(1024, 3).FileName(5, u"folder").Build()));
    EXPECT_TRUE(record.IsFolder());
}

// Of a long name and its short alias on the same parent, only the long name is kept and no extra
// name is made.
TEST_F(MftDecode, NamesAndNamespaces) {
    ASSERT_TRUE(decode(RecordBuilder()
                           .FileName(5, u"A Long Name.txt", 1)
                           .FileName(5, u"ALONGN~1.TXT", 2)
                           .Build()));
    EXPECT_EQ(record.Filename, "A Long Name.txt");
    EXPECT_EQ(record.ParentRec, 5u);
    EXPECT_TRUE(extras.empty());

    // The parent reference carries a sequence number in its top 16 bits; only the low 48 bits,
    // here 7, remain as ParentRec.
    ASSERT_TRUE(decode(RecordBuilder().FileName(0x0003000000000007ull, u"short.txt", 3).Build()));
    EXPECT_EQ(record.Filename, "short.txt");
    EXPECT_EQ(record.ParentRec, 7u); // the sequence number is dropped

    // The UTF-16 name is converted to UTF-8, with the surrogate pair joined into one four-byte
    // sequence.
    ASSERT_TRUE(decode(RecordBuilder().FileName(5, u"caf\u00e9 \U0001F600").Build()));
    EXPECT_EQ(record.Filename, "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

// A second parent makes a second name; the same parent with the name in another case does not.
TEST_F(MftDecode, HardLinksBecomeExtraNamesWithTheSameSizes) {
    ASSERT_TRUE(decode(RecordBuilder()
                           .StandardInformation(kFileTime2024, kFileTime2024, kFileTime2024, 0x20)
                           .FileName(100, u"first")
                           .FileName(200, u"second")
                           .FileName(100, u"FIRST") // the same name in another case: not a new name
                           .NonResidentData(10000, {0x11, 0x03, 0x10})
                           .Build()));
    EXPECT_EQ(record.Filename, "first");
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].Filename, "second");
    EXPECT_EQ(extras[0].ParentRec, 200u);
    // The extra name is flagged not to be counted, so the shared data is added to totals only
    // once.
    EXPECT_TRUE(extras[0].DoNotCountFlag);
    EXPECT_EQ(extras[0].FileSize, 10000u);
    // 12288 is three clusters of 4096, the allocation of the non-resident data.
    EXPECT_EQ(extras[0].AllocSize, 12288u);
    EXPECT_DOUBLE_EQ(extras[0].ModifiedDate, record.ModifiedDate);
    // The modified time is a day count with the time of day as a fraction: 17:45:02 adds 63902 of
    // 86400 seconds.
    EXPECT_NEAR(record.ModifiedDate, 45322.0 + (17 * 3600 + 45 * 60 + 2) / 86400.0, 1e-6);
    EXPECT_EQ(record.DOSAttrib, 0x20u);
}

// AllocSize counts clusters of non-resident data only: resident values add none, and a named
// stream's clusters are added to the main stream's.
TEST_F(MftDecode, SizesAndClusters) {
    struct Case {
        const char* what;
        RecordBuilder builder;
        uint64_t size;
        uint64_t alloc;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"resident 600 bytes", RecordBuilder().FileName(5, u"r").ResidentData(600), 600, 0});
    cases.push_back({"three clusters and a one-cluster named stream",
                     RecordBuilder()
                         .FileName(5, u"n")
                         .NonResidentData(10000, {0x11, 0x03, 0x10})
                         .NonResidentData(4000, {0x11, 0x01, 0x20}, u"extra"),
                     10000, 16384});
    cases.push_back({"sparse 1 GiB with one cluster",
                     RecordBuilder().FileName(5, u"s").NonResidentData(
                         uint64_t{1} << 30, {0x11, 0x01, 0x40, 0x03, 0xFF, 0xFF, 0x03}),
                     uint64_t{1} << 30, 4096});
    cases.push_back({"resident named stream adds nothing",
                     RecordBuilder().FileName(5, u"t").ResidentData(50).ResidentData(300, u"tag"),
                     50, 0});
    cases.push_back({"first run with a negative start is not counted",
                     RecordBuilder().FileName(5, u"u").NonResidentData(8192, {0x11, 0x02, 0xF0}),
                     8192, 0});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(decode(c.builder.Build()));
        EXPECT_EQ(record.FileSize, c.size);
        EXPECT_EQ(record.AllocSize, c.alloc);
    }
}

// With keepRuns set, the decoded runs are kept, the second flagged as an offset relative to the
// one before, and the clusters of both runs sum to 3.
TEST_F(MftDecode, RunsWithRelativeNegativeOffsets) {
    ASSERT_TRUE(decode(RecordBuilder()
                           .FileName(5, u"f")
                           .NonResidentData(12288, {0x11, 0x02, 0x10, 0x31, 0x01, 0x00, 0x00, 0xF0})
                           .Build(),
                       40, true));
    ASSERT_EQ(record.NumDataRuns, 2);
    ASSERT_EQ(record.DataRuns.size(), 2u);
    EXPECT_EQ(record.DataRuns[0].Offset, 0x10);
    EXPECT_FALSE(record.DataRuns[0].IsOffset);
    EXPECT_EQ(record.DataRuns[1].Offset, -0x100000);
    EXPECT_TRUE(record.DataRuns[1].IsOffset);
    EXPECT_EQ(record.TotDataRunClusters, 3u);
}

// The name is placed so that it crosses the end of the first sector, where a fixup has to put back
// the original bytes.
TEST_F(MftDecode, FixupsRestoreTheSectorEnds) {
    // A name that crosses the end of the first sector.
    const std::u16string name(60, u'n');
    RecordBuilder builder;
    builder.ResidentData(300, u"pad").FileName(5, name);
    ASSERT_TRUE(decode(builder.Build()));
    EXPECT_EQ(record.Filename, std::string(60, 'n'));
    ASSERT_TRUE(
        decode(builder.Build(), 40, false, false)); // as if fixed up already: the name is wrong
    EXPECT_NE(record.Filename, std::string(60, 'n'));
}

// Any field pointing beyond the record's end must make the decode fail instead of reading past the
// buffer.
TEST_F(MftDecode, FieldsOutsideTheRecordRejectIt) {
    auto bytes = RecordBuilder().FileName(5, u"x").NonResidentData(100, {0x11, 0x01, 0x10}).Build();
    // Point the mapping pairs at the record's last bytes, where an 8+8-byte pair cannot fit.
    const uint16_t first = 56;
    const size_t dataAttribute = first + 96; // the $FILE_NAME attribute above is 96 bytes
    ASSERT_EQ(bytes[dataAttribute], 0x80);
    // The offset is relative to the attribute start, so the mapping pairs begin at byte 1019 of
    // the record.
    const uint16_t pairs = static_cast<uint16_t>(1019 - dataAttribute);
    std::memcpy(bytes.data() + dataAttribute + 32, &pairs, 2);
    bytes[1019] = 0x88;
    EXPECT_FALSE(decode(bytes));

    // A name longer than what is left of the record.
    bytes = RecordBuilder().ResidentData(700, u"pad").FileName(5, u"y").Build();
    // The sum steps past the record header and the resident attribute with its name and padded
    // value to the length byte of the $FILE_NAME value.
    const size_t nameLength = first + 24 + 8 + 704 + 24 + 64; // name length byte of $FILE_NAME
    ASSERT_EQ(bytes[nameLength], 1);
    // 200 UTF-16 characters need 400 bytes, far more than the record has left.
    bytes[nameLength] = 200;
    EXPECT_FALSE(decode(bytes));
}

TEST_F(MftDecode, ExtensionRecordsBeforeTheirBaseWaitForALatePass) {
    // Record 30 names base record 512, which a forward pass has not reached yet, so its decode is
    // deferred.
    const auto late = RecordBuilder(1024, 1, 0x0001000000000200ull).FileName(5, u"late").Build();
    EXPECT_EQ(result(late, 30), TDecodeResult::SetAside);
    std::vector<uint8_t> again = late;
    // The reprocess option decodes the set-aside record in the late pass, keeping its base
    // reference.
    ASSERT_EQ(DecodeMFTRecord(again, 30, 4096, {.reprocess = true}, record, extras),
              TDecodeResult::Decoded);
    EXPECT_EQ(record.BaseFileRec, 0x0001000000000200ull);
    EXPECT_TRUE(record.IndexMe);
    ASSERT_EQ(extras.size(), 1u); // names in an extension record are further names
    EXPECT_EQ(extras[0].Filename, "late");

    // An attribute list whose data entry lives in another record marks the base record for
    // indexing.
    ASSERT_TRUE(decode(RecordBuilder()
                           .FileName(5, u"base")
                           .AttributeList({{0x30, 40}, {0x80, 0x0001000000000033ull}})
                           .Build()));
    EXPECT_TRUE(record.IndexMe); // its data lives in record 51
    // NumAttrib matches the two entries of the attribute list.
    EXPECT_EQ(record.NumAttrib, 2);
}

TEST(MftDates, FileTimes) {
    // Zero and the largest file time both give the same value.
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeSafe(0), -109205.0);
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeSafe(UINT64_MAX), -109205.0);
    EXPECT_DOUBLE_EQ(FileTimeToDateTimeSafe(116444736000000000ull), 25569.0); // 1970-01-01
}

// The records of a real volume and damaged forms of them decode the same whether they are
// fixed up in place or copied out of the page cache only as far as they are read.
TEST(MftDecodeCopy, SameAsInPlace) {
    test::TempDir dir;
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    auto volume = TMftSource::Open(image);
    // R is the size in bytes of one file record segment; total is how many fit in the valid part
    // of the MFT.
    const uint64_t R = volume->VolumeData().BytesPerFileRecordSegment;
    const uint64_t total = static_cast<uint64_t>(volume->VolumeData().MftValidDataLength) / R;
    auto inPlace = test::RecordScanner(total);
    auto copied = test::RecordScanner(total);
    uint32_t seed = 12345;
    // A fixed seed keeps the damaged variants the same on every run, so failures repeat.
    const auto random = [&] { return seed = seed * 1103515245u + 12345u; };
    std::vector<uint8_t> original(R), scratch(R, 0xEE);
    size_t decoded = 0;
    for (uint64_t i = 0; i < total; ++i) {
        uint64_t available = 0;
        const uint64_t position = volume->GetRecordPos2(i, available);
        // A position of 1 means the record could not be located.
        ASSERT_NE(position, 1u);
        ASSERT_EQ(ReadAt(volume->Handle(), position, original.data(), R), R);
        // Variant 0 is the record untouched; 1 to 3 damage header fields; 4 flips bytes anywhere
        // in the record and 5 only in its first 64 bytes.
        for (int variant = 0; variant < 6; ++variant) {
            std::vector<uint8_t> bytes = original;
            const auto put32 = [&](size_t at, uint32_t v) {
                std::memcpy(bytes.data() + at, &v, 4);
            };
            if (variant == 1) put32(24, 56); // "bytes in use" far too small: every read goes on
            if (variant == 2) put32(24, 0xFFFFFFFF);
            if (variant == 3) put32(4, 0x0003'03FC); // the update sequence array at the end
            for (int flip = 0; variant >= 4 && flip < 8; ++flip)
                bytes[random() % (variant == 4 ? R : 64)] ^= static_cast<uint8_t>(random() >> 8);
            SCOPED_TRACE(testing::Message() << "record " << i << " variant " << variant);
            TDecodedRecord a, b;
            std::vector<TDecodedRecord> extraA, extraB;
            std::vector<uint8_t> inPlaceBytes = bytes;
            // The in-place decode fixes up its own copy, while the copy decoder reads from bytes
            // and writes only what it reads into scratch.
            const TDecodeResult resultA = DecodeMFTRecord(inPlaceBytes, i, 4096, {}, a, extraA);
            std::fill(scratch.begin(), scratch.end(), 0xEE); // what an earlier record left
            const TDecodeResult resultB =
                DecodeMFTRecordCopy(bytes, scratch, i, 4096, true, b, extraB);
            ASSERT_EQ(resultA, resultB);
            if (resultA == TDecodeResult::SetAside) {
                // A set-aside record is decoded again later from scratch, so scratch must end up
                // byte for byte what the in-place fix-up produced.
                EXPECT_EQ(inPlaceBytes, scratch);
            }
            if (resultA != TDecodeResult::Decoded) continue;
            ++decoded;
            EXPECT_EQ(a.Filename, b.Filename);
            EXPECT_EQ(a.ParentRec, b.ParentRec);
            EXPECT_EQ(a.BaseFileRec, b.BaseFileRec);
            EXPECT_EQ(a.FileRecFlags, b.FileRecFlags);
            EXPECT_EQ(a.DOSAttrib, b.DOSAttrib);
            EXPECT_EQ(a.FileSize, b.FileSize);
            EXPECT_EQ(a.AllocSize, b.AllocSize);
            EXPECT_EQ(a.ModifiedDate, b.ModifiedDate);
            EXPECT_EQ(a.CreatedDate, b.CreatedDate);
            EXPECT_EQ(a.TotDataRunClusters, b.TotDataRunClusters);
            EXPECT_EQ(a.IndexMe, b.IndexMe);
            EXPECT_EQ(a.NumAttrib, b.NumAttrib);
            ASSERT_EQ(extraA.size(), extraB.size());
            for (size_t e = 0; e < extraA.size(); ++e) {
                EXPECT_EQ(extraA[e].Filename, extraB[e].Filename);
                EXPECT_EQ(extraA[e].ParentRec, extraB[e].ParentRec);
            }
            if (variant == 0) { // the twins stay alike: both merge the real records
                // Each scanner gets the buffer its own decoder produced, so their merged state can
                // only match if both paths agree.
                inPlace->MergeDecoded(resultA, i, inPlaceBytes, a, extraA);
                copied->MergeDecoded(resultB, i, scratch, b, extraB);
            }
        }
    }
    // Guards against the loop passing without having compared anything decoded.
    EXPECT_GT(decoded, 100u);
}

} // namespace
} // namespace duskmap
