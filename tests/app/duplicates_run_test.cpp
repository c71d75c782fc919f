// SPDX-License-Identifier: MIT
// Duplicate files from the command line, through the real program: the CSV, the minimum size,
// and refusals.
#include <filesystem>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "duplicate_tree.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

class DuplicatesRun : public ::testing::Test {
  protected:
    // Every test starts from the duplicate tree under src.
    void SetUp() override { test::MakeDuplicateTree(src); }
    test::ProcessResult run(std::vector<std::string> args) {
        return test::RunProcess(DUSKMAP_BINARY, args, {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    }
    test::TempDir dir;
    const fs::path src = dir / "src";
};

TEST_F(DuplicatesRun, WritesOneRowPerCopyLargestWasteFirst) {
    const fs::path out = dir / "out" / "dups.csv";
    const auto result = run({"--duplicates=" + out.string(), "--duplicatesmin=1", src.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string text = test::ReadFile(out);
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBFGroup,Size,Hash,Path\r\n")) << text;
    // Rows without the hash (checked for its form), with the path relative to src.
    std::vector<std::string> rows;
    std::vector<std::string> hashes;
    size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        // c1, c2 and c3 are the first three commas, which end the group, size and hash fields; the
        // path is the rest of the line, so a comma inside it does not split it.
        const size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
        hashes.push_back(line.substr(c2 + 1, c3 - c2 - 1));
        const std::string path = line.substr(c3 + 1);
        ASSERT_TRUE(path.starts_with("\"" + src.string() + "/") && path.ends_with("\"")) << line;
        // The kept row is group,size plus the path without its quotes and src prefix: the offset
        // src.size() + 2 skips the opening quote and the slash, and the length src.size() + 3
        // shorter also drops the closing quote, so "\"<src>/a/big.bin\"" gives a/big.bin.
        rows.push_back(line.substr(0, c2) + "," +
                       path.substr(src.string().size() + 2, path.size() - src.string().size() - 3));
    }
    // Groups are numbered by wasted space: group 1 has three copies of 204800 bytes, and the
    // others two copies each of 153600, 81920, 10240 and then 5000 bytes.
    const std::vector<std::string> expected = {
        "1,204800,a/big.bin",
        "1,204800,b/big_copy.bin",
        "1,204800,c/x.bin",
        "2,153600,photos/p1.jpg",
        "2,153600,photos_copy/p1.jpg",
        "3,81920,photos/p2.jpg",
        "3,81920,photos_copy/p2.jpg",
        "4,10240,photos/sub/p3.jpg",
        "4,10240,photos_copy/sub/p3.jpg",
    };
    // Group 5 (5000 bytes) names the hard-linked copy by whichever name the scan met first.
    ASSERT_EQ(rows.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 9), expected);
    const std::vector<std::string> last(rows.begin() + 9, rows.end());
    EXPECT_TRUE(
        last == std::vector<std::string>({"5,5000,a/small.txt", "5,5000,b/small_copy.txt"}) ||
        last == std::vector<std::string>({"5,5000,b/small_copy.txt", "5,5000,links/hard.txt"}))
        << last[0] << " " << last[1];
    // Every hash must be 32 lowercase hexadecimal characters; rows of one group share theirs (rows
    // 0 and 2 are both in group 1), and rows 0 and 3 are in different groups.
    for (const std::string& hash : hashes) {
        EXPECT_EQ(hash.size(), 32u);
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    }
    EXPECT_EQ(hashes[0], hashes[2]);
    EXPECT_NE(hashes[0], hashes[3]);
}

TEST_F(DuplicatesRun, DefaultMinimumIsOneMebibyte) {
    test::WriteFile(src / "huge" / "one.bin", test::RandomBytes(1 << 20, 11));
    // Both files are made with the same arguments, so they are equal; at 1048576 bytes each they
    // reach the default minimum, and the output must hold these two rows and nothing else.
    test::WriteFile(src / "huge" / "two.bin", test::RandomBytes(1 << 20, 11));
    const fs::path out = dir / "dups.csv";
    // The option's value may also come as the next argument.
    const auto result = run({"--duplicates", out.string(), src.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = test::ReadFile(out);
    // After the CRLF ending the header, "1,1048576," takes 10 characters, so the hash starts 12
    // characters past the CRLF's position; it is read from the output itself, 32 characters long.
    EXPECT_EQ(text.substr(text.find("\r\n") + 2),
              "1,1048576," + text.substr(text.find("\r\n") + 12, 32) + ",\"" +
                  (src / "huge" / "one.bin").string() + "\"\r\n1,1048576," +
                  text.substr(text.find("\r\n") + 12, 32) + ",\"" +
                  (src / "huge" / "two.bin").string() + "\"\r\n");
}

TEST_F(DuplicatesRun, RefusesWhatItCannotDo) {
    const std::string out = (dir / "x.csv").string();
    const std::string csv = (dir / "scan.csv").string();
    ASSERT_EQ(run({"--export=" + csv, src.string()}).exitCode, 0);
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    // Bad sizes and a size option without --duplicates are usage errors with exit code 2; a CSV
    // source, an unmounted image, a missing source and an output path below a file are refused
    // with exit code 1. The output file must never appear.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } kCases[] = {
        {{"--duplicates=" + out, "--duplicatesmin=0", src.string()}, 2, "is not a size"},
        {{"--duplicates=" + out, "--duplicatesmin=12Q", src.string()}, 2, "is not a size"},
        {{"--duplicates=" + out, "--duplicatesmin=99999999999999999999", src.string()},
         2,
         "is not a size"},
        {{"--duplicatesmin=4K", "--export=" + out, src.string()}, 2, "needs --duplicates"},
        {{"--duplicates=" + out, csv}, 1, "needs the files themselves"},
        {{"--duplicates=" + out, image}, 1, "is not mounted"},
        {{"--duplicates=" + out, (dir / "missing").string()}, 1, "Source not found"},
        {{"--duplicates=" + (dir / "scan.csv" / "x.csv").string(), src.string()}, 1, "x.csv"},
    };
    for (const auto& c : kCases) {
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args.front() << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out)) << c.args.front();
    }
}

TEST_F(DuplicatesRun, FilesAnUnprivilegedUserCannotReadAreCountedAndLeftOut) {
    // The test needs setpriv to run the program as an unprivileged user and is skipped without it.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    // Everything readable by anyone but one copy of the three-times file.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), entry.is_directory()
                                              ? fs::perms::all
                                              : fs::perms::owner_read | fs::perms::group_read |
                                                    fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::all);
    // x.bin keeps no permissions, so user 65534 cannot read it while the two other copies stay
    // readable.
    fs::permissions(src / "c" / "x.bin", fs::perms::none);
    const fs::path out = dir / "dups.csv";
    const auto result =
        test::RunProcess("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                          "--duplicates=" + out.string(), "--duplicatesmin=100K", src.string()},
                         {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str(), "DISPLAY="});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The unreadable file is reported once on stderr, yet the run still exits 0; x.bin is absent
    // from the output while big_copy.bin is still listed.
    EXPECT_EQ(result.err, "duskmap: 1 file could not be read and was left out\n");
    const std::string text = test::ReadFile(out);
    EXPECT_EQ(text.find("x.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + (src / "b" / "big_copy.bin").string() + "\"\r\n"), std::string::npos)
        << text;
}

} // namespace
} // namespace duskmap
