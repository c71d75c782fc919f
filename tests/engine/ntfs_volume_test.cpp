// SPDX-License-Identifier: MIT
// Volumes whose $MFT is reshaped or damaged at test time from the fixture images: runs continued
// in an extension record, a non-resident attribute list, absurd runs and sizes, a root that
// loops or is missing, boot sectors and trailers out of range.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"
#include "ntfs_fixture.h"
#include "ntfs_image_edit.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

using test::NtfsImageEditor;
using Bytes = std::vector<uint8_t>;

// Every node's path with its sizes and hard-link mark.
std::map<std::string, std::tuple<uint64_t, uint64_t, bool>> summary(const TNTFS_FILES& scan) {
    std::map<std::string, std::tuple<uint64_t, uint64_t, bool>> result;
    for (const auto& [path, n] : test::NodesByPath(scan)) {
        const TFolderTotals t = scan.Totals(n);
        result[path] = {t.SubFoldersTotSize, t.SubFoldersTotSizeAlloc, n->DoNotCountFlag()};
    }
    return result;
}

// The paths whose entries differ between two summaries (empty when they are equal).
template <typename Map> std::vector<std::string> differences(const Map& a, const Map& b) {
    std::vector<std::string> paths;
    for (const auto& [path, value] : a) {
        if (!b.contains(path) || b.at(path) != value) paths.push_back(path);
    }
    for (const auto& [path, value] : b) {
        if (!a.contains(path)) paths.push_back(path);
    }
    return paths;
}

// The MFT dump of a volume, written as the dump command writes it (by a scanner just opened).
std::string dumpOf(const std::string& volume, const std::string& file) {
    auto mft = TMftSource::Open(volume);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    mft->SaveFileToStream(mft->MFTRecord(), fd, true, 'C', nullptr);
    ::close(fd);
    return file;
}

std::unique_ptr<TNTFS_FILES> scanOf(const std::string& source) {
    auto scan = TNTFS_FILES::Create(source);
    scan->ProcessMFTRecords(true);
    EXPECT_FALSE(scan->WasError) << scan->ErrorMEssage;
    scan->CalculateDirSizes(true, false);
    return scan;
}

// Mapping pairs for runs of (length, offset), end marker included, padded to 8 bytes.
Bytes mappingPairs(const std::vector<std::pair<uint64_t, int64_t>>& runs) {
    Bytes pairs;
    for (const auto& [length, offset] : runs) {
        Bytes l, o;
        for (uint64_t v = length; v != 0; v >>= 8)
            l.push_back(static_cast<uint8_t>(v));
        int64_t v = offset;
        do {
            o.push_back(static_cast<uint8_t>(v));
            v >>= 8;
        } while (!((v == 0 && !(o.back() & 0x80)) || (v == -1 && (o.back() & 0x80))));
        pairs.push_back(static_cast<uint8_t>(o.size() << 4 | l.size()));
        pairs.insert(pairs.end(), l.begin(), l.end());
        pairs.insert(pairs.end(), o.begin(), o.end());
    }
    pairs.resize((pairs.size() + 1 + 7) / 8 * 8, 0);
    return pairs;
}

// The first run of a non-resident attribute: (length, first cluster).
std::pair<uint64_t, uint64_t> firstRun(const Bytes& r, size_t attribute) {
    const size_t at = attribute + NtfsImageEditor::get<uint16_t>(r, attribute + 32);
    const unsigned lengthSize = r[at] & 0x0F, offsetSize = r[at] >> 4;
    uint64_t length = 0, lcn = 0;
    for (unsigned i = 0; i < lengthSize; ++i)
        length |= uint64_t{r[at + 1 + i]} << (8 * i);
    for (unsigned i = 0; i < offsetSize; ++i)
        lcn |= uint64_t{r[at + 1 + lengthSize + i]} << (8 * i);
    return {length, lcn};
}

// Replaces the mapping pairs of the non-resident attribute at offset attribute.
void setRuns(Bytes& r, size_t attribute, const Bytes& pairs) {
    const uint16_t pairsOffset = NtfsImageEditor::get<uint16_t>(r, attribute + 32);
    const uint32_t length = NtfsImageEditor::get<uint32_t>(r, attribute + 4);
    NtfsImageEditor::Splice(r, attribute + pairsOffset, length - pairsOffset, pairs);
    NtfsImageEditor::put(r, attribute + 4, static_cast<uint32_t>(pairsOffset + pairs.size()));
}

