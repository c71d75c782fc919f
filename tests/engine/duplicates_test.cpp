// SPDX-License-Identifier: MIT
// Duplicate files of a scanned tree: groups, hard links, links, changed files, folder shares and
// folder copies.
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include "duplicate_tree.h"
#include "engine/duplicates.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Fixture for the duplicate search: each test gets a fresh temporary folder filled by
// MakeDuplicateTree, and the scan is made lazily by the first find(). A test can therefore scan,
// change files on disk and only then search, so the search meets files that no longer match the
// scan.
class Duplicates : public ::testing::Test {
  protected:
    void SetUp() override { test::MakeDuplicateTree(dir.path()); }
    // Runs FindDuplicates over the cached scan with a fresh progress object (not cancelled) and
    // two threads; a minSize of 1 lets every non-empty duplicate count.
    TDuplicateResult find(uint64_t minSize = 1) {
        // Only the first call scans, so MinimumSizeLeavesSmallerFilesOut can search four times
        // over one scan, and a scan made by the test itself is kept.
        if (!scan) scan = test::ScanAndTotal(dir.str());
        TDuplicateProgress progress;
        TDuplicateOptions options;
        options.minSize = minSize;
        options.threads = 2;
        return FindDuplicates(*scan, options, progress);
    }
    // Paths relative to the temporary folder keep the expectations independent of where that
    // folder was made.
    std::string rel(const TMFT_RECORD* n) const {
        return fs::path(scan->GetFullPath(n)).lexically_relative(dir.path()).string();
    }
    // Each group as its size and the names of its copies ("name+link" for hard links).
    std::vector<std::pair<uint64_t, std::set<std::string>>> groups(const TDuplicateResult& r) {
        std::vector<std::pair<uint64_t, std::set<std::string>>> out;
        for (const TDuplicateGroup& g : r.Groups()) {
            std::set<std::string> copies;
            for (const TDuplicateCopy& c : g.copies) {
                // A set sorts the copy's own name with its hard links, so
                // "a/small.txt+links/hard.txt" comes out the same whichever name the finder took
                // as the node.
                std::set<std::string> names{rel(c.node)};
                for (const TMFT_RECORD* link : c.links)
                    names.insert(rel(link));
                std::string joined;
                for (const std::string& name : names)
                    joined += (joined.empty() ? "" : "+") + name;
                copies.insert(joined);
            }
            // The result's group order is kept, so a comparison with the expected vector also
            // checks the ordering.
            out.emplace_back(g.size, copies);
        }
        return out;
    }
    // Maps a relative folder path to its entry in the result. A folder missing from the result
    // records a failure and yields a static empty folder, so the caller's checks still run without
    // indexing out of range.
    const TDuplicateFolder& folder(const TDuplicateResult& r, const std::string& relative) {
        const auto nodes = test::NodesByPath(*scan);
        const int32_t at = r.FolderIndex(nodes.at((dir / relative).string()));
        EXPECT_GE(at, 0) << relative;
        // Static, so the returned reference stays valid after the call.
        static const TDuplicateFolder none;
        return at < 0 ? none : r.Folders()[at];
    }
    test::TempDir dir;
    std::unique_ptr<TNTFS_FILES> scan;
};

TEST_F(Duplicates, FindsTheGroupsLargestWasteFirst) {
    const TDuplicateResult r = find();
    using G = std::pair<uint64_t, std::set<std::string>>;
    const std::vector<G> expected = {
        {200 * 1024, {"a/big.bin", "b/big_copy.bin", "c/x.bin"}},
        {150 * 1024, {"photos/p1.jpg", "photos_copy/p1.jpg"}},
        {80 * 1024, {"photos/p2.jpg", "photos_copy/p2.jpg"}},
        {10 * 1024, {"photos/sub/p3.jpg", "photos_copy/sub/p3.jpg"}},
        {5000, {"a/small.txt+links/hard.txt", "b/small_copy.txt"}},
    };
    EXPECT_EQ(groups(r), expected);
    // The waste of a group is its size times the copies beyond the first: three copies of 204800
    // bytes waste 2 × 204800 = 409600.
    EXPECT_EQ(r.Groups()[0].Wasted(), 2u * 200 * 1024);
    // The 5000-byte group wastes 5000 once: its copies are small.txt (with its hard link) and
    // small_copy.txt, and the link adds no copy.
    EXPECT_EQ(r.Wasted(), 2u * 200 * 1024 + (150 + 80 + 10) * 1024 + 5000);
    EXPECT_EQ(r.SkippedChanged, 0);
    EXPECT_EQ(r.Unreadable, 0);
    EXPECT_FALSE(r.Cancelled);
    // Hashes are XXH3-128 of the contents: the copies of a group share one, groups differ.
    EXPECT_EQ(r.Groups()[0].hash.Hex().size(), 32u);
    EXPECT_NE(r.Groups()[0].hash, r.Groups()[1].hash);
}

