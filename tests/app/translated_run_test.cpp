// The real program under a German locale: the catalogue built beside it translates the CSV
// headers; other locales and a language without a catalogue keep them English.
#include <gtest/gtest.h>

#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

TEST(TranslatedRun, CsvHeadersFollowTheLocale) {
    test::TempDir dir;
    test::WriteFile(dir / "data" / "a.txt", "hello");
    struct Case {
        const char* lang;
        const char* fileData;
        const char* fileTypes;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "Dateiname,Größe,Belegt,Geändert,Attribute,Dateien,Ordner",
         "Erweiterung,Dateityp,Prozent,Größe,Belegt,Dateien"},
        {"de_AT", "Dateiname,Größe,Belegt,Geändert,Attribute,Dateien,Ordner",
         "Erweiterung,Dateityp,Prozent,Größe,Belegt,Dateien"},
        {"C.UTF-8", "File Name,Size,Allocated,Modified,Attributes,Files,Folders",
         "Extension,File Type,Percent,Size,Allocated,Files"},
        {"xx_XX.UTF-8", "File Name,Size,Allocated,Modified,Attributes,Files,Folders",
         "Extension,File Type,Percent,Size,Allocated,Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        const std::string files = (dir / "files.csv").string();
        const std::string types = (dir / "types.csv").string();
        const auto result = test::RunProcess(
            DUSKMAP_BINARY,
            {"--export=" + files, "--exportfiletypes=" + types, (dir / "data").string()},
            {"XDG_CONFIG_HOME=" + dir.str(),
             "DISPLAY=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", std::string("LANG=") + c.lang});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string fileData = test::ReadFile(files);
        const std::string fileTypes = test::ReadFile(types);
        EXPECT_EQ(fileData.substr(0, fileData.find("\r\n")),
                  std::string("\xEF\xBB\xBF") + c.fileData);
        EXPECT_EQ(fileTypes.substr(0, fileTypes.find("\r\n")),
                  std::string("\xEF\xBB\xBF") + c.fileTypes);
        EXPECT_EQ(result.err, "");
    }
}

TEST(TranslatedRun, HeadlessMessagesInGerman) {
    test::TempDir dir;
    const auto result = test::RunProcess(
        DUSKMAP_BINARY, {"--export=" + (dir / "x.csv").string(), (dir / "missing").string()},
        {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "LC_ALL=", "LANGUAGE=", "LANG=de_DE.UTF-8"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "duskmap: Quelle nicht gefunden: " + (dir / "missing").string() + "\n");
}

} // namespace
} // namespace duskmap
