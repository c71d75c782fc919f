// SPDX-License-Identifier: MIT
// The quoting and escaping of names in the CSV files, and names that are not UTF-8 through a
// whole export and back: from an NTFS volume (a lone surrogate) and from a folder walk (stray
// bytes).
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/csv_format.h"
#include "engine/ntfs_files.h"
#include "engine/utf.h"
#include "export/export_file_data.h"
#include "export/export_writer.h"
#include "ntfs_fixture.h"
#include "ntfs_image_edit.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

const std::string kFffd = "\xEF\xBF\xBD"; // U+FFFD, the escape's mark

// AppendQuoted wraps text plus suffix in double quotes and doubles each quote inside. It keeps
// valid UTF-8 and line breaks unchanged. Every byte run that is not valid UTF-8 becomes U+FFFD
// followed by its bytes in hex inside brackets. U+FFFD already in the text is escaped the same
// way, so a genuine mark cannot be read back as an escape.
TEST(AppendQuoted, QuotesDoubledAndBytesThatAreNotUtf8Escaped) {
    const struct {
        const char* what;
        std::string text;
        std::string suffix;
        std::string written;
    } cases[] = {
        {"a plain path", "/home/me/a.txt", "", "\"/home/me/a.txt\""},
        {"a suffix inside the quotes", "C:\\Tools\\readme", ".", "\"C:\\Tools\\readme.\""},
        {"quotes doubled", "say \"hi\"", "/", "\"say \"\"hi\"\"/\""},
        {"a line break kept", "a\r\nb", "", "\"a\r\nb\""},
        {"valid UTF-8 unchanged", "caf\xC3\xA9", "", "\"caf\xC3\xA9\""},
        {"a lone surrogate", "C:\\a\xED\xA0\x80", "\\", "\"C:\\a" + kFffd + "[EDA080]\\\""},
        {"a stray byte beside a quote", "\xE9\"\xE9", "",
         "\"" + kFffd + "[E9]\"\"" + kFffd + "[E9]\""},
        {"U+FFFD itself", "x" + kFffd, ".", "\"x" + kFffd + "[EFBFBD].\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The prefix shows that AppendQuoted appends to out and leaves what is already there
        // untouched.
        std::string out = "before,";
        AppendQuoted(out, c.text, c.suffix);
        EXPECT_EQ(out, "before," + c.written);
        // The whole output, escapes included, must be valid UTF-8.
        EXPECT_TRUE(IsValidUtf8(out));
    }
}

// The scan is written as a file-data CSV, and that CSV is then scanned as a source. This lets
// names and sizes be compared before and after.
class NamesNotUtf8 : public ::testing::Test {
  protected:
    // The file-data CSV of scan (every row, headless, split names on), read back.
    std::unique_ptr<TNTFS_FILES> exportAndReadBack(const TNTFS_FILES& scan) {
        TTreeRows rows(scan);
        rows.SetSort(colName, false);
        TFileDataExportOptions options;
        options.headless = true;
        // Split names add separate base-name and extension columns, so the escape is checked there
        // as well as in the full path.
        options.splitFilename = true;
        const std::string file = (dir / "out.csv").string();
        ExportFileData(rows, file, options);
        written = test::ReadFile(file);
        return test::ScanAndTotal(file);
    }
    test::TempDir dir;
    std::string written;
};

// Puts a lone high surrogate in place of the first letter of the file name leaf.txt in the
// record that holds it (names of the same length: nothing else moves).
bool giveLeafALoneSurrogate(const std::string& image) {
    // Records from 16 up are searched, skipping any without the FILE signature. Attribute 0x30 is
    // the NTFS file name attribute. Its value starts at the offset stored 20 bytes into the
    // attribute, with the name length at byte 64 and the UTF-16 name from byte 66.
    test::NtfsImageEditor editor(image);
    const std::u16string leaf = u"leaf.txt";
    for (uint64_t n = 16; n < 256; ++n) {
        std::vector<uint8_t> record = editor.Record(n);
        if (std::memcmp(record.data(), "FILE", 4) != 0) continue;
        const size_t attribute = test::NtfsImageEditor::Attribute(record, 0x30);
        if (attribute == 0) continue;
        const size_t value =
            attribute + test::NtfsImageEditor::get<uint16_t>(record, attribute + 20);
        if (record[value + 64] != leaf.size() ||
            std::memcmp(record.data() + value + 66, leaf.data(), 2 * leaf.size()) != 0)
            continue;
        // Only the first UTF-16 unit is overwritten, so the name length and the record layout stay
        // as they were.
        test::NtfsImageEditor::put<uint16_t>(record, value + 66, 0xD800);
        editor.WriteRecord(n, record);
        return true;
    }
    // False means no record in the range held leaf.txt, and the test stops before scanning.
    return false;
}

TEST_F(NamesNotUtf8, ALoneSurrogateFromAnNtfsVolumeReadsBackExactly) {
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(giveLeafALoneSurrogate(image));
    auto scan = TNTFS_FILES::Create(image);
    scan->ProcessMFTRecords(true);
    ASSERT_FALSE(scan->WasError) << scan->ErrorMEssage;
    scan->CalculateDirSizes(true, false);
    const std::string leaf = "\xED\xA0\x80"
                             "eaf.txt"; // as nodes keep a lone surrogate
    const std::string path = "C:\\nested\\level1\\level2\\level3\\" + leaf;
    const auto before = test::NodesByPath(*scan);
    ASSERT_EQ(before.count(path), 1u);

    auto reread = exportAndReadBack(*scan);
    EXPECT_TRUE(IsValidUtf8(written));
    // The full path and the split base name both carry the escaped three bytes, while the
    // extension column stays plain.
    EXPECT_NE(written.find("\"C:\\nested\\level1\\level2\\level3\\" + kFffd + "[EDA080]eaf.txt\","),
              std::string::npos);
    EXPECT_NE(written.find(",\"" + kFffd + "[EDA080]eaf\",\"txt\""), std::string::npos);
    ASSERT_FALSE(reread->WasError) << reread->ErrorMEssage;
    // No row may be skipped on reading back: each escape must decode to exactly the original
    // bytes.
    EXPECT_EQ(reread->FCsvSkippedRows, 0);
    const auto after = test::NodesByPath(*reread);
    ASSERT_EQ(after.count(path), 1u);
    EXPECT_EQ(after.at(path)->Name(), leaf);
    EXPECT_EQ(after.at(path)->FileSize, before.at(path)->FileSize);
    // Equal node counts show that no two names merged into one on the way through the CSV.
    EXPECT_EQ(after.size(), before.size());
}

// The folder name holds a stray byte too, so escapes are tested in path parts as well as in
// leaves. The real mark and the text shaped like an escape must come back unchanged rather than
// decoded.
TEST_F(NamesNotUtf8, StrayBytesAndTheMarkFromAFolderWalkReadBackExactly) {
    const auto src = dir / "src";
    const std::string names[] = {"caf\xE9", "\xFF\xFE.bin", "mark" + kFffd + ".txt",
                                 "looks like an escape " + kFffd + "[41]", "plain.txt"};
    // Each file holds its own name as content, so its size equals the name's byte length, which is
    // checked after the read back.
    for (const std::string& name : names)
        test::WriteFile(src / ("in\xE9" + std::string("dir")) / name, name);
    auto scan = test::ScanAndTotal(src.string());
    auto reread = exportAndReadBack(*scan);
    EXPECT_TRUE(IsValidUtf8(written));
    ASSERT_FALSE(reread->WasError) << reread->ErrorMEssage;
    EXPECT_EQ(reread->FCsvSkippedRows, 0);
    const auto after = test::NodesByPath(*reread);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = (src / ("in\xE9" + std::string("dir")) / name).string();
        ASSERT_EQ(after.count(path), 1u);
        EXPECT_EQ(after.at(path)->Name(), name);
        EXPECT_EQ(after.at(path)->FileSize, name.size());
    }
}

} // namespace
} // namespace duskmap
