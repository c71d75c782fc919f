// SPDX-License-Identifier: MIT
// A 4 MiB file written into the scattered free space of a volume of 512-byte clusters, so that
// its data runs fill its base record and two or more extension records, with four names in two
// folders; made at test time with mkntfs and ntfs-3g and compared with what the driver reports.
// (ntfs-3g numbers extension records above their base; other orders are in mft_merge_test.)
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/byte_reader.h"
#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImageSize = 16 << 20;
constexpr uint32_t kCluster = 512;
constexpr size_t kFillSize = 6144; // 12 clusters: every other one freed leaves holes this size
constexpr size_t kFileSize = 4 << 20;
const char* const kNames[] = {"big/data.bin", "big/link1", "other/link2", "big/link3"};

// Writes files f0, f1, ... of kFillSize bytes into folder until the volume is full; the partly
// written last one is removed.
void fillUp(const fs::path& folder) {
    const std::string block(kFillSize, 'f');
    for (int next = 0;; ++next) {
        const fs::path path = folder / ("f" + std::to_string(next));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        const bool written =
            ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        if (::close(fd) != 0 || !written) {
            fs::remove(path);
            return;
        }
    }
}

uint64_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

struct TPlace {
    std::string name;
    uint64_t recNo = 0;
    uint64_t lcn = 0; // first cluster of its data
};

// The files of folder (mounted) with their record numbers, which ntfs-3g gives as inode numbers.
std::vector<TPlace> filesOf(const fs::path& folder) {
    std::vector<TPlace> places;
    for (const auto& entry : fs::directory_iterator(folder))
        places.push_back({entry.path().filename().string(), inodeOf(entry.path()), 0});
    return places;
}

// The first cluster of each place's data, read from the image.
void findClusters(const std::string& image, std::vector<TPlace>& places) {
    auto volume = TMftSource::Open(image);
    std::vector<uint8_t> record(volume->VolumeData().BytesPerFileRecordSegment);
    TDecodedRecord r;
    std::vector<TDecodedRecord> extra;
    for (TPlace& place : places) {
        if (volume->ReadMFTRecord(place.recNo, record) &&
            DecodeMFTRecord(record, place.recNo, kCluster, {.keepRuns = true, .raw = false}, r,
                            extra) == TDecodeResult::Decoded &&
            !r.DataRuns.empty())
            place.lcn = static_cast<uint64_t>(r.DataRuns[0].Offset);
    }
}

// The extension records of base: whether each holds part of its data, a name of it.
struct TExtension {
    uint64_t recNo = 0;
    bool data = false;
    bool named = false;
};
std::vector<TExtension> extensionsOf(const std::string& image, uint64_t base) {
    auto volume = TMftSource::Open(image);
    const uint32_t R = volume->VolumeData().BytesPerFileRecordSegment;
    std::vector<uint8_t> record(R);
    TDecodedRecord r;
    std::vector<TDecodedRecord> extra;
    std::vector<TExtension> extensions;
    for (uint64_t n = 16; n < static_cast<uint64_t>(volume->VolumeData().MftValidDataLength) / R;
         ++n) {
        if (volume->ReadMFTRecord(n, record) &&
            DecodeMFTRecord(record, n, kCluster, {.raw = false, .reprocess = true}, r, extra) ==
                TDecodeResult::Decoded &&
            RecordNumberOf(r.BaseFileRec) == base)
            extensions.push_back({n, r.HadNonResidentData, !r.Filename.empty()});
    }
    return extensions;
}

