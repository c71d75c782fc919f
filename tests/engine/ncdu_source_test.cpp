// SPDX-License-Identifier: MIT
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "engine/ncdu_source.h"
#include "engine/ntfs_files.h"
#include "engine/scan_session.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// The windowBits value 15 + 16 selects the gzip wrapper. The output buffer is deflateBound plus a
// margin, so one Z_FINISH call should finish the stream, and the string is then cut to total_out.
std::string gzipped(const std::string& text, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// prefix, then count bytes of fill, compressed a piece at a time: a bomb without its text.
std::string gzipBomb(const std::string& prefix, char fill, size_t count) {
    // The count of fill bytes rounds up to whole 1 MiB pieces, so 64 << 20 feeds 64 pieces. Only
    // one piece and a 64 KiB buffer are ever held in memory, while the output stays small.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string piece(size_t{1} << 20, fill);
    std::vector<char> buffer(size_t{1} << 16);
    const auto feed = [&](const std::string& data, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        // deflate can hold back output. The loop repeats while the buffer came back full, so
        // nothing stays inside the stream.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(prefix, Z_NO_FLUSH);
    for (size_t done = 0; done < count; done += piece.size())
        feed(piece, Z_NO_FLUSH);
    // Finishing with empty input flushes what is pending and writes the gzip trailer.
    feed(std::string(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

// How much the resident memory grows at most while work runs, in a child process of its own
// (the test's own peak does not hide it).
int64_t peakGrowthKiB(const std::function<void()>& work) {
    // VmHWM is the process's peak resident set in kB. The value is -1 when the line is absent, as
    // on systems without /proc.
    const auto highWater = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) return static_cast<int64_t>(std::stoll(line.substr(6)));
        return int64_t{-1};
    };
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    // The child measures its own high-water mark before and after work and sends the 8-byte
    // difference through the pipe. _exit keeps gtest's shutdown from running twice.
    const pid_t child = fork();
    if (child == 0) {
        const int64_t before = highWater();
        work();
        const int64_t growth = highWater() - before;
        (void)!write(pipeFds[1], &growth, sizeof growth);
        _exit(0);
    }
    int64_t growth = -1;
    (void)!read(pipeFds[0], &growth, sizeof growth);
    close(pipeFds[0]);
    close(pipeFds[1]);
    waitpid(child, nullptr, 0);
    return growth;
}

// This is an ncdu export header: major version 1, minor 2, then a metadata object. Tests append
// the root folder's array and the closing bracket.
const std::string kHead = R"([1,2,{"progname":"ncdu","progver":"1.18","timestamp":1},)";

// scan is owned here. ok means the session returned a scan, and error carries the plan's or the
// session's message.
struct Loaded {
    std::unique_ptr<TNTFS_FILES> scan;
    bool ok = false;
    std::string error;
};

// Going through PlanScanSource means the file is recognised by its content before the session
// runs. The result is then cast to TNTFS_FILES for inspection.
Loaded load(const std::filesystem::path& file) {
    Loaded r;
    TSourcePlan plan = PlanScanSource(file.string(), {});
    if (!plan.source) {
        r.error = plan.error;
        return r;
    }
    EXPECT_EQ(plan.source->kind, TScanSource::NcduExport) << file;
    TScanSession session(*plan.source);
    TScanSession::TOutcome outcome = session.Run();
    r.ok = outcome.scan != nullptr;
    r.error = outcome.error;
    r.scan.reset(static_cast<TNTFS_FILES*>(outcome.scan.release()));
    return r;
}

// Each test gets its own temporary directory. loadText writes text there under name and loads it.
class NcduSource : public ::testing::Test {
  protected:
    Loaded loadText(const std::string& text, const std::string& name = "export") {
        const auto path = dir / name;
        test::WriteFile(path, text);
        return load(path);
    }
    test::TempDir dir;
};

TEST_F(NcduSource, EveryFieldOfTheFormatIsHonoured) {
    // Root on device 7; a hard-linked file named twice (the first name in a walk's order is the
    // root's own entry, listed after the folder that holds the second); a read error; every kind
    // of exclusion; a symbolic link and a FIFO (by mode); a read-only hidden file; a folder on
    // another device with content; an entry without mtime.
    const std::string text =
        kHead +
        R"([{"name":"/srv/data/","asize":4096,"dsize":4096,"dev":7,"mtime":1700000000},
[{"name":"sub","asize":4096,"dsize":4096,"read_error":true},
{"name":"second","asize":100,"dsize":4096,"ino":42,"hlnkc":true,"nlink":2}],
{"name":"first","asize":100,"dsize":4096,"ino":42,"hlnkc":true,"nlink":2,"mtime":1600000000},
{"name":"pat","excluded":"pattern","asize":5},
{"name":"other","excluded":"otherfs"},
{"name":"proc","excluded":"kernfs"},
{"name":"firm","excluded":"frmlnk"},
{"name":"ln","asize":7,"notreg":true,"mode":41471},
{"name":"fifo","asize":0,"dsize":0,"notreg":true,"mode":4516},
{"name":".ro","asize":3,"dsize":4096,"mode":33060,"uid":1000,"gid":1000},
[{"name":"mnt","dev":8},{"name":"hidden-below","asize":999}],
{"name":"plain","asize":10,"dsize":4096,"extra":{"nested":[1,2,{"x":null}]}}]])";
    auto r = loadText(text);
    ASSERT_TRUE(r.ok) << r.error;
    const TNTFS_FILES& scan = *r.scan;
    const auto nodes = test::NodesByPath(scan);
    EXPECT_FALSE(scan.FSourceCutShort);
    EXPECT_EQ(scan.PathSeparator(), '/');
    const TMFT_RECORD* root = scan.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), "/srv/data");
    // ncdu mtimes are Unix seconds, and 25569 days puts the Unix epoch in day-count form. So
    // 1700000000 / 86400 ≈ 19675.93 gives about 45244.93.
    EXPECT_NEAR(root->ModifiedDate, 25569.0 + 1700000000 / 86400.0, 1e-6);

    ASSERT_TRUE(nodes.count("/srv/data/first"));
    ASSERT_TRUE(nodes.count("/srv/data/sub/second"));
    // The two names share inode 42. The entry in the root folder is counted, and the one under sub
    // is flagged, so the link's allocation counts once.
    EXPECT_FALSE(nodes.at("/srv/data/first")->DoNotCountFlag());
    EXPECT_TRUE(nodes.at("/srv/data/sub/second")->DoNotCountFlag());
    EXPECT_EQ(nodes.at("/srv/data/first")->FileSize, 100u);
    EXPECT_NEAR(nodes.at("/srv/data/first")->ModifiedDate, 25569.0 + 1600000000 / 86400.0, 1e-6);
    // An entry without mtime gets a date of 0.
    EXPECT_EQ(nodes.at("/srv/data/plain")->ModifiedDate, 0.0);

    // The read_error on sub marks exactly one folder as incomplete, recorded by its full path.
    EXPECT_EQ(scan.FIncompleteFolders, 1);
    EXPECT_EQ(scan.FIncompleteFolderPaths, std::vector<std::string>{"/srv/data/sub"});

    const TMFT_RECORD* pat = nodes.at("/srv/data/pat");
    EXPECT_FALSE(pat->IsFolder());
    // An entry excluded by pattern stays a file, but its asize of 5 is dropped.
    EXPECT_EQ(pat->FileSize, 0u);
    // The otherfs, kernfs and frmlnk exclusions all become folders marked as reparse points.
    for (const char* mount : {"/srv/data/other", "/srv/data/proc", "/srv/data/firm"}) {
        const TMFT_RECORD* node = nodes.at(mount);
        EXPECT_TRUE(node->IsFolder()) << mount;
        EXPECT_TRUE(node->Has(kReparsePoint)) << mount;
    }
    const TMFT_RECORD* mnt = nodes.at("/srv/data/mnt");
    EXPECT_TRUE(mnt->IsFolder());
    EXPECT_TRUE(mnt->Has(kReparsePoint));
    // A dev of 8 differs from the root's 7, so mnt is kept as a mount point and the entries listed
    // inside it are dropped.
    EXPECT_FALSE(nodes.count("/srv/data/mnt/hidden-below"));
    EXPECT_TRUE(scan.Children(mnt).empty());

    const TMFT_RECORD* ln = nodes.at("/srv/data/ln");
    EXPECT_TRUE(ln->Has(kReparsePoint));
    EXPECT_EQ(ln->FileSize, 7u);
    EXPECT_TRUE(nodes.at("/srv/data/fifo")->Has(kSystem));
    const TMFT_RECORD* ro = nodes.at("/srv/data/.ro");
    EXPECT_TRUE(ro->Has(kReadOnly));
    EXPECT_TRUE(ro->Has(kHidden));
    EXPECT_TRUE(ro->Has(kArchive));
    EXPECT_TRUE(nodes.at("/srv/data/sub")->Has(kDirectory));

    // Folders have no size of their own; the hard link's allocation counts once.
    const TFolderTotals t = scan.Totals(root);
    // Apparent sizes count both hard-link names (100 + 100), plus ln, .ro and plain. Folders, pat
    // and fifo add 0.
    EXPECT_EQ(t.SubFoldersTotSize, 100u + 100u + 7u + 3u + 10u);
    // Only first, .ro and plain add 4096 each. The second link name and the folders sub and the
    // root add nothing.
    EXPECT_EQ(t.SubFoldersTotSizeAlloc, 4096u + 4096u + 4096u);
}

