// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/path_filter.h"
#include "export/export_file_types.h"
#include "scan_helpers.h"
#include "scoped_locale.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// FileExtension lower-cases the text from the last dot onward and gives none when that text, dot
// included, is longer than 15 characters. A name that starts with its only dot keeps the whole
// name as its extension. Lower-casing also reaches letters beyond ASCII.
TEST(FileTypes, ExtensionOfAName) {
    EXPECT_EQ(FileExtension("Setup.EXE"), ".exe");
    EXPECT_EQ(FileExtension("archive.tar.gz"), ".gz");
    EXPECT_EQ(FileExtension("README"), "");
    EXPECT_EQ(FileExtension(".gitignore"), ".gitignore");
    EXPECT_EQ(FileExtension("x.abcdefghijklmn"), ".abcdefghijklmn"); // 15 characters, dot included
    EXPECT_EQ(FileExtension("x.abcdefghijklmno"), "");               // 16: none
    EXPECT_EQ(FileExtension("PHOTO.\xc3\x89T\xc3\x89"), ".\xc3\xa9t\xc3\xa9");
}

// Five files of distinct sizes plus a second name for a.jpg make 1000+3000+500+200+100+1000 = 5800
// bytes over six names. The scan is made once per test.
class FileTypesScan : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir / "a.jpg", std::string(1000, 'x'));
        test::WriteFile(dir / "b.JPG", std::string(3000, 'x'));
        test::WriteFile(dir / "sub" / "c.txt", std::string(500, 'x'));
        test::WriteFile(dir / "sub" / "d.tmp", std::string(200, 'x'));
        test::WriteFile(dir / "README", std::string(100, 'x'));
        // The hard link puts a third .jpg name in the sub folder, so the .jpg count reaches 3
        // while only two files hold their own .jpg data.
        std::filesystem::create_hard_link(dir / "a.jpg", dir / "sub" / "a-again.jpg");
        scan = test::ScanAndTotal(dir.str());
    }
    test::TempDir dir;
    std::unique_ptr<TNTFS_FILES> scan;
};

TEST_F(FileTypesScan, TotalsPerExtensionLargestFirst) {
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    const auto& ext = stats.ExtSizes();
    // There are four extensions. .jpg covers a.jpg, b.JPG after lower-casing and a-again.jpg, at
    // 5000 bytes. .txt has 500, .tmp has 200, and README's empty extension has 100, so it sorts
    // last.
    ASSERT_EQ(ext.size(), 4u);
    EXPECT_EQ(ext[0].Extension, ".jpg");
    EXPECT_EQ(ext[0].Size, 5000u); // both names of the linked file count their size
    EXPECT_EQ(ext[0].Count, 3);
    EXPECT_EQ(ext[3].Extension, ""); // README
    // The top list has 12 entries even though there are only four extensions. The entry right
    // after the last real one is "*".
    const auto& top = stats.ExtSizesTop12();
    ASSERT_EQ(top.size(), 12u);
    EXPECT_EQ(top[0], ".jpg");
    EXPECT_EQ(top[4], "*");

    // One name of the linked file counts the allocation: two distinct 4096-byte blocks at least.
    uint64_t allocated = 0;
    // Only the two files with their own data are summed. Adding a-again.jpg's AllocSize as well
    // would count a.jpg's blocks twice, which the stats must not do.
    for (const char* name : {"/a.jpg", "/b.JPG"}) {
        allocated += test::NodesByPath(*scan).at(dir.str() + name)->AllocSize;
    }
    EXPECT_EQ(ext[0].Allocated, allocated);

    // A second call replaces the earlier totals rather than adding to them. Excluding *.tmp drops
    // d.tmp and leaves three extensions instead of four.
    const TPathFilter filter("", "*.tmp");
    stats.UpdateFileTypeStats(*scan, &filter);
    EXPECT_EQ(stats.ExtSizes().size(), 3u);
    // Only names under /sub/ count. That includes the link name a-again.jpg, which now brings .jpg
    // in alone.
    const TPathFilter onlySub("/sub/", "");
    stats.UpdateFileTypeStats(*scan, &onlySub);
    EXPECT_EQ(stats.ExtSizes().size(), 3u); // .txt, .tmp, .jpg (a-again)
}

