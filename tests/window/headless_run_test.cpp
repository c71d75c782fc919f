// The headless run end to end, through the real program.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

class HeadlessRun : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir / "data" / "a.txt", std::string(100, 'a'));
        test::WriteFile(dir / "data" / "sub" / "b.bin", std::string(5000, 'b'));
        test::WriteFile(dir / "data" / "sub" / "c.tmp", std::string(7, 'c'));
    }
    test::ProcessResult run(std::vector<std::string> args) {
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
    EXPECT_TRUE(files.starts_with("\xEF\xBB\xBF"
                                  "File Name,"));
    EXPECT_NE(files.find("\"" + data() + "/\",5107,"), std::string::npos) << files;
    const std::string types = test::ReadFile(out / "types.csv");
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
    EXPECT_NE(csv.find("\"" + data() + "/sub/\",0,0,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("b.bin"), std::string::npos);
}

} // namespace
} // namespace duskmap