// What a bad export gives: refused (error holds the words), or read as far as it goes.
struct BadCase {
    const char* name;
    std::string bytes;
    bool read;                      // a scan comes back
    const char* words;              // in the error, or in the scan's note; "" for none
    bool cutShort;                  // the export broke off
    std::vector<std::string> paths; // every node of the scan, when read
    // A value of -1 skips the incomplete-folder check.
    int64_t incomplete = 0;
};

// This builds depth nested folders all named "d", with a single one-byte file f at the bottom. The
// closing brackets are depth for the folders, plus two for the root array and the document. That
// makes depth + 2 nodes in all.
std::string deepFolders(int depth) {
    std::string text = kHead + R"([{"name":"/deep"})";
    for (int i = 0; i < depth; ++i)
        text += R"(,[{"name":"d"})";
    text += R"(,{"name":"f","asize":1})";
    text += std::string(depth, ']');
    return text + "]]";
}

std::string cut(const std::string& text, size_t keep) {
    return text.substr(0, keep);
}

std::vector<BadCase> badCases() {
    const std::string whole = kHead + R"([{"name":"/r"},{"name":"a","asize":5},
[{"name":"d"},{"name":"f","asize":3},{"name":"g","asize":4}]]])";
    // The export stops just before g's object, so /r and /r/d are both left unclosed. That is why
    // that case expects 2 incomplete folders.
    const std::string truncated = cut(whole, whole.find(R"({"name":"g")"));
    // A name string of 64 MiB of 'x' that never closes.
    const std::string bomb = gzipBomb(kHead + R"([{"name":"/r"},{"name":"a","asize":5},{"name":")",
                                      'x', size_t{64} << 20);
    const std::string blanks =
        gzipBomb(kHead + R"([{"name":"/r"},{"name":"a","asize":5},)", ' ', size_t{64} << 20);
    const std::string gzWhole = gzipped(whole);
    // 100000 nested arrays sit where the metadata object belongs, and they must be skipped without
    // recursion before the root folder at /j.
    std::string deepJunk = R"([1,2,)" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(,[{"name":"/j"},{"name":"x","asize":1}]])";
    // In the "concatenated gzip members" case the split at byte 80 falls inside the first folder,
    // so reading must carry on into the second member. "truncated gzip" checks only the cut-short
    // flag and its empty note.
    return {
        {"truncated", truncated, true, "cut short", true, {"/r", "/r/a", "/r/d", "/r/d/f"}, 2},
        {"truncated gzip", cut(gzWhole, gzWhole.size() - 30), true, "", true, {}, -1},
        {"concatenated gzip members",
         gzipped(whole.substr(0, 80)) + gzipped(whole.substr(80)),
         true,
         "",
         false,
         {"/r", "/r/a", "/r/d", "/r/d/f", "/r/d/g"}},
        {"damaged in the middle",
         cut(whole, whole.find("{\"name\":\"g")) + "}x]]]",
         true,
         "damaged",
         true,
         {"/r", "/r/a", "/r/d", "/r/d/f"},
         2},
        {"wrong version", R"([2,0,{},[{"name":"/r"}]])", false, "version 2", false, {}},
        {"version as a fraction",
         R"([1.5,0,{},[{"name":"/r"}]])",
         false,
         "only version 1",
         false,
         {}},
        {"not an export", R"([1,2,{},{"name":"/r"}])", false, "not an ncdu export", false, {}},
        {"cut in the root", cut(whole, kHead.size() + 5), false, "not an ncdu export", false, {}},
        {"no root name", kHead + R"([{"asize":1}]])", false, "not an ncdu export", false, {}},
        {"deep folders", deepFolders(100000), true, "", false, {}, 0},
        {"deep junk in the metadata", deepJunk, true, "", false, {"/j", "/j/x"}},
        {"huge number",
         kHead + R"([{"name":"/r"},{"name":"a","asize":5},
{"name":"b","asize":99999999999999999999999}]])",
         true,
         "out of range",
         true,
         {"/r", "/r/a"},
         1},
        {"number beyond 2^60",
         kHead + R"([{"name":"/r"},{"name":"a","asize":18446744073709551615}]])",
         true,
         "out of range",
         true,
         {"/r"},
         1},
        {"exponent too large",
         kHead + R"([{"name":"/r"},{"name":"a","asize":1e400}]])",
         true,
         "",
         true,
         {"/r"},
         1},
        {"negative size",
         kHead + R"([{"name":"/r"},{"name":"a","asize":-5}]])",
         true,
         "out of range",
         true,
         {"/r"},
         1},
        {"duplicate names",
         kHead + R"([{"name":"/r"},{"name":"a","asize":1},{"name":"a","asize":2},
[{"name":"a"},{"name":"x","asize":9}],[{"name":"b"}],[{"name":"b"},{"name":"y"}]]])",
         true,
         "named like an earlier entry",
         false,
         {"/r", "/r/a", "/r/b"}},
        {"bad names",
         kHead + R"([{"name":"/r"},{"name":""},{"name":"x/y"},{"name":".."},
{"asize":3},{"name":"ok"}]])",
         true,
         "without a usable name",
         false,
         {"/r", "/r/ok"}},
        {"non-UTF-8 name",
         kHead + "[{\"name\":\"/r\"},{\"name\":\"bad\xFF\xFEname\",\"asize\":1}]]",
         true,
         "",
         false,
         {"/r", "/r/bad\xFF\xFEname"}},
        {"escaped name",
         kHead + R"([{"name":"/r"},{"name":"t\tab\u00e9\"q\\"}]])",
         true,
         "",
         false,
         {"/r", "/r/t\tab\xC3\xA9\"q\\"}},
        {"gzip bomb", bomb, true, "more than 1 MiB", true, {"/r", "/r/a"}, 1},
        {"blank bomb", blanks, true, "more than 1 MiB", true, {"/r", "/r/a"}, 1},
        {"trailing data ignored",
         whole + "garbage",
         true,
         "",
         false,
         {"/r", "/r/a", "/r/d", "/r/d/f", "/r/d/g"}},
    };
}

