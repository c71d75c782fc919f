// SPDX-License-Identifier: MIT
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/debug_log.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Builds a time point from local calendar fields. tm_isdst = -1 lets mktime decide about daylight
// saving, so the fields come back unchanged when the log formats them.
TDebugLog::Clock::time_point localTime(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return TDebugLog::Clock::from_time_t(std::mktime(&t));
}

TEST(DebugLog, FileNameAndLineFormat) {
    test::TempDir dir;
    // The file name is "duskmaplog" plus the start time as YYYYMMDDhhmmss; for 2024-01-31 17:45:02
    // that gives 20240131174502.
    TDebugLog log((dir / "DebugLogs").string(), localTime(2024, 1, 31, 17, 45, 2));
    EXPECT_EQ(log.FileName(), "duskmaplog20240131174502.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "DebugLogs")); // made by the first line only

    log.Write("ProcessMFTRecords", 0, localTime(2024, 1, 31, 17, 45, 2));
    log.Write("second", 3, localTime(2024, 2, 1, 8, 5, 9));
    // Each line carries the time passed to its own Write, not the start time, as "YYYYMMDD hhmmss
    // L<level> text" followed by CRLF.
    EXPECT_EQ(test::ReadFile(log.FilePath()),
              "20240131 174502 L0 ProcessMFTRecords\r\n20240201 080509 L3 second\r\n");
}

// Two logs started in the same second get the same file name, and the second one appends after the
// first one's line instead of replacing it.
TEST(DebugLog, ProcessesStartedInTheSameSecondShareTheFile) {
    test::TempDir dir;
    const auto start = localTime(2025, 6, 1, 12, 0, 0);
    TDebugLog first(dir.str(), start);
    TDebugLog second(dir.str(), start);
    first.Write("a", 0, start);
    second.Write("b", 0, start);
    EXPECT_EQ(test::ReadFile(first.FilePath()), "20250601 120000 L0 a\r\n20250601 120000 L0 b\r\n");
}

// Eight threads each write 200 lines of over 300 bytes. Every line read back must match the whole
// pattern, so no two writes may interleave.
TEST(DebugLog, LinesFromManyThreadsStayWhole) {
    test::TempDir dir;
    TDebugLog log(dir.str(), TDebugLog::Clock::now());
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            const std::string text = "thread " + std::to_string(t) + " " + std::string(300, 'x');
            for (int i = 0; i < kLines; ++i)
                log.Write(text, 0, TDebugLog::Clock::now());
        });
    }
    for (auto& t : threads)
        t.join();

    std::istringstream content(test::ReadFile(log.FilePath()));
    const std::regex line(R"(\d{8} \d{6} L0 thread \d x{300}\r)");
    int count = 0;
    for (std::string l; std::getline(content, l); ++count)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(count, kThreads * kLines);
}

// The log folder would lie under a regular file, so it cannot be created. The constructor does not
// fail, but the first Write throws std::system_error.
TEST(DebugLog, UnwritableFolderRaises) {
    test::TempDir dir;
    test::WriteFile(dir / "file", "x");
    TDebugLog log((dir / "file" / "DebugLogs").string(), TDebugLog::Clock::now());
    EXPECT_THROW(log.Write("x", 0, TDebugLog::Clock::now()), std::system_error);
}

} // namespace
} // namespace duskmap