// A cluster that $Bitmap (record 6) shows free, now marked used.
uint64_t takeFreeCluster(NtfsImageEditor& image) {
    const Bytes bitmapRecord = image.Record(6);
    const auto [length, lcn] =
        firstRun(bitmapRecord, NtfsImageEditor::Attribute(bitmapRecord, 0x80));
    Bytes bits = image.ReadAt(lcn * image.ClusterSize(), length * image.ClusterSize());
    for (size_t c = std::min<size_t>(bits.size() * 8, image.TotalClusters()) - 1; c > 0; --c) {
        if (!(bits[c / 8] & (1u << (c % 8)))) {
            bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
            image.WriteAt(lcn * image.ClusterSize(), bits);
            return c;
        }
    }
    throw std::runtime_error("no free cluster");
}

// Moves the $MFT's runs after its first `kept` clusters into extension record 15, as a volume
// whose $MFT outgrew record 0 holds them, with an attribute list in record 0: resident, or
// non-resident in a cluster of its own.
void continueMftRunsInRecord15(const std::string& path, uint64_t kept, bool nonResidentList) {
    NtfsImageEditor image(path);
    Bytes r0 = image.Record(0);
    Bytes r15 = image.Record(15);
    const size_t data = NtfsImageEditor::Attribute(r0, 0x80);
    const auto [clusters, lcn] = firstRun(r0, data);
    ASSERT_GT(clusters, kept);
    setRuns(r0, data, mappingPairs({{kept, static_cast<int64_t>(lcn)}}));
    NtfsImageEditor::put(r0, data + 24, kept - 1); // highest VCN

    // Record 15: an extension of record 0 holding the rest, its first run absolute as always.
    const uint16_t sequence0 = NtfsImageEditor::get<uint16_t>(r0, 16);
    const uint16_t sequence15 = NtfsImageEditor::get<uint16_t>(r15, 16);
    Bytes extent(64, 0);
    NtfsImageEditor::put(extent, 0, uint32_t{0x80});
    extent[8] = 1;
    NtfsImageEditor::put(extent, 10, uint16_t{64});
    NtfsImageEditor::put(extent, 16, kept);         // lowest VCN
    NtfsImageEditor::put(extent, 24, clusters - 1); // highest VCN
    NtfsImageEditor::put(extent, 32, uint16_t{64});
    const Bytes rest = mappingPairs({{clusters - kept, static_cast<int64_t>(lcn + kept)}});
    extent.insert(extent.end(), rest.begin(), rest.end());
    NtfsImageEditor::put(extent, 4, static_cast<uint32_t>(extent.size()));
    extent.insert(extent.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    const uint16_t first15 = NtfsImageEditor::get<uint16_t>(r15, 20);
    NtfsImageEditor::Splice(r15, first15, NtfsImageEditor::get<uint32_t>(r15, 24) - first15,
                            extent);
    NtfsImageEditor::put(r15, 22, uint16_t{1});
    NtfsImageEditor::put(r15, 32, uint64_t{sequence0} << 48);
    NtfsImageEditor::put(r15, 40, uint16_t{1});

    // The attribute list: every attribute of record 0, and the extent in record 15.
    Bytes list;
    const auto entry = [&](uint32_t type, uint64_t vcn, uint64_t reference, uint16_t id) {
        Bytes e(32, 0);
        NtfsImageEditor::put(e, 0, type);
        NtfsImageEditor::put(e, 4, uint16_t{32});
        e[7] = 26;
        NtfsImageEditor::put(e, 8, vcn);
        NtfsImageEditor::put(e, 16, reference);
        NtfsImageEditor::put(e, 24, id);
        list.insert(list.end(), e.begin(), e.end());
    };
    for (size_t at = NtfsImageEditor::get<uint16_t>(r0, 20);;) {
        const uint32_t type = NtfsImageEditor::get<uint32_t>(r0, at);
        if (type == 0xFFFFFFFF) break;
        entry(type, 0, uint64_t{sequence0} << 48, NtfsImageEditor::get<uint16_t>(r0, at + 14));
        if (type == 0x80) entry(0x80, kept, uint64_t{sequence15} << 48 | 15, 0);
        at += NtfsImageEditor::get<uint32_t>(r0, at + 4);
    }
    const uint16_t id = NtfsImageEditor::get<uint16_t>(r0, 40);
    NtfsImageEditor::put(r0, 40, static_cast<uint16_t>(id + 1));
    Bytes attribute;
    if (nonResidentList) {
        const uint64_t cluster = takeFreeCluster(image);
        Bytes stored = list;
        stored.resize(image.ClusterSize(), 0);
        image.WriteAt(cluster * image.ClusterSize(), stored);
        attribute.assign(64, 0);
        attribute[8] = 1;
        NtfsImageEditor::put(attribute, 10, uint16_t{64});
        NtfsImageEditor::put(attribute, 32, uint16_t{64});
        NtfsImageEditor::put(attribute, 40, uint64_t{image.ClusterSize()});
        NtfsImageEditor::put(attribute, 48, uint64_t{list.size()});
        NtfsImageEditor::put(attribute, 56, uint64_t{list.size()});
        const Bytes pairs = mappingPairs({{1, static_cast<int64_t>(cluster)}});
        attribute.insert(attribute.end(), pairs.begin(), pairs.end());
    } else {
        attribute.assign(24, 0);
        NtfsImageEditor::put(attribute, 10, uint16_t{24});
        NtfsImageEditor::put(attribute, 16, static_cast<uint32_t>(list.size()));
        NtfsImageEditor::put(attribute, 20, uint16_t{24});
        attribute.insert(attribute.end(), list.begin(), list.end());
    }
    NtfsImageEditor::put(attribute, 0, uint32_t{0x20});
    NtfsImageEditor::put(attribute, 4, static_cast<uint32_t>(attribute.size()));
    NtfsImageEditor::put(attribute, 14, id);
    NtfsImageEditor::Splice(r0, NtfsImageEditor::Attribute(r0, 0x30), 0, attribute);
    image.WriteRecord(0, r0);
    image.WriteRecord(15, r15);
}

class NtfsVolume : public ::testing::Test {
  protected:
    std::string image(const std::string& name, const std::string& as) {
        const std::string unpacked = test::UnpackNtfsFixture(dir.path(), name);
        EXPECT_FALSE(unpacked.empty());
        const std::string path = (dir / as).string();
        std::filesystem::rename(unpacked, path);
        return path;
    }
    test::TempDir dir;
};

// Records beyond the first 8 clusters of the $MFT are reached only through record 15's runs.
TEST_F(NtfsVolume, MftRunsContinuedInAnExtensionRecord) {
    const auto expected = summary(*scanOf(image("features", "healthy.img")));
    for (const bool nonResident : {false, true}) {
        SCOPED_TRACE(nonResident ? "non-resident attribute list" : "resident attribute list");
        const std::string path = image("features", "split.img");
        continueMftRunsInRecord15(path, 8, nonResident);
        auto scan = scanOf(path);
        EXPECT_EQ(differences(summary(*scan), expected), std::vector<std::string>{});
        if (::access("/usr/bin/fls", X_OK) == 0) { // the reshaped volume is sound NTFS
            const auto listing = test::RunProcess("/usr/bin/fls", {"-r", "-p", path});
            EXPECT_NE(listing.out.find("many/another-name-for-the-same-file-number-40.dat"),
                      std::string::npos);
        }
        // A dump holds the whole $MFT, and reads back as the volume.
        const std::string dump = dumpOf(path, (dir / "split.mft").string());
        EXPECT_EQ(std::filesystem::file_size(dump),
                  static_cast<uint64_t>(scan->FVolData.MftValidDataLength) + 105);
        EXPECT_EQ(differences(summary(*scanOf(dump)), expected), std::vector<std::string>{});
    }
}

// When the runs that can be found fall short of the $MFT's size, opening fails with the reason
// rather than listing part of the volume as all of it.
TEST_F(NtfsVolume, MftRunsThatFallShortFailLoudly) {
    const std::string path = image("features", "short.img");
    continueMftRunsInRecord15(path, 8, true);
    {
        NtfsImageEditor edit(path);
        Bytes r15 = edit.Record(15);
        std::memcpy(r15.data(), "BAAD", 4);
        edit.WriteRecord(15, r15);
    }
    try {
        TNTFS_FILES::Create(path);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cover 32768 of"), std::string::npos) << e.what();
    }
}

// A run of 2^52 clusters (its length in bytes wraps to 0) and a claimed $MFT of 1 TiB on a
// 16 MiB image: the records read are bounded by the image and the tree is the volume's.
TEST_F(NtfsVolume, AbsurdRunsAndSizesAreBoundedByTheImage) {
    const auto expected = summary(*scanOf(image("features", "healthy.img")));
    const std::string path = image("features", "huge.img");
    {
        NtfsImageEditor edit(path);
        Bytes r0 = edit.Record(0);
        const size_t data = NtfsImageEditor::Attribute(r0, 0x80);
        const uint64_t lcn = firstRun(r0, data).second;
        setRuns(r0, data, mappingPairs({{8, static_cast<int64_t>(lcn)}, {uint64_t{1} << 52, 8}}));
        for (const size_t field : {40, 48, 56})
            NtfsImageEditor::put(r0, data + field, uint64_t{1} << 40);
        edit.WriteRecord(0, r0);
    }
    // Records are read as far as the image goes (some are copies, as in $MFTMirr, and add to
    // the root), and no further: the volume's tree is all there.
    const auto keptFromTheVolume = [&](const TNTFS_FILES& scan) {
        const auto got = summary(scan);
        for (const auto& [kept, value] : expected) {
            if (kept == "C:" || kept == "C:\\$MFT") continue;
            EXPECT_TRUE(got.contains(kept) && got.at(kept) == value) << kept;
        }
    };
    auto scan = scanOf(path);
    keptFromTheVolume(*scan);
    EXPECT_LE(scan->FVolData.MftValidDataLength, 16 << 20);
    EXPECT_LE(scan->FFileList.size(), size_t{16} << 10);
    const std::string dump = dumpOf(path, (dir / "huge.mft").string());
    EXPECT_LE(std::filesystem::file_size(dump), (16u << 20) + 105);
    keptFromTheVolume(*scanOf(dump));
}

// The root's parent set to one of its own folders: the root keeps no parent, the folder stays
// below it, and every path ends.
TEST_F(NtfsVolume, ParentCycleThroughTheRoot) {
    const std::string path = image("features", "cycle.img");
    const auto healthyScan = scanOf(path);
    const auto healthy = test::NodesByPath(*healthyScan);
    const uint64_t nested = healthy.at("C:\\nested")->RecNo();
    {
        NtfsImageEditor edit(path);
        Bytes r5 = edit.Record(5);
        const size_t name = NtfsImageEditor::Attribute(r5, 0x30);
        const size_t value = name + NtfsImageEditor::get<uint16_t>(r5, name + 20);
        const uint64_t sequence = NtfsImageEditor::get<uint64_t>(r5, value) >> 48;
        NtfsImageEditor::put(r5, value, sequence << 48 | nested);
        edit.WriteRecord(5, r5);
    }
    auto scan = scanOf(path);
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.count("C:"), 1u);
    EXPECT_EQ(nodes.at("C:")->ParentMFTRec, nullptr);
    EXPECT_EQ(nodes.size(), healthy.size());
    EXPECT_EQ(nodes.count("C:\\nested\\level1\\level2\\level3\\leaf.txt"), 1u);
}