TEST_F(Duplicates, MinimumSizeLeavesSmallerFilesOut) {
    // Each case gives a minimum size and the group sizes expected at it. The 80 KiB case keeps the
    // 80 KiB group, so a file exactly at the minimum is included. The default minimum leaves every
    // group of this tree out.
    const struct {
        uint64_t minSize;
        std::vector<uint64_t> sizes;
    } kCases[] = {
        {kDefaultDuplicateMinSize, {}},
        {100 * 1024, {200 * 1024, 150 * 1024}},
        {80 * 1024, {200 * 1024, 150 * 1024, 80 * 1024}},
        {0, {200 * 1024, 150 * 1024, 80 * 1024, 10 * 1024, 5000}},
    };
    for (const auto& c : kCases) {
        std::vector<uint64_t> sizes;
        // Every case searches again over the same cached scan.
        const TDuplicateResult r = find(c.minSize);
        for (const TDuplicateGroup& g : r.Groups())
            sizes.push_back(g.size);
        EXPECT_EQ(sizes, c.sizes) << c.minSize;
    }
}

// c's only file is in a's group, so c is marked a copy of a. a holds five files but only two
// duplicates, so it gets no mark in return. photos and photos_copy match file for file and mark
// each other.
TEST_F(Duplicates, FolderSharesAndCopies) {
    const TDuplicateResult r = find();
    const struct {
        std::string folder;
        int64_t duplicateFiles;
        int64_t files;
        uint64_t bytes;
        std::string copyOf; // empty: no mark
    } kCases[] = {
        {"a", 2, 5, 200 * 1024 + 5000, ""}, // big, mid1, small, to_big, empty
        {"b", 2, 4, 200 * 1024 + 5000, ""},
        {"c", 1, 1, 200 * 1024, "a"},
        {"links", 1, 3, 5000, ""},
        {"photos", 3, 3, 240 * 1024, "photos_copy"},
        {"photos_copy", 3, 3, 240 * 1024, "photos"},
        {"photos/sub", 1, 1, 10 * 1024, "photos_copy/sub"},
        {"photos_copy/sub", 1, 1, 10 * 1024, "photos/sub"},
    };
    for (const auto& c : kCases) {
        const TDuplicateFolder& f = folder(r, c.folder);
        EXPECT_EQ(f.duplicateFiles, c.duplicateFiles) << c.folder;
        EXPECT_EQ(f.files, c.files) << c.folder;
        EXPECT_EQ(f.duplicateBytes, c.bytes) << c.folder;
        // A null copyOf is compared as the empty string, the "no mark" of the cases.
        EXPECT_EQ(f.copyOf ? rel(f.copyOf) : "", c.copyOf) << c.folder;
    }
    // The top folder first, every folder after its parent, children by duplicated bytes.
    ASSERT_FALSE(r.Folders().empty());
    // The first folder entry is the scan's first node, the top of the tree.
    EXPECT_EQ(r.Folders()[0].node, scan->FFileList[0]);
    // Twelve names, but a copy and its hard link in the tree are one copy.
    EXPECT_EQ(r.Folders()[0].duplicateFiles, 11);
    // Each parent index is below its child's, so a forward pass over the folders visits every
    // parent before its children.
    for (size_t i = 1; i < r.Folders().size(); ++i)
        EXPECT_LT(r.Folders()[i].parent, static_cast<int32_t>(i));
    const auto& top = r.Folders()[0].children;
    // The top folder's children run in non-increasing order of duplicated bytes.
    for (size_t i = 1; i < top.size(); ++i)
        EXPECT_GE(r.Folders()[top[i - 1]].duplicateBytes, r.Folders()[top[i]].duplicateBytes);
}

// The scan is taken first, then one copy gets a new size and another is removed. find() reuses
// that stale scan, so the search itself must notice both files: two skipped. The 200 KiB group
// keeps its two unchanged copies; the 80 KiB group is left with one file and disappears.
TEST_F(Duplicates, FilesChangedSinceTheScanAreSkippedAndCounted) {
    scan = test::ScanAndTotal(dir.str());
    test::WriteFile(dir / "b" / "big_copy.bin", test::RandomBytes(200 * 1024 + 1, 1));
    fs::remove(dir / "photos_copy" / "p2.jpg");
    const TDuplicateResult r = find();
    EXPECT_EQ(r.SkippedChanged, 2);
    ASSERT_FALSE(r.Groups().empty());
    EXPECT_EQ(groups(r).front().second, (std::set<std::string>{"a/big.bin", "c/x.bin"}));
    for (const TDuplicateGroup& g : r.Groups())
        EXPECT_NE(g.size, 80u * 1024);
}

