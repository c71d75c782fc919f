// SPDX-License-Identifier: MIT
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/scan_session.h"
#include "ntfs_fixture.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

using test::TempDir;
using test::WriteFile;

const char* kindName(TScanSource::TKind kind) {
    switch (kind) {
    case TScanSource::Folder:
        return "folder";
    case TScanSource::Csv:
        return "csv";
    case TScanSource::Volume:
        return "volume";
    case TScanSource::Dump:
        return "dump";
    case TScanSource::NcduExport:
        return "ncdu";
    case TScanSource::Ext:
        return "ext";
    }
    return "?";
}

// Every kind of source is planned the same way for the window and the command line; the mount
// list is given, so that a mount point of an NTFS image is tested without mounting it.
TEST(ScanSession, PlansEachKindOfSource) {
    TempDir dir;
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "ntfs-mount");
    std::filesystem::create_directory(dir / "ext4-mount");
    WriteFile(dir / "scan.CSV", "\"/a/\",0,0,2026/01/01 00:00:00,16,0,0\n");
    WriteFile(dir / "dump.mft", std::string(2048, 'x'));
    WriteFile(dir / "notes.txt", "not a source");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::vector<TMount> mounts = {
        {(dir / "ntfs-mount").string(), "fuseblk", image},
        {(dir / "ext4-mount").string(), "ext4", image}, // an NTFS device, but not mounted as NTFS
    };

    struct Case {
        std::string source;
        const char* kind;     // nullptr: refused
        std::string path;     // what is opened
        std::string rootName; // for volumes
        const char* error;    // part of the refusal
    };
    const std::vector<Case> cases = {
        {dir.str() + "/folder/", "folder", dir.str() + "/folder", "", nullptr},
        {(dir / "scan.CSV").string(), "csv", (dir / "scan.CSV").string(), "", nullptr},
        {(dir / "dump.mft").string(), "dump", (dir / "dump.mft").string(), "", nullptr},
        {image, "volume", image, (dir / "ntfs-mount").string(), nullptr},
        {(dir / "ntfs-mount").string(), "volume", image, (dir / "ntfs-mount").string(), nullptr},
        {(dir / "ext4-mount").string(), "folder", (dir / "ext4-mount").string(), "", nullptr},
        {"", nullptr, "", "", "No source given"},
        {(dir / "missing").string(), nullptr, "", "", "Source not found"},
        {(dir / "pipe").string(), nullptr, "", "", "a source must be a folder"},
        {"/dev/null", nullptr, "", "", "a source must be a folder"},
        {(dir / "notes.txt").string(), nullptr, "", "", "Not a folder, an NTFS volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const TSourcePlan plan = PlanScanSource(c.source, mounts);
        if (!c.kind) {
            EXPECT_FALSE(plan.source);
            EXPECT_NE(plan.error.find(c.error), std::string::npos) << plan.error;
            continue;
        }
        ASSERT_TRUE(plan.source) << plan.error;
        EXPECT_STREQ(kindName(plan.source->kind), c.kind);
        EXPECT_EQ(plan.source->path, c.path);
        EXPECT_EQ(plan.source->rootName, c.rootName);
    }
}

TEST(ScanSession, ScansAndTotalsAnImage) {
    TempDir dir;
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    const TSourcePlan plan = PlanScanSource(image, {});
    ASSERT_TRUE(plan.source);
    TScanSession session(*plan.source);
    int reports = 0;
    session.OnProgress = [&reports](int32_t, int64_t, int64_t) { ++reports; };
    const TScanSession::TOutcome outcome = session.Run();
    ASSERT_TRUE(outcome.scan) << outcome.error;
    EXPECT_GT(reports, 0);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(session.Running());
    const TMFT_RECORD* root = outcome.scan->FFileList[0];
    ASSERT_NE(root, nullptr);
    // Totalled: the root holds the 1 GiB sparse file among others.
    EXPECT_GT(outcome.scan->Totals(root).SubFoldersTotSize, uint64_t{1} << 30);
}

// A cancel from the progress callback keeps what was read and says so; a source that gives no
// root is an error, and so is one that cannot be opened.
TEST(ScanSession, CancelAndFailures) {
    TempDir dir;
    for (int i = 0; i < 300; ++i)
        WriteFile(dir / ("f" + std::to_string(i)), "x");
    TScanSession session({TScanSource::Folder, dir.str(), {}});
    session.OnProgress = [&session](int32_t, int64_t, int64_t) { session.Cancel(); };
    const TScanSession::TOutcome cancelled = session.Run();
    ASSERT_TRUE(cancelled.scan) << cancelled.error;
    EXPECT_TRUE(cancelled.cancelled);

    // A folder whose name ends in ".csv" is a folder.
    std::filesystem::create_directory(dir / "photos.csv");
    WriteFile(dir / "photos.csv" / "a.jpg", "jpeg");
    const TScanSession::TOutcome folder =
        TScanSession(*PlanScanSource((dir / "photos.csv").string(), {}).source).Run();
    ASSERT_TRUE(folder.scan) << folder.error;
    EXPECT_EQ(folder.scan->Totals(folder.scan->Root()).SubFoldersNumFiles, 1);

    WriteFile(dir / "header.csv", "\"Name\",\"Size\"\n");
    const TScanSession::TOutcome noRoot =
        TScanSession({TScanSource::Csv, (dir / "header.csv").string(), {}}).Run();
    EXPECT_FALSE(noRoot.scan);
    EXPECT_FALSE(noRoot.openFailed);
    EXPECT_NE(noRoot.error.find("is not a file-data CSV written by Duskmap (it has no data rows)"),
              std::string::npos)
        << noRoot.error;

    WriteFile(dir / "random.mft", std::string(4096, '\x5a'));
    const TScanSession::TOutcome bad =
        TScanSession({TScanSource::Dump, (dir / "random.mft").string(), {}}).Run();
    EXPECT_FALSE(bad.scan);
    EXPECT_FALSE(bad.error.empty());
}

} // namespace
} // namespace duskmap
