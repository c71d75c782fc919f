// SPDX-License-Identifier: MIT
// The headless run end to end, through the real program.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/csv_source.h"
#include "engine/utf.h"
#include "ntfs_fixture.h"
#include "ntfs_image_edit.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

class HeadlessRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The three files total 100 + 5000 + 7 = 5107 bytes, the figure the export test expects on
        // the data folder's row.
        test::WriteFile(dir / "data" / "a.txt", std::string(100, 'a'));
        test::WriteFile(dir / "data" / "sub" / "b.bin", std::string(5000, 'b'));
        test::WriteFile(dir / "data" / "sub" / "c.tmp", std::string(7, 'c'));
    }
    // Every run points XDG_CONFIG_HOME at the test's own temporary folder and empties DISPLAY, so
    // no run shares settings with the user or another test. The result's exitCode and err (stderr)
    // are what the tests check.
    test::ProcessResult run(std::vector<std::string> args) {
        return test::RunProcess(DUSKMAP_BINARY, args, {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    }
    // The absolute path of the scanned folder, used both as the source argument and inside
    // expected CSV rows.
    std::string data() const { return (dir / "data").string(); }
    test::TempDir dir;
};

TEST_F(HeadlessRun, ExportsBothFilesAndReadsItsOwnCsvBack) {
    const auto out = dir / "out";
    // Three switches in one run: the file export, the file-type export and the sort switch, all on
    // the same data folder.
    auto result =
        run({"--export=" + (out / "files.csv").string(),
             "--exportfiletypes=" + (out / "types.csv").string(), "--sortbyfiletypes=0", data()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, ""); // no progress when stderr is not a terminal
    const std::string files = test::ReadFile(out / "files.csv");
    // The export must open with the UTF-8 byte order mark followed directly by the header's first
    // column.
    EXPECT_TRUE(files.starts_with("\xEF\xBB\xBF"
                                  "File Name,"));
    // A folder row is its quoted path with a trailing slash, followed by the summed size 5107.
    EXPECT_NE(files.find("\"" + data() + "/\",5107,"), std::string::npos) << files;
    const std::string types = test::ReadFile(out / "types.csv");
    EXPECT_LT(types.find("\".bin\""), types.find("\".tmp\"")); // extension order
    EXPECT_NE(types.find("\".txt\",\"plain text document\","), std::string::npos)
        << types; // the MIME database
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
    // blocker is a plain file. As a parent folder it makes creating an output fail, and as a
    // source it is neither a folder, a volume, a dump nor a CSV.
    test::WriteFile(dir / "blocker", "a file where a folder should be");
    // A single line is taken as the header, so this CSV has no data rows.
    test::WriteFile(dir / "bad.csv", "header only\r\n");
    const Case cases[] = {
        {{"--export=" + (dir / "x.csv").string(), (dir / "missing").string()}, "Source not found"},
        {{"--export=" + (dir / "x.csv").string()}, "No source given"},
        {{"--export=" + (dir / "blocker" / "x.csv").string(), data()}, "Cannot create"},
        {{"--export=" + (dir / "x.csv").string(), (dir / "bad.csv").string()},
         "is not a file-data CSV written by Duskmap (it has no data rows)"},
        {{"--export=" + (dir / "x.csv").string(), (dir / "blocker").string()},
         "Not a folder, an NTFS volume, an MFT dump or a CSV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = run(c.args);
        // Each of these failures ends with exit status 1, and its message must appear somewhere on
        // stderr.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }

    // An output that cannot be written is refused before the scan: none of the files is written.
    std::filesystem::create_directories(dir / "taken.png");
    for (const std::string& second :
         {"--exporttreemap=" + (dir / "taken.png").string(),
          "--exportfiletypes=" + (dir / "blocker" / "sub" / "t.csv").string()}) {
        SCOPED_TRACE(second);
        // first.csv is named first. Its absence afterwards shows that every output is checked
        // before any of them is written.
        const auto result = run({"--export=" + (dir / "first.csv").string(), second, data()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Cannot create"), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "first.csv"));
    }
}

// Sources that hold no tree, or that would block or never end: exit 1, one line naming the
// source and what is wrong, no file; none may hang the run.
TEST_F(HeadlessRun, HostileSources) {
    // A fixed seed and a fixed recurrence give the same 100000 bytes on every run. The uint32_t
    // state wraps modulo 2^32, and x >> 24 keeps its top byte.
    std::string random(100000, '\0');
    uint32_t x = 12345;
    for (char& c : random) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    test::WriteFile(dir / "random.mft", random);
    test::WriteFile(dir / "RANDOM.Mft", random);
    // An empty file with the .mft extension is a dump with no records at all.
    test::WriteFile(dir / "empty.mft", "");
    test::WriteFile(dir / "header.csv", "File Name,Size\r\n");
    // A header followed by two file rows: no folder row comes first.
    test::WriteFile(dir / "file-first.csv", "h\r\n\"a.txt\",1,1,2024/01/31 17:45:02,32,0,0\r\n"
                                            "\"b.txt\",1,1,2024/01/31 17:45:02,32,0,0\r\n");
    // Opening a FIFO for reading blocks until a writer appears. The run must reject these by file
    // type, with or without the .mft extension, instead of reading them.
    ASSERT_EQ(::mkfifo((dir / "pipe.mft").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Binding a Unix socket leaves a socket file at dir/sock for the run to refuse.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "sock").string();
    // sun_path is a fixed array that must also hold the terminating null, hence strictly less.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    // The copy includes the null terminator.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::string source;
        const char* message;
    } cases[] = {
        {(dir / "random.mft").string(), "MFT root not found"},
        {(dir / "RANDOM.Mft").string(), "MFT root not found"}, // extensions in any case
        {(dir / "empty.mft").string(), "MFT root not found"},
        {(dir / "header.csv").string(), "header.csv is not a file-data CSV written by Duskmap (it "
                                        "has no data rows)"},
        {(dir / "file-first.csv").string(), "its first row is not a folder"},
        {(dir / "pipe.mft").string(), "is a FIFO"},
        {(dir / "pipe").string(), "is a FIFO"},
        {socketPath, "is a socket"},
        {"/dev/zero", "is a character device"},
        {"/dev/null", "is a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto out = dir / "out.csv";
        // The same environment as run(), with an extra argument 20 passed to RunProcess.
        const auto result = test::RunProcess(DUSKMAP_BINARY, {"--export=" + out.string(), c.source},
                                             {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="}, 20);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The message must name the source, at least by its file name, for example "pipe.mft".
        EXPECT_NE(result.err.find(std::filesystem::path(c.source).filename().string()),
                  std::string::npos)
            << result.err;
        // Exactly one newline on stderr means a single message line, with no extra warnings or
        // trace.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // A refused source leaves no output file behind.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    ::close(sock);
}

// The filters choose CSV rows and counted types; the treemap image shows the whole scan in
// layout and colours alike, so a filter leaves it as it is.
TEST_F(HeadlessRun, TreemapImageIgnoresTheFilters) {
    // 30 files spread over d0 to d3 by i % 4. Every i divisible by 3 (10 files) gets .txt and the
    // other 20 get .jpg. Sizes are 200 + 70i bytes, for example i = 29 gives 2230.
    for (int i = 0; i < 30; ++i) {
        test::WriteFile(dir / "data" / ("d" + std::to_string(i % 4)) /
                            ("f" + std::to_string(i) + (i % 3 ? ".jpg" : ".txt")),
                        std::string(200 + i * 70, 'x'));
    }
    // Writes a 120x80 treemap with the given extra switches and returns the PNG's bytes, so two
    // images are compared byte for byte.
    const auto image = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--exporttreemap=" + (dir / name).string(),
                                         "--treemapsize=120x80"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(data());
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return test::ReadFile(dir / name);
    };
    const std::string whole = image("whole.png", {});
    ASSERT_FALSE(whole.empty());
    // A filter that changed the layout or any colour would change the PNG's bytes.
    EXPECT_EQ(image("filtered.png", {"--filter=*.txt"}), whole);
    // An exclude switch covering the .jpg files and a folder pattern also leaves the image
    // identical to the whole scan.
    EXPECT_EQ(image("excluded.png", {"--filterexclude=*.jpg|/d1/"}), whole);
}

TEST_F(HeadlessRun, CsvLinesThatCannotBeReadAreReported) {
    test::WriteFile(dir / "in.csv", "h\r\"/r/\",0,0,2024/01/31 17:45:02,16,0,0\r"
                                    "\"/r/never closed,1,1,2024/01/31 17:45:02,32,0,0\r"
                                    "\"/r/ok.txt\",5,5,2024/01/31 17:45:02,32,0,0\r");
    const auto result = run({"--export=" + (dir / "out.csv").string(), (dir / "in.csv").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The warning is singular, "1 line", and names the first unreadable line by its number.
    EXPECT_NE(result.err.find("warning: 1 line of " + (dir / "in.csv").string() +
                              " could not be read as rows (the first is line 3)"),
              std::string::npos)
        << result.err;
    // The row after the broken line is still exported.
    EXPECT_NE(test::ReadFile(dir / "out.csv").find("\"/r/ok.txt\",5,5,"), std::string::npos);
}

TEST_F(HeadlessRun, UnreadableFolderStaysEmptyForAnUnprivilegedUser) {
    // The run has to switch to another user through setpriv, so the test skips without it.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    // Opening the temp folder and data to everyone lets uid 65534 reach them.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "data", std::filesystem::perms::all);
    // sub becomes owner-only (rwx------), so the switched user can neither list nor enter it.
    std::filesystem::permissions(dir / "data" / "sub", std::filesystem::perms::owner_all);
    // setpriv sets the real and effective uid and gid to 65534 and clears the supplementary groups
    // before it executes the program.
    const auto result =
        test::RunProcess("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                          "--export=" + (dir / "out.csv").string(), data()},
                         {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string csv = test::ReadFile(dir / "out.csv");
    // The unreadable folder still gets a row, with size 0, and none of its files are listed.
    EXPECT_NE(csv.find("\"" + data() + "/sub/\",0,0,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("b.bin"), std::string::npos);

    // A folder this user may not write to, named for the second output: refused before the
    // scan, and the first output is not written either.
    std::filesystem::create_directories(dir / "closed");
    // closed is rwxr--r--: the other user may list it but cannot create types.csv inside it.
    std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    const auto refused =
        test::RunProcess("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                          "--export=" + (dir / "first.csv").string(),
                          "--exportfiletypes=" + (dir / "closed" / "types.csv").string(), data()},
                         {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Cannot create " + (dir / "closed" / "types.csv").string()),
              std::string::npos)
        << refused.err;
    // The refusal comes before the scan, so the first output is never created.
    EXPECT_FALSE(std::filesystem::exists(dir / "first.csv"));
}

TEST_F(HeadlessRun, NtfsImagesDumpsAndMountedVolumes) {
    // The fixture is unpacked into the temp folder, and an empty path is treated as a failed
    // unpack.
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    auto result = run({"--export=" + (dir / "image.csv").string(), image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The fixture's 301-level chain goes deeper than the links followed: its bottom is left out,
    // and said so.
    EXPECT_NE(result.err.find("warning: 46 entries of " + image + " were left out"),
              std::string::npos)
        << result.err;
    const std::string fromImage = test::ReadFile(dir / "image.csv");
    // Rows read from an NTFS image use backslashes and a C: prefix.
    EXPECT_NE(fromImage.find("\"C:\\nested\\level1\\level2\\level3\\leaf.txt\",10,0,"),
              std::string::npos);

    // A dump that would replace its own source (by its name or through a link) is refused and
    // the image is left whole.
    const std::string before = test::ReadFile(image);
    // A symlink to the image checks that the refusal looks through links to the real file.
    std::filesystem::create_symlink(image, dir / "link.img");
    for (const std::string& target : {image, (dir / "link.img").string()}) {
        result = run({"--dumpmftfile=" + target, image});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("would replace the volume"), std::string::npos) << result.err;
        // The image must keep exactly its earlier content after each refused dump. A plain bool
        // comparison keeps gtest from printing both images when they differ.
        EXPECT_TRUE(test::ReadFile(image) == before);
    }

    // A dump named by a template gets ".mft" and its folder; read back it gives the same rows.
    // The export asked for beside it is written from a scan of the volume, as without the dump.
    result = run({"--dumpmftfile=" + (dir / "dumps" / "vol_%d").string(),
                  "--export=" + (dir / "alongside.csv").string(), image});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The export written next to the dump must equal the export of the image alone.
    EXPECT_TRUE(test::ReadFile(dir / "alongside.csv") == fromImage);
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
    EXPECT_EQ(withoutCaseRows(test::ReadFile(dir / "dump.csv")), withoutCaseRows(fromImage));
    // The sizes must be equal: the rows are the same, and only their order inside case/ may
    // differ.
    EXPECT_EQ(test::ReadFile(dir / "dump.csv").size(), fromImage.size());

    // Mounted, the volume is read through its MFT and named by its mount point.
    const auto mount = dir / "mnt";
    std::filesystem::create_directory(mount);
    // The mounted part runs only as root and only when ntfs-3g mounts the image read-only.
    // Otherwise it is passed over without a skip.
    if (::geteuid() == 0 &&
        test::RunProcess("/usr/bin/ntfs-3g", {"-o", "ro", image, mount.string()}).exitCode == 0) {
        result = run(
            {"--export=" + (dir / "mounted.csv").string(), "--exportmftrecno=1", mount.string()});
        // Unmounting comes before the ASSERT, since a failed ASSERT returns at once and would
        // leave the image mounted.
        test::RunProcess("/bin/umount", {mount.string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Rows from the mounted volume use the mount point and forward slashes.
        const std::string mounted = test::ReadFile(dir / "mounted.csv");
        EXPECT_NE(
            mounted.find("\"" + mount.string() + "/nested/level1/level2/level3/leaf.txt\",10,0,"),
            std::string::npos);
        EXPECT_NE(mounted.find("\"" + mount.string() + "/$MFT.\""),
                  std::string::npos); // only the MFT lists it
    }
}

TEST_F(HeadlessRun, UnreadableVolumesAreReported) {
    test::WriteFile(dir / "not-ntfs.mft", std::string(5000, 'x')); // no records, no trailer
    auto result = run({"--export=" + (dir / "x.csv").string(), (dir / "not-ntfs.mft").string()});
    EXPECT_EQ(result.exitCode, 1) << result.err; // no root folder: a failed scan, no file
    EXPECT_NE(result.err.find("MFT root not found"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));

    // A plain folder as the source of a dump is refused.
    result = run({"--dumpmftfile=" + (dir / "d").string(), data()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Only an NTFS volume can be dumped"), std::string::npos)
        << result.err;

    // Only root can let setpriv switch users, so this part needs both root and setpriv.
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

// Output switches together: the dump and the other outputs are all written, a switch given
// twice with different values or two outputs naming one file are refused before anything is
// read or written. The window's program takes the same command line to the same end.
TEST_F(HeadlessRun, SwitchCombinations) {
    namespace fs = std::filesystem;
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    // The plain export of the image is the reference that any export written next to a dump must
    // match.
    auto plain = run({"--export=" + (dir / "plain.csv").string(), image});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string imageCsv = test::ReadFile(dir / "plain.csv");

    // "@" is each case's own folder; DATA and IMAGE the sources.
    const struct {
        // Each case holds its arguments with placeholders, the expected exit status, a stderr
        // substring (empty means unchecked), and the files that must and must not exist
        // afterwards. Usage errors expect 2 and failed runs expect 1.
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        std::vector<std::string> written, absent;
    } cases[] = {
        {{"--export=@/a.csv", "--export=@/b.csv", "DATA"},
         2,
         "--export is given twice, as --export=@/a.csv and as --export=@/b.csv: give each switch "
         "once",
         {},
         {"a.csv", "b.csv"}},
        {{"--EXPORT=@/a.csv", "--export", "@/b.csv", "DATA"}, 2, "--EXPORT is given twice", {}, {}},
        {{"--exporttreemap=@/m.png", "--treemapsize=10x10", "--treemapsize=20x20", "DATA"},
         2,
         "--treemapsize is given twice",
         {},
         {"m.png"}},
        {{"--exportfolders=0", "--exportfolders", "--export=@/a.csv", "DATA"},
         2,
         "--exportfolders is given twice",
         {},
         {"a.csv"}},
        {{"--export=@/a.csv", "--export=@/a.csv", "DATA"}, 0, "", {"a.csv"}, {}},
        {{"--export=@/a.csv", "--exportfiletypes=@/a.csv", "DATA"},
         2,
         "--export and --exportfiletypes name the same file @/a.csv",
         {},
         {"a.csv"}},
        {{"--export=@/a.csv", "--duplicates=@/sub/../a.csv", "DATA"},
         2,
         "--export and --duplicates name the same file",
         {},
         {"a.csv"}},
        {{"--export=@/taken.csv", "--exporttreemap=@/link.csv", "DATA"},
         2,
         "--export and --exporttreemap name the same file",
         {},
         {}},
        {{"--dumpmftfile=@/d", "--export=@/d.mft", "IMAGE"},
         2,
         "--export and --dumpmftfile name the same file @/d.mft",
         {},
         {"d.mft"}},
        {{"--export=/dev/null", "--exportfiletypes=/dev/null", "DATA"}, 0, "", {}, {}},
        {{"--dumpmftfile=@/d", "--export=@/a.csv", "--exportfiletypes=@/t.csv",
          "--exporttreemap=@/m.png", "--treemapsize=64x48", "IMAGE"},
         0,
         "",
         {"d.mft", "a.csv", "t.csv", "m.png"},
         {}},
        {{"--dumpmftfile=@/d", "--duplicates=@/dup.csv", "IMAGE"},
         1,
         "--duplicates needs the files themselves",
         {},
         {"d.mft", "dup.csv"}},
        {{"--dumpmftfile=@/d", "--export=@/a.csv", "DATA"},
         1,
         "Only an NTFS volume can be dumped",
         {},
         {"d.mft", "a.csv"}},
    };
    // The command-line program always runs. The window's program runs too when it is built next to
    // it, with QT_QPA_PLATFORM=offscreen so it can start without a display.
    std::vector<std::string> programs = {DUSKMAP_BINARY};
    const fs::path gui = fs::path(DUSKMAP_BINARY).parent_path() / "duskmap-gui";
    if (fs::exists(gui)) programs.push_back(gui.string());
    int number = 0;
    for (const std::string& program : programs) {
        for (const auto& c : cases) {
            // number keeps counting across both programs, so every case of every program gets a
            // fresh folder: case1, case2 and so on.
            const fs::path folder = dir / ("case" + std::to_string(++number));
            // taken.csv and link.csv, a symlink to it, are in every folder. No case may change
            // taken.csv, even through the link.
            test::WriteFile(folder / "taken.csv", "taken");
            fs::create_symlink(folder / "taken.csv", folder / "link.csv");
            // Replaces every "@" with the case folder and turns a whole argument of DATA or IMAGE
            // into the source path. For example, "@/sub/../a.csv" becomes "<folder>/sub/../a.csv",
            // which the run must see as the same file as "<folder>/a.csv".
            const auto expand = [&](std::string text) {
                for (size_t at; (at = text.find('@')) != std::string::npos;)
                    text.replace(at, 1, folder.string());
                return text == "DATA" ? data() : text == "IMAGE" ? image : text;
            };
            std::vector<std::string> args;
            // The trace shows the placeholders as written, prefixed by the program's file name.
            std::string trace = fs::path(program).filename().string();
            for (const std::string& arg : c.args) {
                args.push_back(expand(arg));
                trace += " " + arg;
            }
            SCOPED_TRACE(trace);
            const auto result = test::RunProcess(
                program, args,
                {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "QT_QPA_PLATFORM=offscreen"});
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
            if (*c.message) {
                // The expected message is expanded too, so "@/a.csv" matches the real path printed
                // by the program.
                EXPECT_NE(result.err.find(expand(c.message)), std::string::npos) << result.err;
            }
            for (const std::string& name : c.written)
                EXPECT_TRUE(fs::exists(folder / name)) << name;
            for (const std::string& name : c.absent)
                EXPECT_FALSE(fs::exists(folder / name)) << name;
            EXPECT_EQ(test::ReadFile(folder / "taken.csv"), "taken");
            // The export beside the dump is the export without it.
            if (std::find(c.written.begin(), c.written.end(), "d.mft") != c.written.end()) {
                // Only the all-outputs case lists d.mft as written, and its a.csv must equal the
                // plain image export.
                EXPECT_TRUE(test::ReadFile(folder / "a.csv") == imageCsv);
            }
        }
    }
}

// Returns the file names directly inside folder, sorted and without duplicates, for comparing
// whole folder contents.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every output that fails half way (a full disk, a volume that ends before its MFT does) leaves
// the file it would have replaced byte for byte, or no file, and no temporary; the run ends with
// exit status 1 and a line naming the file.
TEST_F(HeadlessRun, FailedOutputsLeaveTheEarlierFile) {
    namespace fs = std::filesystem;
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    // The same volume ending a hundred records into its MFT.
    const std::string cut = (dir / "cut.img").string();
    fs::copy_file(image, cut);
    {
        const test::NtfsImageEditor editor(cut);
        // The new length is the MFT's byte offset (its cluster number times the cluster size) plus
        // 100 records. For example, with cluster 4, 4096-byte clusters and 1024-byte records it is
        // 16384 + 102400 = 118784 bytes.
        fs::resize_file(cut, editor.MftLcn() * editor.ClusterSize() + 100 * editor.RecordSize());
    }
    // Enough files, types, duplicate pairs and changes for every CSV to outgrow the filesystem.
    const fs::path big = dir / "big";
    test::WriteFile(big / "first.txt", "1");
    // base.csv is exported while big holds one file, so comparing against it later makes every
    // added file a change.
    auto result = run({"--export=" + (dir / "base.csv").string(), big.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each name gets its own extension ".e<i>", giving 2000 types. The content "pair <i/2>" makes
    // files 2k and 2k+1 equal, for example i = 6 and 7 both hold "pair 3", giving 1000 duplicate
    // pairs.
    for (int i = 0; i < 2000; ++i) {
        test::WriteFile(big / ("a-file-with-a-rather-long-name-" + std::to_string(i) + ".e" +
                               std::to_string(i)),
                        "pair " + std::to_string(i / 2));
    }

    const fs::path small = dir / "small";
    fs::create_directories(small);
    // Without root the cut volume's case still runs.
    const bool full =
        ::geteuid() == 0 && ::mount("duskmaptest", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    // The destructor detaches the tmpfs at scope exit, even when an ASSERT ends the test early.
    struct Unmount {
        std::string at;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{small.string(), full};

    const struct {
        std::vector<std::string> args;
        fs::path file;
        // When earlier is set, the file already exists with known content that must survive the
        // failed output untouched.
        bool earlier; // a file of that name is there before
        bool needsFullDisk;
    } cases[] = {
        {{"--exporttreemap", "--treemapsize=3000x2000"}, small / "map.png", true, true},
        {{"--export"}, small / "files.csv", true, true},
        {{"--exportfiletypes"}, small / "types.csv", true, true},
        {{"--duplicates", "--duplicatesmin=1"}, small / "dups.csv", true, true},
        {{"--exportchanges", "--compare=" + (dir / "base.csv").string()},
         small / "changes.csv",
         true,
         true},
        {{"--dumpmftfile", image}, small / "old.mft", true, true},
        {{"--dumpmftfile", image}, small / "new.mft", false, true},
        {{"--dumpmftfile", cut}, dir / "cut.mft", false, false},
    };
    // earlier collects the pre-written names, which must stay the only entries in small after
    // every full-disk case.
    std::set<std::string> earlier;
    for (const auto& c : cases) {
        if (c.earlier) test::WriteFile(c.file, "earlier " + c.file.filename().string());
        if (c.earlier) earlier.insert(c.file.filename().string());
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.file.string());
        if (c.needsFullDisk && !full) continue;
        const bool dump = c.args.front() == "--dumpmftfile";
        std::vector<std::string> args = {c.args.front() + "=" + c.file.string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end() - (dump ? 1 : 0));
        args.push_back(dump ? c.args.back() : big.string());
        result = run(args);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // The failure line must name the output file it concerns.
        EXPECT_NE(result.err.find(c.file.string()), std::string::npos) << result.err;
        if (c.earlier) {
            EXPECT_EQ(test::ReadFile(c.file), "earlier " + c.file.filename().string());
        } else {
            EXPECT_FALSE(fs::exists(c.file));
        }
        // No temporary beside it.
        for (const std::string& name : namesIn(c.file.parent_path())) {
            // Any other entry whose name starts with the target's name, such as "files.csv.tmp",
            // counts as a leftover temporary.
            EXPECT_TRUE(name == c.file.filename().string() ||
                        !name.starts_with(c.file.filename().string()))
                << name;
        }
        if (c.needsFullDisk) {
            // After each full-disk case, small must hold exactly the pre-written files: nothing
            // added and nothing removed.
            EXPECT_EQ(namesIn(small), earlier);
        }
    }
    // The skip is reported only at the end, after the cut-volume case has already been checked.
    if (!full) GTEST_SKIP() << "a full disk needs root to mount a small filesystem";
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// The export's rows as path -> size, allocated, files, folders (suffixes taken off).
std::map<std::string, std::array<uint64_t, 4>> exportedRows(const std::string& csv) {
    EXPECT_TRUE(IsValidUtf8(csv)); // names that are not UTF-8 are escaped
    std::map<std::string, std::array<uint64_t, 4>> rows;
    // Rows start after the first CRLF. The loop ends at the end of the text or at the first line
    // not opening with a quote.
    size_t pos = csv.find("\r\n") + 2; // after the header
    while (pos < csv.size() && csv[pos] == '"') {
        std::string path;
        for (++pos; pos < csv.size(); ++pos) {
            // Inside the quoted path, a doubled quote stands for one literal quote character.
            if (csv[pos] == '"' && csv[pos + 1] == '"') {
                path += '"';
                ++pos;
            } else if (csv[pos] == '"') {
                break;
            } else {
                path += csv[pos];
            }
        }
        // Turns the export's escapes for non-UTF-8 name bytes back into the raw bytes, in place,
        // so paths match the independent walk.
        UnescapeUtf8(path);
        const size_t end = csv.find("\r\n", pos);
        // pos is at the path's closing quote, so +2 skips the quote and the comma. The fields then
        // run size, allocated, date, attributes, files, folders.
        std::istringstream fields(csv.substr(pos + 2, end - pos - 2));
        std::string size, alloc, date, attributes, files, folders;
        std::getline(fields, size, ',');
        std::getline(fields, alloc, ',');
        std::getline(fields, date, ',');
        std::getline(fields, attributes, ',');
        std::getline(fields, files, ',');
        std::getline(fields, folders, ',');
        // Folder rows end in '/' (except the root "/"), and that slash is removed. A file name has
        // its export suffix removed, so both match the walk's paths.
        if (path.size() > 1 && path.ends_with('/')) {
            path.pop_back();
        } else {
            const size_t slash = path.rfind('/');
            path = path.substr(0, slash + 1) +
                   std::string(NameWithoutExportSuffix(path.substr(slash + 1)));
        }
        // Only size, allocated, files and folders are compared. The date and attributes are read
        // but dropped.
        rows[path] = {std::stoull(size), std::stoull(alloc), std::stoull(files),
                      std::stoull(folders)};
        pos = end + 2;
    }
    return rows;
}

TEST_F(HeadlessRun, AgreesWithAnIndependentWalk) {
    // Both walks run as uid 65534 through setpriv, which needs root, and the independent walk
    // needs python3.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 ||
        ::access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and python3";
    }
    namespace fs = std::filesystem;
    const fs::path tree = dir / "tree";
    // The tree covers a hidden folder, a hard link, symlinks to a folder, a file and nowhere, a
    // name with non-UTF-8 bytes (\xe9 and \xff), and a sparse file.
    test::WriteFile(tree / ".hidden" / "h.txt", std::string(3000, 'h'));
    test::WriteFile(tree / "docs" / "a.txt", std::string(70000, 'a'));
    test::WriteFile(tree / "locked" / "secret.txt", "s");
    test::WriteFile(tree / std::string("caf\xe9-\xff.bin"), std::string(123, 'c'));
    fs::create_hard_link(tree / "docs" / "a.txt", tree / "docs" / "a-again.txt");
    fs::create_symlink(tree / "docs", tree / "docs-link");
    fs::create_symlink(tree / "docs" / "a.txt", tree / "file-link");
    fs::create_symlink(tree / "nowhere", tree / "dangling");
    { std::ofstream sparse(tree / "sparse.img"); }
    // The sparse file's size is 1 << 28 = 268435456 bytes while little or nothing is allocated, so
    // size and allocated differ.
    fs::resize_file(tree / "sparse.img", uint64_t{1} << 28);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        // std::filesystem::permissions follows symlinks by default, so symlinks are skipped to
        // avoid changing their targets' modes or failing on the dangling link.
        if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(dir.path(), fs::perms::all);
    // The mode is set after the loop, which would otherwise open it again.
    fs::permissions(tree / "locked", fs::perms::owner_all); // unreadable for the walkers below

    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    auto args = asNobody;
    args.insert(args.end(),
                {DUSKMAP_BINARY, "--export=" + (dir / "out.csv").string(), tree.string()});
    // Both walkers run as the same uid, so they see the same unreadable folder.
    const auto ours = test::RunProcess("/usr/bin/setpriv", args, {"HOME=" + dir.str()});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    args = asNobody;
    args.insert(args.end(), {"/usr/bin/python3",
                             std::string(DUSKMAP_SOURCE_DIR) + "/tests/tools/independent_walk.py",
                             tree.string()});
    const auto theirs = test::RunProcess("/usr/bin/setpriv", args);
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;

    const auto exported = exportedRows(test::ReadFile(dir / "out.csv"));
    std::istringstream lines(theirs.out);
    size_t compared = 0;
    // Each line of the walk is a path, a tab, then four numbers in the same order as exportedRows.
    // compared counts the lines, and each path must be present exactly once in the export.
    for (std::string line; std::getline(lines, line); ++compared) {
        std::istringstream fields(line);
        std::string path;
        std::array<uint64_t, 4> expected{};
        std::getline(fields, path, '\t');
        for (auto& value : expected)
            fields >> value;
        SCOPED_TRACE(path);
        ASSERT_EQ(exported.count(path), 1u);
        EXPECT_EQ(exported.at(path), expected);
    }
    // Equal counts mean neither side has extra rows. The lower bound keeps two empty results from
    // passing.
    EXPECT_EQ(compared, exported.size());
    EXPECT_GE(compared, 12u);
}

// A folder that may be listed but not entered (read without execute permission), scanned by
// a user who is not root: its entries keep their names with size 0 and the run says so.
TEST_F(HeadlessRun, EntriesOfAFolderThatCannotBeEnteredAreKeptByName) {
    // Switching to uid 65534 through setpriv needs root.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    namespace fs = std::filesystem;
    const fs::path tree = dir / "tree";
    test::WriteFile(tree / "open" / "a.txt", std::string(100, 'a'));
    test::WriteFile(tree / "listonly" / "sized.bin", std::string(5000, 's'));
    test::WriteFile(tree / "listonly" / "sub" / "deeper.txt", "d");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(dir.path(), fs::perms::all);
    // listonly becomes r--r--r--: it can be listed, but its entries cannot be stat'ed and it
    // cannot be entered.
    fs::permissions(tree / "listonly",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto result = test::RunProcess(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", DUSKMAP_BINARY,
                             "--export=" + (dir / "out.csv").string(), tree.string()});
    // Full permissions come back right after the run, before any assertion can end the test.
    fs::permissions(tree / "listonly", fs::perms::all);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The folder itself and the subfolder whose content stays unknown.
    EXPECT_NE(result.err.find("2 folders could not be read completely"), std::string::npos)
        << result.err;
    const std::string csv = test::ReadFile(dir / "out.csv");
    // Entries of the folder keep their names but carry size 0, both files and subfolders.
    EXPECT_NE(csv.find("\"" + tree.string() + "/listonly/sized.bin\",0,"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\"" + tree.string() + "/listonly/sub/\",0,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"" + tree.string() + "/open/a.txt\",100,"), std::string::npos) << csv;
}

// A scripted export never reads or writes the window's settings: a portable copy's file beside
// the program stays byte for byte as it was, and is not even replaced by an equal one.
TEST(HeadlessSettings, ExportLeavesTheSettingsFileAlone) {
    test::TempDir dir;
    // The program is copied into its own bin folder so that Duskmap3.ini can sit beside the copy.
    const auto program = dir / "bin" / "duskmap";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(DUSKMAP_BINARY, program);
    const auto ini = program.parent_path() / "Duskmap3.ini";
    const std::string stored = "[frmDuskmapMain]\r\ncol0width=300\r\nFormWidth=1000\r\n"
                               "NormPos=0,0,1000,700\r\nlanguage=en\r\n";
    test::WriteFile(ini, stored);
    // The inode and the modification time's nanoseconds are recorded. A rename-based replacement
    // would change the inode, and a rewrite in place would change the time.
    struct stat before {};
    ASSERT_EQ(::stat(ini.c_str(), &before), 0);
    test::WriteFile(dir / "data" / "a.txt", "abc");
    const test::ProcessResult run =
        test::RunProcess(program.string(), {"--export=" + (dir / "out.csv").string(),
                                            "--exporttreemap=" + (dir / "map.png").string(),
                                            "--treemapsize=64x48", (dir / "data").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.csv"));
    struct stat after {};
    ASSERT_EQ(::stat(ini.c_str(), &after), 0);
    EXPECT_EQ(test::ReadFile(ini), stored);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // No temporary settings file may be left next to it.
    EXPECT_FALSE(std::filesystem::exists(program.parent_path() / "Duskmap3.ini.tmp"));
}

} // namespace
} // namespace duskmap