TEST_F(Duplicates, ReadsOnlyHeadAndTailOfFilesThatDifferThere) {
    // Two 4 MiB files alike but for their first byte: 128 KiB of each is read, not 4 MiB.
    std::string content = test::RandomBytes(4 << 20, 9);
    test::WriteFile(dir / "d" / "one.bin", content);
    // Flips the lowest bit of the first byte: the sizes stay equal while the contents differ at
    // the very start.
    content[0] ^= 1;
    test::WriteFile(dir / "d" / "two.bin", content);
    const TDuplicateResult r = find(1 << 20);
    EXPECT_TRUE(r.Groups().empty());
    // The tree's own files are all under 1 MiB, so these two are the only candidates.
    EXPECT_EQ(r.CandidateFiles, 2);
    EXPECT_EQ(r.CandidateBytes, 2u * (4 << 20));
    // 128 KiB per file, the head and tail the test name speaks of, rather than the whole 4 MiB.
    EXPECT_EQ(r.BytesRead, 2u * 128 * 1024);
}

TEST_F(Duplicates, ReadsIdenticalFilesOnceAndHashesThemWhole) {
    // Two identical 4 MiB files: the head once, the tail twice, the rest once, each.
    const std::string content = test::RandomBytes(4 << 20, 10);
    test::WriteFile(dir / "d" / "one.bin", content);
    test::WriteFile(dir / "e" / "two.bin", content);
    const TDuplicateResult r = find(1 << 20);
    ASSERT_EQ(r.Groups().size(), 1u);
    // Per file, 4194304 + 65536 = 4259840 bytes, the 64 KiB tail being read twice; two files give
    // 8519680.
    EXPECT_EQ(r.BytesRead, 2u * ((4 << 20) + 64 * 1024));
    // The hash is the XXH3-128 of the whole contents, as xxhsum -H2 gives it.
    const XXH128_hash_t whole = XXH3_128bits(content.data(), content.size());
    // The result's hash holds the high half first, then the low half.
    EXPECT_EQ(r.Groups()[0].hash, (TDuplicateHash{whole.high64, whole.low64}));
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, whole);
    std::string hex;
    // The canonical digest is the big-endian byte form; each byte becomes two lowercase hex
    // digits, high nibble first.
    for (unsigned char byte : canonical.digest) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    EXPECT_EQ(r.Groups()[0].hash.Hex(), hex);
}

TEST_F(Duplicates, RemovedCopiesLeaveTheGroupOnRefresh) {
    TDuplicateResult r = find();
    const auto nodes = test::NodesByPath(*scan);
    // NodesByPath hands out const pointers; the test marks the nodes deleted in place to stand for
    // files removed after the search.
    const_cast<TMFT_RECORD*>(nodes.at((dir / "c" / "x.bin").string()))->SetDeleted(true);
    const_cast<TMFT_RECORD*>(nodes.at((dir / "photos_copy" / "p1.jpg").string()))->SetDeleted(true);
    // The first name of the hard-linked copy goes; its other name stays the copy.
    const_cast<TMFT_RECORD*>(nodes.at((dir / "a" / "small.txt").string()))->SetDeleted(true);
    // Totals are recalculated before Refresh, so it sees the scan as it stands after the
    // deletions.
    scan->RecalculateTotals();
    r.Refresh(*scan);
    using G = std::pair<uint64_t, std::set<std::string>>;
    const std::vector<G> expected = {
        {200 * 1024, {"a/big.bin", "b/big_copy.bin"}},
        {80 * 1024, {"photos/p2.jpg", "photos_copy/p2.jpg"}},
        {10 * 1024, {"photos/sub/p3.jpg", "photos_copy/sub/p3.jpg"}},
        {5000, {"b/small_copy.txt", "links/hard.txt"}},
    };
    // The 150 KiB group is left with one copy and is gone; the 200 KiB group drops c/x.bin and
    // keeps two.
    EXPECT_EQ(groups(r), expected);
    // c held only x.bin, so it no longer has a folder entry; -1 means none.
    EXPECT_EQ(r.FolderIndex(nodes.at((dir / "c").string())), -1);
    // photos_copy lost p1, so each file it still holds has its copy in photos, and it keeps its
    // mark.
    EXPECT_EQ(folder(r, "photos_copy").copyOf, nodes.at((dir / "photos").string()));
    EXPECT_EQ(folder(r, "photos").copyOf, nullptr); // p1.jpg has no copy any more
}