// Sources that hold no tree fail with a message, and the progress stays a percentage.
TEST_F(NtfsVolume, SourcesWithoutATreeFail) {
    const std::string volume = image("features", "features.img");
    const std::string dumpBytes = test::ReadFile(dumpOf(volume, (dir / "all.mft").string()));
    const std::string body = dumpBytes.substr(0, dumpBytes.size() - 105);
    std::string trailer = dumpBytes.substr(dumpBytes.size() - 105);
    std::string noValidLength = trailer;
    std::memset(noValidLength.data() + 8 + 56, 0, 8);
    std::string fixupsOutside = body;
    for (size_t at = 0; at + 1024 <= fixupsOutside.size(); at += 1024) {
        fixupsOutside[at + 4] = '\xF0';
        fixupsOutside[at + 5] = '\xFF';
    }
    const std::string rootNotInUse = (dir / "root.img").string();
    std::filesystem::copy_file(volume, rootNotInUse);
    {
        NtfsImageEditor edit(rootNotInUse);
        Bytes r5 = edit.Record(5);
        r5[22] &= static_cast<uint8_t>(~1u);
        edit.WriteRecord(5, r5);
    }
    struct Case {
        const char* what;
        std::string source;
        std::string bytes; // written to source when not empty or a dump
    };
    const std::vector<Case> cases = {
        {"empty dump", "empty.mft", ""},
        {"dump whose valid length is 0", "zero.mft", body + noValidLength},
        {"fixups outside every record", "fixups.mft", fixupsOutside + trailer},
        {"root record not in use", "root.img", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / c.source).string();
        if (c.source.ends_with(".mft")) test::WriteFile(path, c.bytes);
        auto scan = TNTFS_FILES::Create(path);
        std::vector<int32_t> percents;
        scan->OnProgress = [&](int32_t percent, int64_t, int64_t) { percents.push_back(percent); };
        scan->ProcessMFTRecords(true);
        EXPECT_TRUE(scan->WasError);
        EXPECT_FALSE(scan->ErrorMEssage.empty());
        for (const int32_t percent : percents) {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        }
    }
}

