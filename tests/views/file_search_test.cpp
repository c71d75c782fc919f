// SPDX-License-Identifier: MIT
#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/tree_order.h"
#include "scan_helpers.h"
#include "views/file_search.h"

namespace duskmap {
namespace {

// Over 3,000 records in 30 folders: names in several scripts and cases, one name that is not
// UTF-8, names that differ only in case, many equal sizes.
class FileSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each pattern takes the running number n, so every generated name is unique, and the
        // twelve patterns share 3,000 files at 250 each.
        static const char* const kNames[] = {
            "\xC3\x84rger_%d.txt", // Ärger
            "\xC3\xA4rger_%d.TXT", // ärger
            "stra\xC3\x9F"
            "e_%d.doc",                 // straße
            "\xC3\xA9t\xC3\xA9_%d",     // été, no extension
            "\xC3\x89T\xC3\x89_%d.log", // ÉTÉ
            "\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82_%d.pdf", // Σίσυφος
            "\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82_%d.PDF", // σίσυφος
            "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90_%d",             // МОСКВА
            "\xE6\x97\xA5\xE6\x9C\xAC_%d.iso",                                 // 日本
            "emoji_\xF0\x9F\x98\x80_%d.vhdx",                                  // 😀
            "bad\xFF\xFE_%d.bin",                                              // not UTF-8
            "plain_%d.dat",
        };
        PMFT_RECORD root = test::AddNode(*scan, nullptr, "/r", true);
        char name[96];
        int n = 0;
        for (int d = 0; d < 30; ++d) {
            // Folders whose number divides by three (0, 3, ..., 27, ten in all) get the non-ASCII
            // name; the other twenty are plain ASCII.
            std::snprintf(name, sizeof name, d % 3 ? "dir_%d" : "Ordner_\xC3\x84_%d", d);
            PMFT_RECORD folder = test::AddNode(*scan, root, name, true);
            // Three names equal but for case in every folder, all of 42 bytes, so 90 records tie
            // on size and on case-blind name.
            for (const char* same : {"readme", "README", "Readme"})
                test::AddNode(*scan, folder, same, false, 42);
            for (int f = 0; f < 100; ++f, ++n) {
                // n is not reset per folder, and 100 is not a multiple of twelve, so each folder
                // starts at a different pattern; every formatted name fits the 96-byte buffer.
                std::snprintf(name, sizeof name, kNames[n % std::size(kNames)], n);
                // Sizes n * 7919 % 500 lie in 0..499, so 3,000 files share 500 sizes and n = 0
                // gives an empty file; the size sort must break many ties.
                test::AddNode(*scan, folder, name, false, static_cast<uint64_t>(n * 7919 % 500));
            }
        }
        scan->CalculateDirSizes(true, false);
    }
    // Compares as names so that a failed expectation prints readable lists.
    std::vector<std::string> names(const std::vector<const TMFT_RECORD*>& rows) {
        std::vector<std::string> list;
        for (const TMFT_RECORD* r : rows)
            list.emplace_back(r->Name());
        return list;
    }
    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
};

TEST_F(FileSearch, ThreadedAndSingleThreadedGiveTheSameRows) {
    TFileSearch search(*scan);
    search.SortFileListBySize();
    // At least a thousand entries, so a block of 37 entries splits the list into dozens of pieces.
    ASSERT_GT(search.Count(), 999u);
    const char* const texts[] = {
        "\xC3\xA4rger",                                     // ärger: Ärger and ärger alike
        "\xC3\x84RGER",                                     // ÄRGER
        "\xC3\xA9t\xC3\xA9",                                // été
        "\xCF\x83\xCE\xAF\xCF\x83",                         // σίσ
        "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", // москва
        "\xF0\x9F\x98\x80",                                 // 😀
        "\xFF",                                             // a byte that is not UTF-8
        "*.txt|*.pdf",
        "*.",
        "readme",
        "ordner_\xC3\xA4_*/*.iso",
        "r/dir_1",
        "|", // only empty alternatives
        "*?*",
    };
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    // Any match needs over 3,000 characters and every path here is far shorter, so each thread
    // count must give no rows and still finish.
    all.push_back(std::string(3000, '*') + "x?" + std::string(3000, 'a')); // hostile length
    for (const std::string& text : all) {
        for (const size_t limit : {size_t{0}, size_t{1}, size_t{7}, size_t{100}, size_t{1000}}) {
            for (const bool folders : {false, true}) {
                const TFileSearchQuery query{text, true, folders, limit};
                // Every text, limit and folder setting must take the threaded path, or the
                // comparison below would test one path against itself.
                ASSERT_TRUE(search.Threaded(query));
                const auto single = SearchFiles(search, query, 1);
                for (const unsigned threads : {2u, 3u, 8u}) {
                    // Blocks of 37 put many small pieces on each thread; the default block size
                    // checks the usual split.
                    for (const size_t block : {size_t{37}, TThreadedSearch::kBlockEntries}) {
                        EXPECT_EQ(names(SearchFiles(search, query, threads, block)), names(single))
                            << text << " limit " << limit << " folders " << folders << " threads "
                            << threads << " block " << block;
                    }
                }
            }
        }
    }
    // The rule is the same on both paths: a lower-case pattern beyond ASCII finds both cases.
    const auto both = names(SearchFiles(search, {"\xC3\xA4rger", true, false, 0}, 8));
    // The first two patterns hold 250 files each, so without a limit some found names start with
    // the upper-case letter and some do not.
    const auto upper = std::count_if(
        both.begin(), both.end(), [](const std::string& s) { return s.starts_with("\xC3\x84"); });
    EXPECT_GT(upper, 0);
    EXPECT_GT(static_cast<long>(both.size()), upper);
    EXPECT_FALSE(SearchFiles(search, {"\xCF\x83\xCE\xAF\xCF\x83", true, false, 0}, 8).empty());
}

