// SPDX-License-Identifier: MIT
// The ncdu export format both ways, with the real ncdu and gdu: ncdu's export of a tree reads as
// a folder scan of it, and Duskmap's export opens in ncdu and gdu with the same sizes.
#include <cmath>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/ncdu_source.h"
#include "engine/ntfs_files.h"
#include "engine/scan_session.h"
#include "export/export_ncdu.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// A tree with what the format has to carry: nested and empty folders, hard links in one folder
// and across folders, a symbolic link to a file, a FIFO, hidden and read-only files, a name that
// is not UTF-8 and one with control characters and quotes.
void makeTree(const fs::path& root) {
    test::WriteFile(root / "top.txt", std::string(5000, 't'));
    test::WriteFile(root / "a" / "one.bin", std::string(70000, '1'));
    test::WriteFile(root / "a" / "b" / "c" / "deep.txt", "deep");
    test::WriteFile(root / "a" / ".hidden", std::string(300, 'h'));
    test::WriteFile(root / "linked" / "orig.dat", std::string(9000, 'o'));
    fs::create_hard_link(root / "linked" / "orig.dat", root / "linked" / "same-folder.dat");
    fs::create_hard_link(root / "linked" / "orig.dat", root / "a" / "b" / "other-folder.dat");
    fs::create_hard_link(root / "top.txt", root / "a" / "top-again.txt");
    fs::create_directories(root / "empty");
    fs::create_symlink("top.txt", root / "link-to-file");
    ::mkfifo((root / "fifo").c_str(), 0644);
    test::WriteFile(root / "ro.txt", "read only");
    ::chmod((root / "ro.txt").c_str(), 0444);
    test::WriteFile(root / "odd" / "bad\xFF\xFEname", "x");
    test::WriteFile(root / "odd" / "ctl\x01\ttab\"quote\\", "yz");
}

// What a node is, as both sides must agree on it.
std::string describe(const TNTFS_FILES& scan, const TMFT_RECORD* node, bool root) {
    std::ostringstream s;
    s << (node->IsFolder() ? "folder" : "file") << " size=" << node->FileSize
      << " alloc=" << node->AllocSize << " uncounted=" << node->DoNotCountFlag();
    if (!root) s << " attributes=" << node->DOSAttrib;
    // ncdu keeps whole seconds.
    if (node->ModifiedDate != 0)
        s << " mtime=" << std::llround(std::floor((node->ModifiedDate - 25569.0) * 86400 + 1e-3));
    if (const TFolderTotals* t = scan.FolderTotals(node))
        s << " files=" << t->SubFoldersNumFiles << " dirs=" << t->SubFoldersNumDirs
          << " total=" << t->SubFoldersTotSize << " totalAlloc=" << t->SubFoldersTotSizeAlloc;
    return s.str();
}

std::map<std::string, std::string> described(const TNTFS_FILES& scan, bool withDates = true) {
    std::map<std::string, std::string> out;
    for (const auto& [path, node] : test::NodesByPath(scan)) {
        std::string text = describe(scan, node, node == scan.Root());
        if (!withDates) text = text.substr(0, text.find(" mtime="));
        out[path] = text;
    }
    return out;
}

std::unique_ptr<TNTFS_FILES> importExport(const std::string& file) {
    TScanSession session(TScanSource{TScanSource::NcduExport, file, {}});
    TScanSession::TOutcome outcome = session.Run();
    EXPECT_TRUE(outcome.scan) << outcome.error;
    return std::unique_ptr<TNTFS_FILES>(static_cast<TNTFS_FILES*>(outcome.scan.release()));
}

class NcduExport : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "tree";
        makeTree(root);
    }
    test::TempDir dir;
    fs::path root;
};

TEST_F(NcduExport, NcdusOwnExportReadsAsTheFolderScanOfTheTree) {
    const std::string file = (dir / "ncdu.json").string();
    const auto ncdu = test::RunProcess("/usr/bin/ncdu", {"-0", "-e", "-o", file, root.string()});
    ASSERT_EQ(ncdu.exitCode, 0) << ncdu.err;
    auto walked = test::ScanAndTotal(root.string());
    auto imported = importExport(file);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->Root()->Name(), root.string());
    EXPECT_EQ(described(*imported), described(*walked));
    // The same, compressed and from standard input.
    const auto gz =
        test::RunProcess("/bin/sh", {"-c", "gzip -c '" + file + "' > '" + file + ".gz'"});
    ASSERT_EQ(gz.exitCode, 0);
    EXPECT_EQ(described(*importExport(file + ".gz")), described(*walked));
}