// The sectors-per-cluster byte: up to 0x80 a count, above it a negative shift, of which only
// shifts up to 12 (4096 sectors) make a cluster this reader accepts.
TEST_F(NtfsVolume, SectorsPerClusterByte) {
    const std::string path = image("features", "boot.img");
    NtfsImageEditor edit(path);
    Bytes boot = edit.ReadAt(0, 512);
    struct Case {
        uint8_t byte;
        uint32_t cluster; // 0: rejected
    };
    for (const Case c :
         {Case{0x08, 4096}, Case{0x80, 65536}, Case{0xF8, 131072}, Case{0xF4, 2097152},
          Case{0xF3, 0}, Case{0xE0, 0}, Case{0xE1, 0}, Case{0x81, 0}, Case{0x00, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        boot[0x0D] = c.byte;
        TNTFS_VOLUME_DATA_BUFFER volume{};
        EXPECT_EQ(ParseBootSector(boot, volume), c.cluster != 0);
        if (c.cluster) {
            EXPECT_EQ(volume.BytesPerCluster, c.cluster);
        }
    }
    boot[0x0D] = 0x81;
    edit.WriteAt(0, boot);
    EXPECT_THROW(TNTFS_FILES::Create(path), std::runtime_error);
}

// A volume image cut short: 4 KiB clusters, its $MFT of some 3000 records (folders a, b and c of
// a thousand files each, written through ntfs-3g) in one run, the image cut in the middle of
// record 1000. The listing keeps what was read, says how much that is, and counts every record
// not read with the entries left out; a dump of the image fails with the same words; a dump file
// whose trailer promises more records than it holds is read like the image.
TEST(NtfsCutShort, RecordsNotReadAreCountedAndSaid) {
    if (!test::CanBuildNtfsImages()) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
    test::TempDir dir;
    const std::string full = (dir / "full.img").string();
    ASSERT_TRUE(test::MakeManyFilesImage(full, dir / "mnt", 64 << 20, 4096, 1000));
    uint64_t R = 0, mftStart = 0, records = 0;
    {
        NtfsImageEditor edit(full);
        R = edit.RecordSize();
        mftStart = edit.MftLcn() * edit.ClusterSize();
        records = edit.MftSize() / R;
        ASSERT_GE(edit.MftFirstRunBytes(), edit.MftSize()); // where each record lies is plain
    }
    ASSERT_GT(records, 3000u);
    constexpr uint64_t kKept = 1000;
    const std::string cut = (dir / "cut.img").string();
    std::filesystem::copy_file(full, cut);
    ASSERT_EQ(test::RunProcess("/usr/bin/truncate",
                               {"-s", std::to_string(mftStart + kKept * R + R / 2), cut})
                  .exitCode,
              0);
    const std::string expected = "The MFT is cut short: " + std::to_string(kKept) + " of " +
                                 std::to_string(records) + " records read";

    const auto whole = scanOf(full);
    EXPECT_EQ(whole->ErrorMEssage, "");
    EXPECT_EQ(whole->FOrphansLeftOut, 0);
    const auto wholeNodes = test::NodesByPath(*whole);
    auto listed = TNTFS_FILES::Create(cut);
    listed->ProcessMFTRecords(true);
    EXPECT_FALSE(listed->WasError);
    EXPECT_EQ(listed->ErrorMEssage, expected);
    listed->CalculateDirSizes(true, false);
    const auto nodes = test::NodesByPath(*listed);
    for (const auto& [path, node] : nodes)
        EXPECT_TRUE(wholeNodes.contains(path)) << path;
    EXPECT_GT(nodes.size(), 900u); // the files in the records read
    EXPECT_GE(listed->FOrphansLeftOut, static_cast<int64_t>(records - kKept));
    EXPECT_GE(listed->FOrphansLeftOut, static_cast<int64_t>(wholeNodes.size() - nodes.size()));

    try {
        dumpOf(cut, (dir / "cut.mft").string());
        ADD_FAILURE() << "a dump of the cut image was written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }

    const std::string dumped = test::ReadFile(dumpOf(full, (dir / "full.mft").string()));
    const std::string shortDump = (dir / "short.mft").string();
    test::WriteFile(shortDump,
                    dumped.substr(0, kKept * R + R / 2) + dumped.substr(dumped.size() - 105));
    auto fromDump = TNTFS_FILES::Create(shortDump);
    fromDump->ProcessMFTRecords(true);
    EXPECT_FALSE(fromDump->WasError);
    EXPECT_EQ(fromDump->ErrorMEssage, expected);
    fromDump->CalculateDirSizes(true, false);
    EXPECT_EQ(differences(summary(*fromDump), summary(*listed)), std::vector<std::string>{});
    EXPECT_EQ(fromDump->FOrphansLeftOut, listed->FOrphansLeftOut);
}

} // namespace
} // namespace duskmap
