// The quoting and escaping of names in the CSV files.
#include <gtest/gtest.h>

#include "engine/utf.h"
#include "export/export_writer.h"

namespace duskmap {
namespace {

const std::string kFffd = "\xEF\xBF\xBD"; // U+FFFD, the escape's mark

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
        std::string out = "before,";
        AppendQuoted(out, c.text, c.suffix);
        EXPECT_EQ(out, "before," + c.written);
        EXPECT_TRUE(IsValidUtf8(out));
    }
}

} // namespace
} // namespace duskmap
