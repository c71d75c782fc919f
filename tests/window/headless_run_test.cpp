// The headless run end to end, through the real program.
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// The three files total 100 + 5000 + 7 = 5107 bytes, the size the export must give the data
// folder.
class HeadlessRun : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir / "data" / "a.txt", std::string(100, 'a'));
        test::WriteFile(dir / "data" / "sub" / "b.bin", std::string(5000, 'b'));
        test::WriteFile(dir / "data" / "sub" / "c.tmp", std::string(7, 'c'));
    }
    test::ProcessResult run(std::vector<std::string> args) {
        // Runs the built program with its config directory in the temp folder, so the user's
        // settings stay out, and with DISPLAY empty, so no X display can be reached.
        return test::RunProcess(DUSKMAP_BINARY, args, {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    }
    std::string data() const { return (dir / "data").string(); }
    test::TempDir dir;
};

TEST_F(HeadlessRun, ExportsBothFilesAndReadsItsOwnCsvBack) {
    const auto out = dir / "out";
    auto result =
        run({"--export=" + (out / "files.csv").string(),
             "--exportfiletypes=" + (out / "types.csv").string(), "--sortbyfiletypes=0", data()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, ""); // no progress when stderr is not a terminal
    const std::string files = test::ReadFile(out / "files.csv");
    // The file must start with the fixed prefix bytes, then the first column name of the header.
    EXPECT_TRUE(files.starts_with("\xEF\xBB\xBF"
                                  "File Name,"));
    // The scanned folder's row: its quoted path with a trailing slash, then its total of 5107
    // bytes.
    EXPECT_NE(files.find("\"" + data() + "/\",5107,"), std::string::npos) << files;
    const std::string types = test::ReadFile(out / "types.csv");
    // With --sortbyfiletypes=0 the types file is ordered by extension: .bin before .tmp before
    // .txt.
    EXPECT_LT(types.find("\".bin\""), types.find("\".tmp\"")); // extension order
    EXPECT_LT(types.find("\".tmp\""), types.find("\".txt\""));

    // The CSV as the source gives the same file again.
    result = run({"--export=" + (out / "again.csv").string(), (out / "files.csv").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string again = test::ReadFile(out / "again.csv");
    // The reread tree starts at "/", so the scanned folder's rows follow its parents' rows.
    const std::string rows = files.substr(files.find("\r\n") + 2);
    EXPECT_NE(again.find(rows), std::string::npos);
}

TEST_F(HeadlessRun, FailuresGiveAMessageAndExitCode) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    test::WriteFile(dir / "blocker", "a file where a folder should be");
    test::WriteFile(dir / "bad.csv", "header only\r\n");
    // Each case must exit with 1 and name its failure on stderr. "blocker" is a plain file, so an
    // export path under it cannot be created and as a source it is rejected. bad.csv holds only a
    // header line.
    const Case cases[] = {
        {{"--export=" + (dir / "x.csv").string(), (dir / "missing").string()}, "Source not found"},
        {{"--export=" + (dir / "x.csv").string()}, "No source given"},
        {{"--export=" + (dir / "blocker" / "x.csv").string(), data()}, "Cannot create"},
        {{"--export=" + (dir / "x.csv").string(), (dir / "bad.csv").string()},
         "Failed to import CSV file"},
        {{"--export=" + (dir / "x.csv").string(), (dir / "blocker").string()},
         "Not a folder, an NTFS volume, an MFT dump or a CSV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// Under uid 65534 the run has to succeed even though sub is owner-only. The folder and its parent
// are opened to everyone so that user can reach data but not list sub.
TEST_F(HeadlessRun, UnreadableFolderStaysEmptyForAnUnprivilegedUser) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "data", std::filesystem::perms::all);
    std::filesystem::permissions(dir / "data" / "sub", std::filesystem::perms::owner_all);
    const auto result =
        test::RunProcess("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                          "--export=" + (dir / "out.csv").string(), data()},
                         {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string csv = test::ReadFile(dir / "out.csv");
    // sub still gets a row, with zeros, and none of its files appear.
    EXPECT_NE(csv.find("\"" + data() + "/sub/\",0,0,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("b.bin"), std::string::npos);
}

TEST_F(HeadlessRun, NtfsImagesDumpsAndMountedVolumes) {
    const std::string image = (dir / "features.img").string();
    // The fixture image is decompressed by the shell, where $0 and $1 are the two arguments after
    // the script.
    ASSERT_EQ(test::RunProcess(
                  "/bin/sh",
                  {"-c", "gzip -dc \"$0\" > \"$1\"",
                   std::string(DUSKMAP_SOURCE_DIR) + "/tests/fixtures/ntfs/features.img.gz", image})
                  .exitCode,
              0);
    auto result = run({"--export=" + (dir / "image.csv").string(), image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string fromImage = test::ReadFile(dir / "image.csv");
    // An image read directly gives backslash paths under "C:".
    EXPECT_NE(fromImage.find("\"C:\\nested\\level1\\level2\\level3\\leaf.txt\",10,0,"),
              std::string::npos);

    // A dump named by a template gets ".mft" and its folder; read back it gives the same rows.
    result = run({"--dumpmftfile=" + (dir / "dumps" / "vol_%d").string(),
                  "--export=" + (dir / "ignored.csv").string(), image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "ignored.csv")); // a dump run writes no CSV
    std::vector<std::filesystem::path> dumps;
    for (const auto& e : std::filesystem::directory_iterator(dir / "dumps"))
        dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(dumps[0].filename().string().starts_with("vol_2"));
    EXPECT_EQ(dumps[0].extension(), ".mft");
    result = run({"--export=" + (dir / "dump.csv").string(), dumps[0].string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A dump does not carry the volume's upcase table, so names that only it makes equal (é and
    // É in case/) may come in another order; every other row is the same.
    const auto withoutCaseRows = [](const std::string& csv) {
        std::string kept;
        std::istringstream in(csv);
        for (std::string line; std::getline(in, line);) {
            if (line.find("\\case\\") == std::string::npos) kept += line + "\n";
        }
        return kept;
    };
    // With the case/ rows removed everything matches, and the total size matches too, so those
    // rows can differ only in order.
    EXPECT_EQ(withoutCaseRows(test::ReadFile(dir / "dump.csv")), withoutCaseRows(fromImage));
    EXPECT_EQ(test::ReadFile(dir / "dump.csv").size(), fromImage.size());

    // Mounted, the volume is read through its MFT and named by its mount point.
    const auto mount = dir / "mnt";
    std::filesystem::create_directory(mount);
    // This part runs only as root, and only when ntfs-3g mounts the image read-only; otherwise it
    // is skipped without failing.
    if (::geteuid() == 0 &&
        test::RunProcess("/usr/bin/ntfs-3g", {"-o", "ro", image, mount.string()}).exitCode == 0) {
        result = run(
            {"--export=" + (dir / "mounted.csv").string(), "--exportmftrecno=1", mount.string()});
        // Unmounts before any assertion, so a failing check cannot leave the image mounted.
        test::RunProcess("/bin/umount", {mount.string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string mounted = test::ReadFile(dir / "mounted.csv");
        EXPECT_NE(
            mounted.find("\"" + mount.string() + "/nested/level1/level2/level3/leaf.txt\",10,0,"),
            std::string::npos);
        // The mounted run must list this entry, which comes only from the MFT, under the mount
        // point.
        EXPECT_NE(mounted.find("\"" + mount.string() + "/$MFT.\""),
                  std::string::npos); // only the MFT lists it
    }
}

TEST_F(HeadlessRun, UnreadableVolumesAreReported) {
    // 5000 bytes of 'x' are taken as a dump with no records, which gives an empty tree and exit
    // code 0.
    test::WriteFile(dir / "not-ntfs.mft", std::string(5000, 'x')); // no records, no trailer
    auto result = run({"--export=" + (dir / "x.csv").string(), (dir / "not-ntfs.mft").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err; // an empty dump is an empty tree

    // Asking to dump a plain folder fails with exit code 1.
    result = run({"--dumpmftfile=" + (dir / "d").string(), data()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Only an NTFS volume can be dumped"), std::string::npos)
        << result.err;

    // As root and with setpriv, a root-owned image with mode 0600 is passed to uid 65534. That
    // user cannot open it, so the run must fail with "Permission denied" and exit code 1.
    if (::access("/usr/bin/setpriv", X_OK) == 0 && ::geteuid() == 0) {
        test::WriteFile(dir / "secret.img", "x");
        ::chmod((dir / "secret.img").c_str(), 0600);
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        result =
            test::RunProcess("/usr/bin/setpriv",
                             {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                              "--export=/dev/null", (dir / "secret.img").string()},
                             {"HOME=" + dir.str()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace duskmap