TEST_F(NcduSource, BadExportsAreRefusedOrReadAsFarAsTheyGo) {
    for (const BadCase& c : badCases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "bad";
        test::WriteFile(path, c.bytes);
        Loaded r;
        {
            // The source kind is given directly, skipping content detection, so inputs that
            // detection would reject still reach the parser. The session is scoped to end before
            // the checks.
            TScanSession session(TScanSource{TScanSource::NcduExport, path.string(), {}});
            TScanSession::TOutcome outcome = session.Run();
            r.ok = outcome.scan != nullptr;
            r.error = outcome.error;
            r.scan.reset(static_cast<TNTFS_FILES*>(outcome.scan.release()));
        }
        ASSERT_EQ(r.ok, c.read) << r.error;
        if (!c.read) {
            EXPECT_NE(r.error.find(c.words), std::string::npos) << r.error;
            continue;
        }
        const TNTFS_FILES& scan = *r.scan;
        EXPECT_FALSE(scan.WasError);
        EXPECT_EQ(scan.FSourceCutShort, c.cutShort) << scan.ErrorMEssage;
        // An empty words string is always found. Those cases are checked instead by the following
        // test, which requires an empty note when the export was not cut short.
        EXPECT_NE(scan.ErrorMEssage.find(c.words), std::string::npos) << scan.ErrorMEssage;
        if (!c.cutShort && std::string_view(c.words).empty()) {
            EXPECT_EQ(scan.ErrorMEssage, "");
        }
        if (!c.paths.empty()) {
            std::vector<std::string> paths;
            for (const auto& [p, node] : test::NodesByPath(scan))
                paths.push_back(p);
            std::vector<std::string> expected = c.paths;
            // The expected paths are sorted before they are compared with the paths the scan
            // produced.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(paths, expected);
        }
        // Cases that leave incomplete at -1 skip this check.
        if (c.incomplete >= 0) {
            EXPECT_EQ(scan.FIncompleteFolders, c.incomplete);
        }
    }
}