TEST_F(NcduExport, DuskmapsExportOpensInNcduWithTheSameTree) {
    auto walked = test::ScanAndTotal(root.string());
    const std::string file = (dir / "duskmap.json").string();
    ExportNcdu(*walked, file);
    // ncdu reads it and writes it again; that reads as the scan itself.
    const std::string again = (dir / "again.json").string();
    const auto ncdu = test::RunProcess("/usr/bin/ncdu", {"-0", "-e", "-f", file, "-o", again});
    ASSERT_EQ(ncdu.exitCode, 0) << ncdu.err;
    auto reread = importExport(again);
    ASSERT_TRUE(reread);
    EXPECT_EQ(described(*reread), described(*walked));
    EXPECT_EQ(described(*importExport(file)), described(*walked));
}

TEST_F(NcduExport, DuskmapsExportOpensInGduWithTheSameSizes) {
    auto walked = test::ScanAndTotal(root.string());
    const std::string file = (dir / "duskmap.json").string();
    ExportNcdu(*walked, file);
    const auto total = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-f", file, "-n", "-p", "--no-prefix"});
        const auto gdu = test::RunProcess("/usr/bin/gdu", args);
        EXPECT_EQ(gdu.exitCode, 0) << gdu.err;
        return std::stoull(gdu.out);
    };
    // gdu gives every folder 4096 bytes of its own, on disk and apparent.
    const TFolderTotals t = walked->Totals(walked->Root());
    const uint64_t folders = 1 + static_cast<uint64_t>(t.SubFoldersNumDirs);
    EXPECT_EQ(total({"-s"}), t.SubFoldersTotSizeAlloc + 4096 * folders);
    // Apparent: gdu counts a hard-linked file's size once, where every name counts here.
    uint64_t repeatedNames = 0;
    for (const auto& [path, node] : test::NodesByPath(*walked))
        if (node->DoNotCountFlag()) repeatedNames += node->FileSize;
    EXPECT_EQ(total({"-s", "-a"}), t.SubFoldersTotSize - repeatedNames + 4096 * folders);
}

TEST_F(NcduExport, StandardInputAndOutputCarryTheExportBetweenRuns) {
    const std::string csvDirect = (dir / "direct.csv").string();
    ASSERT_EQ(test::RunProcess(DUSKMAP_BINARY, {"--export=" + csvDirect, root.string()}).exitCode,
              0);
    const std::string command = std::string("'") + DUSKMAP_BINARY + "' --exportncdu=- '" +
                                root.string() + "' | '" + DUSKMAP_BINARY + "' --export=- -";
    const auto piped = test::RunProcess("/bin/sh", {"-c", command});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The same rows but for the dates' fractions of a second, which the format does not keep:
    // compare without the date column.
    const auto withoutDates = [](const std::string& csv) {
        std::string out;
        std::istringstream in(csv);
        for (std::string line; std::getline(in, line);) {
            const size_t quote = line.rfind('"');
            std::vector<std::string> fields;
            std::string rest = quote == std::string::npos ? line : line.substr(quote + 1);
            out += line.substr(0, quote + 1);
            std::istringstream f(rest);
            int i = 0;
            for (std::string field; std::getline(f, field, ',');)
                if (i++ != 3) out += field + ",";
            out += "\n";
        }
        return out;
    };
    EXPECT_EQ(withoutDates(piped.out), withoutDates(test::ReadFile(csvDirect)));
}

TEST_F(NcduExport, AnExportCutShortIsWrittenAsFarAsReadAndTheRunFails) {
    const std::string file = (dir / "ncdu.json").string();
    ASSERT_EQ(test::RunProcess("/usr/bin/ncdu", {"-0", "-o", file, root.string()}).exitCode, 0);
    const std::string text = test::ReadFile(file);
    test::WriteFile(dir / "cut.json", text.substr(0, text.size() / 2));
    const std::string csv = (dir / "cut.csv").string();
    const auto run =
        test::RunProcess(DUSKMAP_BINARY, {"--export=" + csv, (dir / "cut.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cut short at byte"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("could not be read completely"), std::string::npos) << run.err;
    EXPECT_NE(test::ReadFile(csv).find(root.string() + "/"), std::string::npos);
    // A wrong version is refused before anything is written.
    test::WriteFile(dir / "v2.json", "[2,0,{},[{\"name\":\"/x\"}]]");
    const auto refused =
        test::RunProcess(DUSKMAP_BINARY, {"--export=" + csv + "2", (dir / "v2.json").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("only version 1 is read"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(csv + "2"));
}

} // namespace
} // namespace duskmap