TEST_F(FileSearch, SizeOrderIsStrictEvenForNamesEqualButForCase) {
    TFileSearch search(*scan);
    search.SortFileListBySize();
    EXPECT_NE(search.LastSortMethod(), nullptr);
    // Each neighbour compares strictly less, so no two records tie even with equal sizes and names
    // equal but for case.
    for (size_t i = 1; i < search.Count(); ++i)
        ASSERT_LT(CompareSizeOrder(*scan, search.At(i - 1), search.At(i)), 0) << i;
    // Searching names only, 30 folders times three case variants gives 90.
    const auto readmes = SearchFiles(search, {"readme", false, false, 0}, 1);
    ASSERT_EQ(readmes.size(), 90u);
    for (const TMFT_RECORD* a : readmes) {
        for (const TMFT_RECORD* b : readmes) {
            // For these 90 records a zero comes only from a record with itself, and swapping the
            // arguments flips the sign.
            const int ab = CompareFilePaths(a, b, false), ba = CompareFilePaths(b, a, false);
            EXPECT_EQ(ab == 0, a == b);
            EXPECT_EQ(ab, -ba);
        }
    }
}

TEST_F(FileSearch, ACancelledJobEndsWithoutRowsAndReportsOnce) {
    TFileSearch search(*scan);
    search.SortFileListBySize();
    // Run once to the end and once cancelled at once; both must finish, call the callback exactly
    // once and report no failure.
    for (const bool cancel : {false, true}) {
        std::atomic<int> calls{0};
        TThreadedSearch job(
            search, {"*.iso", true, false, 0}, 4, [&] { ++calls; }, 100);
        // Cancelling right after construction still leaves the job marked cancelled.
        if (cancel) job.Cancel();
        job.Wait();
        EXPECT_TRUE(job.Finished());
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(job.Cancelled(), cancel);
        EXPECT_FALSE(job.Failed());
        if (!cancel) {
            EXPECT_EQ(job.Rows().size(), 250u); // every twelfth of 3,000 names
        }
    }
    // The shared search thread count stays between one and eight.
    EXPECT_GE(SearchThreadCount(), 1u);
    EXPECT_LE(SearchThreadCount(), 8u);
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// "*.so" finds the versioned shared libraries too, by name and by path; other patterns still
// see the whole name.
TEST(FileSearchExtensions, SoFindsVersionedLibraries) {
    auto scan = TNTFS_FILES::CreateSlow("/usr");
    PMFT_RECORD root = test::AddNode(*scan, nullptr, "/usr", true);
    PMFT_RECORD lib = test::AddNode(*scan, root, "lib", true);
    // Versioned names, a bare so.1, a trailing dot, a letter or word after the number, and names
    // with no .so at all.
    for (const char* name :
         {"libfoo.so.13", "libc.so.6", "libstdc++.so.6.0.30", "foo.so", "LIBX.SO.2", "so.1",
          "libfoo.so.13.", "libfoo.so.1a", "libfoo.so.1.bak", "ls.6", "notes"})
        test::AddNode(*scan, lib, name, false, 10);
    scan->CalculateDirSizes(true, false);
    TFileSearch search(*scan);
    const auto found = [&](const char* text, bool path) {
        std::set<std::string> names;
        for (const TMFT_RECORD* r : SearchFiles(search, {text, path, false, 0}, 1))
            names.emplace(r->Name());
        return names;
    };
    const std::set<std::string> libraries = {"libfoo.so.13", "libc.so.6", "libstdc++.so.6.0.30",
                                             "foo.so", "LIBX.SO.2"};
    // Only dot-separated numbers may follow .so, in any case; so.1, libfoo.so.13., libfoo.so.1a
    // and libfoo.so.1.bak stay out.
    EXPECT_EQ(found("*.so", false), libraries);
    // The same rule holds when the pattern is matched against the full path.
    EXPECT_EQ(found("*/lib/*.so", true), libraries);
    // libstdc++.so.6.0.30 stays out, so for other patterns the extension is what follows the last
    // dot.
    EXPECT_EQ(found("*.6", false), std::set<std::string>({"libc.so.6", "ls.6"}));
    EXPECT_EQ(found("libc.so.6", false), std::set<std::string>({"libc.so.6"}));
    // A pattern ending in a dot finds names with no extension and the name that ends with a dot.
    EXPECT_EQ(found("*.", false), std::set<std::string>({"notes", "libfoo.so.13."}));
}

} // namespace
} // namespace duskmap
