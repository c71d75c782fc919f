// SPDX-License-Identifier: MIT
// The program on an NTFS volume image cut short (truncate(1) in the middle of its $MFT) and on
// an MFT dump cut short: a listing keeps what was read and warns how many entries it left out,
// counting every record it did not read; a dump of the image fails and says why.
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ntfs_fixture.h"
#include "ntfs_image_edit.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

class MftCutShort : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::CanBuildNtfsImages()) GTEST_SKIP() << "needs root, mkntfs and ntfs-3g";
        // 4 KiB clusters; folders a, b and c of a thousand files each: some 3000 records.
        ASSERT_TRUE(test::MakeManyFilesImage(full, dir / "mnt", 64 << 20, 4096, 1000));
        test::NtfsImageEditor edit(full);
        R = edit.RecordSize();
        mftStart = edit.MftLcn() * edit.ClusterSize();
        records = edit.MftSize() / R;
        ASSERT_GE(edit.MftFirstRunBytes(), edit.MftSize()); // one run: the cut is plain
        ASSERT_GT(records, 3000u);
    }
    test::ProcessResult run(std::vector<std::string> args) {
        return test::RunProcess(DUSKMAP_BINARY, args, {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    }
    // The paths of a file-data CSV export.
    std::set<std::string> paths(const std::string& csv) {
        std::set<std::string> result;
        std::istringstream lines(test::ReadFile(dir / csv));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line))
            result.insert(line.substr(0, line.find("\",") + 1));
        return result;
    }
    // The count of the warning about entries left out, or -1 when there is none.
    static int64_t leftOut(const std::string& err) {
        const size_t at = err.find("warning: ");
        if (at == std::string::npos || err.find(" entr", at) == std::string::npos) return -1;
        return std::stoll(err.substr(at + 9));
    }
    std::string cutMessage() const {
        return "The MFT is cut short: " + std::to_string(kKept) + " of " + std::to_string(records) +
               " records read";
    }

    static constexpr uint64_t kKept = 1000; // records before the cut, which falls inside the next
    test::TempDir dir;
    const std::string full = (dir / "full.img").string();
    uint64_t R = 0, mftStart = 0, records = 0;
};

TEST_F(MftCutShort, VolumeImage) {
    const std::string cut = (dir / "cut.img").string();
    std::filesystem::copy_file(full, cut);
    ASSERT_EQ(test::RunProcess("/usr/bin/truncate",
                               {"-s", std::to_string(mftStart + kKept * R + R / 2), cut})
                  .exitCode,
              0);

    auto result = run({"--export=" + (dir / "full.csv").string(), full});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(leftOut(result.err), -1) << result.err;
    result = run({"--export=" + (dir / "cut.csv").string(), cut});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto whole = paths("full.csv"), listed = paths("cut.csv");
    EXPECT_GT(listed.size(), 900u);
    for (const std::string& path : listed)
        EXPECT_TRUE(whole.contains(path)) << path;
    // Every record not read is among the entries said to be left out.
    const int64_t count = leftOut(result.err);
    EXPECT_GE(count, static_cast<int64_t>(records - kKept)) << result.err;
    EXPECT_GE(count, static_cast<int64_t>(whole.size() - listed.size())) << result.err;
    EXPECT_NE(result.err.find(cutMessage()), std::string::npos) << result.err;

    const std::string dump = (dir / "cut.mft").string();
    result = run({"--dumpmftfile=" + dump, cut});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(cutMessage()), std::string::npos) << result.err;
}

TEST_F(MftCutShort, DumpFile) {
    const std::string dump = (dir / "full.mft").string();
    auto result = run({"--dumpmftfile=" + dump, full});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string bytes = test::ReadFile(dump);
    ASSERT_EQ(bytes.size(), records * R + 105);
    // The trailer still promises every record; the body holds a thousand and a half.
    test::WriteFile(dir / "short.mft",
                    bytes.substr(0, kKept * R + R / 2) + bytes.substr(bytes.size() - 105));
    result = run({"--export=" + (dir / "full.csv").string(), dump});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = run({"--export=" + (dir / "short.csv").string(), (dir / "short.mft").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto whole = paths("full.csv"), listed = paths("short.csv");
    EXPECT_GT(listed.size(), 900u);
    for (const std::string& path : listed)
        EXPECT_TRUE(whole.contains(path)) << path;
    const int64_t count = leftOut(result.err);
    EXPECT_GE(count, static_cast<int64_t>(records - kKept)) << result.err;
    EXPECT_GE(count, static_cast<int64_t>(whole.size() - listed.size())) << result.err;
    EXPECT_NE(result.err.find(cutMessage()), std::string::npos) << result.err;
}

} // namespace
} // namespace duskmap