// du's figure for each folder (one line each, in the order given) with extra arguments.
std::map<std::string, uint64_t> du(const fs::path& mount, const std::vector<std::string>& options,
                                   const std::vector<std::string>& folders) {
    std::vector<std::string> args = options;
    for (const std::string& folder : folders)
        args.push_back((mount / folder).string());
    const auto result = test::RunProcess("/usr/bin/du", args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, uint64_t> figures;
    std::istringstream lines(result.out);
    uint64_t bytes = 0;
    std::string path;
    while (lines >> bytes && std::getline(lines >> std::ws, path))
        figures[fs::path(path).filename().string()] = bytes;
    return figures;
}

// The volume filled with small files and every other one of them (by place on the disk)
// removed, so that the 4 MiB file written then lies in hundreds of pieces; its further names are
// made last.
std::string makeImage(const test::TempDir& dir) {
    const std::string image = (dir / "fragmented.img").string();
    EXPECT_TRUE(test::MakeNtfsImage(image, kImageSize, kCluster));
    const fs::path at = dir / "mnt";
    std::vector<TPlace> places;
    {
        test::NtfsMount mount(image, at);
        EXPECT_TRUE(mount.Mounted()) << mount.Error();
        for (const char* folder : {"big", "other", "fill"})
            fs::create_directory(mount / folder);
        fillUp(mount / "fill");
        places = filesOf(mount / "fill");
    }
    findClusters(image, places);
    std::sort(places.begin(), places.end(),
              [](const TPlace& a, const TPlace& b) { return a.lcn < b.lcn; });
    test::NtfsMount mount(image, at);
    EXPECT_TRUE(mount.Mounted()) << mount.Error();
    for (size_t i = 0; i < places.size(); i += 2)
        fs::remove(mount / "fill" / places[i].name);
    std::string data(kFileSize, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 23);
    std::ofstream(mount / kNames[0], std::ios::binary) << data;
    EXPECT_EQ(fs::file_size(mount / kNames[0]), kFileSize);
    for (size_t i = 1; i < std::size(kNames); ++i)
        fs::create_hard_link(mount / kNames[0], mount / kNames[i]);
    return image;
}

TEST(MftFragmentedFile, EveryNameCarriesTheWholeFileAndOneCountsIt) {
    if (!test::CanBuildNtfsImages()) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
    test::TempDir dir;
    const std::string image = makeImage(dir);
    ASSERT_FALSE(HasFailure());

    // What makes the case: the file's attribute list and data in two or more extension records;
    // and the fill folder's name, which ntfs-3g moved to an extension record when the folder's
    // index ran into the scattered free space. (ntfs-3g numbers inodes by their records.)
    uint64_t base = 0, fill = 0;
    {
        test::NtfsMount mount(image, dir / "mnt", true);
        ASSERT_TRUE(mount.Mounted()) << mount.Error();
        base = inodeOf(mount / kNames[0]);
        fill = inodeOf(mount / "fill");
    }
    ASSERT_TRUE(base != 0 && fill != 0);
    const auto istat = test::RunProcess("/usr/bin/istat", {image, std::to_string(base)});
    if (istat.exitCode == 0) {
        EXPECT_NE(istat.out.find("$ATTRIBUTE_LIST"), std::string::npos);
    }
    const auto extensions = extensionsOf(image, base);
    EXPECT_GE(std::count_if(extensions.begin(), extensions.end(), [](auto& e) { return e.data; }),
              2)
        << "base record " << base;
    const auto fillExtensions = extensionsOf(image, fill);
    EXPECT_EQ(std::count_if(fillExtensions.begin(), fillExtensions.end(),
                            [](auto& e) { return e.named; }),
              1)
        << "folder record " << fill;
    ASSERT_FALSE(HasFailure());

    auto scan = TNTFS_FILES::Create(image);
    scan->ProcessMFTRecords(true);
    ASSERT_FALSE(scan->WasError) << scan->ErrorMEssage;
    scan->CalculateDirSizes(true, false);
    EXPECT_EQ(scan->FOrphansLeftOut, 0);
    const auto nodes = test::NodesByPath(*scan);

    test::NtfsMount mount(image, dir / "mnt", true);
    ASSERT_TRUE(mount.Mounted()) << mount.Error();
    struct stat file {};
    ASSERT_EQ(::stat((mount / kNames[0]).c_str(), &file), 0);
    std::string countedFolder;
    int counted = 0;
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        std::string path = std::string("C:\\") + name;
        std::replace(path.begin(), path.end(), '/', '\\');
        ASSERT_EQ(nodes.count(path), 1u);
        const TMFT_RECORD* node = nodes.at(path);
        EXPECT_EQ(node->FileSize, kFileSize);
        EXPECT_EQ(node->AllocSize, static_cast<uint64_t>(file.st_blocks) * 512);
        if (!node->DoNotCountFlag()) {
            ++counted;
            countedFolder = fs::path(name).parent_path().string();
        }
    }
    ASSERT_EQ(counted, 1);

    // Folder totals as du gives them (the counted name's folder first, where du counts the
    // file), less the folder's own index, which the totals leave out.
    const std::vector<std::string> folders = {countedFolder,
                                              countedFolder == "big" ? "other" : "big", "fill"};
    const auto allocated = du(*mount, {"-B1"}, folders);
    const auto apparent = du(*mount, {"-B1", "-l", "--apparent-size"}, folders);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        struct stat own {};
        ASSERT_EQ(::stat((mount / folder).c_str(), &own), 0);
        ASSERT_EQ(nodes.count("C:\\" + folder), 1u);
        const TFolderTotals totals = scan->Totals(nodes.at("C:\\" + folder));
        EXPECT_EQ(totals.SubFoldersTotSizeAlloc,
                  allocated.at(folder) - static_cast<uint64_t>(own.st_blocks) * 512);
        EXPECT_EQ(totals.SubFoldersTotSize,
                  apparent.at(folder) - static_cast<uint64_t>(own.st_size));
    }
}

} // namespace
} // namespace duskmap