TEST_F(NcduSource, BombsCostAChunkNotWhatTheyInflateTo) {
    // 64 MiB of one name, and of blanks, each from a file of about 64 KiB.
    for (const char fill : {'x', ' '}) {
        const std::string prefix =
            kHead + (fill == 'x' ? R"([{"name":"/r"},{"name":")" : R"([{"name":"/r"},)");
        const std::string bomb = gzipBomb(prefix, fill, size_t{64} << 20);
        // The compressed file must stay under 1 MiB while it inflates to 64 MiB.
        ASSERT_LT(bomb.size(), size_t{1} << 20);
        test::WriteFile(dir / "bomb", bomb);
        const int64_t growth = peakGrowthKiB([&] {
            auto r = load(dir / "bomb");
            // In the child, a failed load or an export that was not cut short ends the work with
            // status 1 and reports no growth.
            if (!r.ok || !r.scan->FSourceCutShort) _exit(1);
        });
        EXPECT_GE(growth, 0);
        // The peak must grow by less than 16 MiB, a quarter of what the bomb inflates to.
        EXPECT_LT(growth, 16 * 1024) << "KiB";
    }
}

TEST_F(NcduSource, DuplicateKeepsTheFirstEntryAndItsSize) {
    // The second "a" with asize 2 is dropped, and the first one's size of 1 is kept.
    auto r = loadText(kHead + R"([{"name":"/r"},{"name":"a","asize":1},{"name":"a","asize":2}]])");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(test::NodesByPath(*r.scan).at("/r/a")->FileSize, 1u);
}

// Folders of every size keep the first of two entries of one name, whichever comes between.
TEST_F(NcduSource, DuplicatesAreFoundInFoldersSmallAndLarge) {
    // The counts sit on both sides of 32. The trailing f0 duplicates the first f0 unless others is
    // 0, when it is new. So others = 0 gives 3 nodes (root, a, f0), and others = 5 gives 7.
    for (const int others : {0, 5, 31, 32, 33, 200}) {
        std::string text = kHead + R"([{"name":"/r"},{"name":"a","asize":1})";
        for (int i = 0; i < others; ++i)
            text += R"(,{"name":"f)" + std::to_string(i) + R"(","asize":10})";
        text += R"(,{"name":"a","asize":2},{"name":"f0","asize":3}]])";
        auto r = loadText(text);
        ASSERT_TRUE(r.ok) << others;
        const auto nodes = test::NodesByPath(*r.scan);
        EXPECT_EQ(nodes.at("/r/a")->FileSize, 1u) << others;
        EXPECT_EQ(r.scan->FFileList.size(), static_cast<size_t>(others + 2 + (others == 0)))
            << others;
        if (others > 0) {
            // The later f0 with asize 3 is dropped, keeping 10.
            EXPECT_EQ(nodes.at("/r/f0")->FileSize, 10u) << others;
        }
    }
}

TEST_F(NcduSource, HundredThousandLevelsAreReadWithoutRecursion) {
    auto r = loadText(deepFolders(100000));
    ASSERT_TRUE(r.ok) << r.error;
    // The root, 100000 folders and one file make 100002 records.
    EXPECT_EQ(r.scan->FFileList.size(), 100002u);
    EXPECT_EQ(r.scan->Totals(r.scan->Root()).SubFoldersNumDirs, 100000);
    EXPECT_EQ(r.scan->Totals(r.scan->Root()).SubFoldersTotSize, 1u);
}

TEST_F(NcduSource, RecognisedByContentWhateverTheName) {
    const std::string text = kHead + R"([{"name":"/r"},{"name":"a","asize":5}]])";
    test::WriteFile(dir / "list.csv", text);
    test::WriteFile(dir / "x.gz", gzipped(text));
    // Valid JSON that lacks the export's shape is not recognised, and neither is a zero-filled
    // MFT-sized file.
    test::WriteFile(dir / "plain.json", R"([1,2,3])");
    test::WriteFile(dir / "data.mft", std::string(4096, '\0'));
    EXPECT_TRUE(IsNcduExport((dir / "list.csv").string()));
    EXPECT_TRUE(IsNcduExport((dir / "x.gz").string()));
    EXPECT_FALSE(IsNcduExport((dir / "plain.json").string()));
    EXPECT_FALSE(IsNcduExport((dir / "data.mft").string()));
    // Neither the .csv name nor a gzip wrapper stops the file loading, and both give the same
    // total of 5.
    for (const char* name : {"list.csv", "x.gz"}) {
        auto r = load(dir / name);
        ASSERT_TRUE(r.ok) << name << r.error;
        EXPECT_EQ(r.scan->Totals(r.scan->Root()).SubFoldersTotSize, 5u);
    }
}

} // namespace
} // namespace duskmap