TEST_F(FileTypesScan, ExportFormatAndOrder) {
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    // The root's total of 5800 bytes is the base of the percentages. For example, 5000/5800 gives
    // 86.207 for .jpg and 100/5800 gives 1.724 for README.
    auto rows = MakeExtRows(stats, scan->Totals(scan->FFileList[0]).SubFoldersTotSize);
    // Key 0 orders rows by extension text, with the empty extension first; the expected file below
    // relies on that order.
    SortExtRowsForExport(rows, 0);
    int asked = 0;
    // The lookup is called with the upper-case form, since only ".JPG" gets an answer. Counting
    // the calls shows how often the export asks.
    TFileAssociationDetails fass([&asked](const std::string& ext) {
        ++asked;
        return ext == ".JPG" ? std::string("JPEG image") : std::string();
    });
    const std::string file = (dir / "types.csv").string();
    ExportFileTypes(rows, fass, file);
    const auto nodes = test::NodesByPath(*scan);
    const auto alloc = [&](const char* name) {
        return std::to_string(nodes.at(dir.str() + name)->AllocSize);
    };
    // The file starts with a UTF-8 byte order mark and ends each line with CRLF. It quotes both
    // text columns and writes percentages with three decimals. The .jpg allocation is taken from
    // the row because it sums two files.
    EXPECT_EQ(test::ReadFile(file), "\xEF\xBB\xBF"
                                    "Extension,File Type,Percent,Size,Allocated,Files\r\n"
                                    "\"\",\"\",1.724,100," +
                                        alloc("/README") +
                                        ",1\r\n"
                                        "\".jpg\",\"JPEG image\",86.207,5000," +
                                        std::to_string(rows[1].Allocated) +
                                        ",3\r\n"
                                        "\".tmp\",\"\",3.448,200," +
                                        alloc("/sub/d.tmp") +
                                        ",1\r\n"
                                        "\".txt\",\"\",8.621,500," +
                                        alloc("/sub/c.txt") + ",1\r\n");
    EXPECT_EQ(asked, 3); // each extension once, the empty one never

    SortExtRowsForExport(rows, 2);
    EXPECT_EQ(rows[0].Extension, ".jpg");
    SortExtRowsForExport(rows, 1);
    EXPECT_EQ(rows[1].Extension, ".txt");
}

// The file reads the same whatever locale the program runs under: a German one must not turn
// the percent's point into a comma, which would also split the column.
TEST_F(FileTypesScan, ExportIsTheSameUnderEveryLocale) {
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    auto rows = MakeExtRows(stats, scan->Totals(scan->FFileList[0]).SubFoldersTotSize);
    SortExtRowsForExport(rows, 0);
    TFileAssociationDetails fass([](const std::string&) { return std::string(); });
    // Each call rewrites the same file while the scoped locale is set, so every comparison is
    // between two complete exports.
    const auto exported = [&](const char* locale) {
        test::ScopedCLocale c(locale);
        EXPECT_TRUE(c.Ok()) << locale << " missing; run tools/install-deps.sh test";
        const std::string file = (dir / "types.csv").string();
        ExportFileTypes(rows, fass, file);
        return test::ReadFile(file);
    };
    // The "C" locale's output is the reference. The search confirms that its percent keeps the
    // point before every locale is compared with it byte for byte.
    const std::string plain = exported("C");
    EXPECT_NE(plain.find(",86.207,5000,"), std::string::npos);
    for (const test::TestLocale& locale : test::kTestLocales)
        EXPECT_EQ(exported(locale.name), plain) << locale.name;
}

TEST(FileTypes, LongCharactersAreNeverCut) {
    // Fourteen CJK characters are 15 characters with the dot but 43 bytes, and seven characters
    // beyond U+FFFF are 15 UTF-16 units: both are whole extensions, written whole.
    std::string cjk = ".", emoji = ".";
    for (int i = 0; i < 14; ++i)
        cjk += "\xe6\x96\x87";
    for (int i = 0; i < 7; ++i)
        emoji += "\xf0\x9f\x98\x80";
    test::TempDir dir;
    test::WriteFile(dir / ("a" + cjk), "12345");
    test::WriteFile(dir / ("b" + emoji), "123");
    auto scan = test::ScanAndTotal(dir.str());
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    // The base of 8 is the sum of the two file sizes, 5 and 3.
    const auto rows = MakeExtRows(stats, 8);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Extension, cjk);
    EXPECT_EQ(rows[1].Extension, emoji);
    TFileAssociationDetails fass([](const std::string&) { return std::string(); });
    ExportFileTypes(rows, fass, (dir / "types.csv").string());
    const std::string csv = test::ReadFile(dir / "types.csv");
    // Finding each extension whole inside quotes shows that neither is cut at a character count or
    // in the middle of a multi-byte character.
    EXPECT_NE(csv.find("\"" + cjk + "\""), std::string::npos);
    EXPECT_NE(csv.find("\"" + emoji + "\""), std::string::npos);
}

} // namespace
} // namespace duskmap