TEST_F(Duplicates, SourcesWithoutContentsAreNotSupported) {
    scan = test::ScanAndTotal(dir.str());
    EXPECT_TRUE(TDuplicateFinder::Supported(*scan));
    // A CSV listing with only the root folder row: a scan made from it has names and sizes but no
    // contents to hash.
    const std::string csv = (dir / "scan.csv").string();
    test::WriteFile(csv, "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n\"" +
                             dir.str() + "/\",0,0,2024/01/01 00:00:00,16,0,0\r\n");
    const auto fromCsv = test::ScanAndTotal(csv);
    EXPECT_FALSE(TDuplicateFinder::Supported(*fromCsv));
    TDuplicateProgress progress;
    // The search over an unsupported source returns no groups rather than failing.
    EXPECT_TRUE(FindDuplicates(*fromCsv, {}, progress).Groups().empty());
}

TEST_F(Duplicates, CancelLeavesNoGroups) {
    scan = test::ScanAndTotal(dir.str());
    TDuplicateProgress progress;
    // Cancel is set before the call, so the search ends without any group or folder.
    progress.cancel = true;
    TDuplicateOptions options;
    options.minSize = 1;
    const TDuplicateResult r = FindDuplicates(*scan, options, progress);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_TRUE(r.Groups().empty());
    EXPECT_TRUE(r.Folders().empty());
}

// A candidate replaced, before the search or after it took the files' identities and before it
// reads: nothing may hold the search (opening a FIFO to read waits for a writer), the file
// counts as changed and its copy is left alone.
TEST(DuplicatesReplaced, AnythingPutInAFilesPlaceCountsAsChanged) {
    struct TCase {
        const char* what;
        bool beforeSearch; // else once the identities are taken
        void (*replace)(const fs::path& file);
    };
    // Replaces the file with a FIFO at the same path. Opening it for reading would wait for a
    // writer, so the finder has to see it is no longer a regular file before it reads.
    const auto fifo = [](const fs::path& file) {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    };
    const auto socketFile = [](const fs::path& file) {
        fs::remove(file);
        // bind() leaves a socket file at the path; closing the descriptor does not remove that
        // file.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit in sun_path together with its terminating zero.
        ASSERT_LT(file.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, file.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    // A new inode of the same size, as a program that saves through a temporary file leaves.
    const auto otherFile = [](const fs::path& file) {
        // Same size (300 KiB) but other contents; rename puts the new inode in place of the old
        // one in one step.
        test::WriteFile(file.string() + ".new", test::RandomBytes(300 * 1024, 10));
        fs::rename(file.string() + ".new", file);
    };
    const TCase cases[] = {{"another file of the same size before the search", true, otherFile},
                           {"a FIFO before the search", true, fifo},
                           {"a FIFO before the reading", false, fifo},
                           {"a socket before the reading", false, socketFile}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder and scan, so one replacement cannot affect the next case.
        test::TempDir dir;
        const std::string content = test::RandomBytes(300 * 1024, 9);
        test::WriteFile(dir / "one.bin", content);
        test::WriteFile(dir / "two.bin", content);
        const auto scan = test::ScanAndTotal(dir.str());
        TDuplicateOptions options;
        options.minSize = 1;
        options.threads = 2;
        // Either the file is replaced before FindDuplicates runs, or the beforeReading hook
        // replaces it inside the search, after the identities are taken and before the contents
        // are read.
        if (c.beforeSearch)
            c.replace(dir / "two.bin");
        else
            options.beforeReading = [&] { c.replace(dir / "two.bin"); };
        TDuplicateProgress progress;
        const TDuplicateResult r = FindDuplicates(*scan, options, progress);
        // Only two.bin counts as changed; one.bin is left without a partner, so no group and no
        // folder entry result.
        EXPECT_EQ(r.SkippedChanged, 1);
        EXPECT_EQ(r.Unreadable, 0);
        EXPECT_TRUE(r.Groups().empty());
        EXPECT_TRUE(r.Folders().empty());
        EXPECT_FALSE(r.Cancelled);
        EXPECT_TRUE(r.Error.empty()) << r.Error;
    }
}

} // namespace
} // namespace duskmap
