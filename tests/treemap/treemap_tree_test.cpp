// SPDX-License-Identifier: MIT
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "placed_rows.h"
#include "scan_helpers.h"
#include "treemap/treemap.h"

namespace duskmap {
namespace {

// A tree large enough to be laid out on several threads: folders of a few files under folders,
// one folder of many files, one deep chain, names of a dozen extensions, sizes far apart.
class KeptTreemapTree : public ::testing::Test {
  protected:
    void SetUp() override {
        PMFT_RECORD root = test::AddNode(*scan, nullptr, "/r", true);
        const char* kExtensions[] = {".iso", ".txt", ".jpg", ".mp3", ".dll", ".zip", ".log",
                                     ".c",   ".h",   "",     ".bin", ".doc", ".exe"};
        uint64_t seed = 1;
        const auto next = [&] {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            return seed >> 33;
        };
        const auto file = [&](PMFT_RECORD parent, size_t i) {
            const uint64_t h = next() % 1000;
            const uint64_t size = h * h * h % 50000000 + (i % 7 == 0 ? 0 : 1);
            // Allocated in whole clusters, so that the allocated weights differ.
            test::AddNode(*scan, parent, "f" + std::to_string(i) + kExtensions[i % 13], false, size,
                          (size + 65535) / 65536 * 65536);
        };
        for (size_t top = 0; top < 60; ++top) {
            PMFT_RECORD a = test::AddNode(*scan, root, "d" + std::to_string(top), true);
            for (size_t mid = 0; mid < 40; ++mid) {
                PMFT_RECORD b = test::AddNode(*scan, a, "e" + std::to_string(mid), true);
                for (size_t i = 0; i < 1 + (top * 7 + mid) % 30; ++i)
                    file(b, i);
                if (mid == 0) removable.push_back(b);
            }
            file(a, top);
        }
        PMFT_RECORD many = test::AddNode(*scan, root, "many", true);
        for (size_t i = 0; i < 60000; ++i) // enough to be made on several threads
            file(many, i);
        // As many files beside a few subfolders: its group row holds the files alone.
        PMFT_RECORD mixed = test::AddNode(*scan, root, "mixed", true);
        for (size_t i = 0; i < 52000; ++i)
            file(mixed, i);
        for (size_t i = 0; i < 3; ++i)
            file(test::AddNode(*scan, mixed, "sub" + std::to_string(i), true), i);
        PMFT_RECORD chain = root;
        for (size_t depth = 0; depth < 300; ++depth) {
            chain = test::AddNode(*scan, chain, "c", true);
            file(chain, depth);
        }
        zoom = many;
        scan->CalculateDirSizes(true, false);
        colors.SetExtSizesTop12({".iso", ".txt", ".jpg", ".mp3", ".dll", ".zip", ".log", ".c", ".h",
                                 ".bin", ".doc", ".exe"});
        options.width = 900;
        options.height = 500;
        options.border = 4;
    }

    // A drawing from the kept tree on four threads is the drawing made afresh on one thread:
    // pixel for pixel, and every row placed in the same order at the same rectangle.
    void expectSameAsFresh(TRowRef root) {
        TTreemapOptions fresh = options;
        fresh.threads = 1;
        TTreemapTree onceTree;
        TTreemapDrawer once(rows, colors, &onceTree);
        const TBitmap24 expected = once.DrawTreemap(root, fresh, true);
        const std::vector<TLaidOutRow> wanted = test::PlacedRows(rows, onceTree, root);
        TTreemapOptions threaded = options;
        threaded.threads = 4;
        // Progress is counted on all threads and told on this one.
        const std::thread::id caller = std::this_thread::get_id();
        threaded.progressAbove = 0;
        threaded.progress = [&](int percent) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        };
        TTreemapDrawer again(rows, colors, &kept);
        const TBitmap24 drawn = again.DrawTreemap(root, threaded, true);
        const std::vector<TLaidOutRow> got = test::PlacedRows(rows, kept, root);
        ASSERT_EQ(drawn.pixels, expected.pixels);
        // The rows placed in the kept tree, by every thread, are those listed, where listed.
        std::map<std::pair<const TMFT_RECORD*, bool>, size_t> indexOf;
        for (size_t i = 0; i < kept.size(); ++i)
            indexOf[{kept.RowOf(kept[i]).rec, kept[i].kind == TTreemapTree::TKind::Group}] = i;
        size_t placedRows = 0;
        for (size_t i = 0; i < kept.size(); ++i)
            placedRows += kept.IsPlaced(i) ? 1 : 0;
        ASSERT_EQ(placedRows, got.size());
        for (const TLaidOutRow& laid : got) {
            const size_t at = indexOf.at({laid.row.rec, laid.row.group});
            ASSERT_TRUE(kept.IsPlaced(at));
            ASSERT_EQ(kept.PlacedRect(at).x, laid.rect.x);
            ASSERT_EQ(kept.PlacedRect(at).y, laid.rect.y);
            ASSERT_EQ(kept.PlacedRect(at).w, laid.rect.w);
            ASSERT_EQ(kept.PlacedRect(at).h, laid.rect.h);
        }
        ASSERT_EQ(got.size(), wanted.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].row, wanted[i].row) << i;
            ASSERT_EQ(got[i].rect.x, wanted[i].rect.x) << i;
            ASSERT_EQ(got[i].rect.y, wanted[i].rect.y) << i;
            ASSERT_EQ(got[i].rect.w, wanted[i].rect.w) << i;
            ASSERT_EQ(got[i].rect.h, wanted[i].rect.h) << i;
        }
    }

    // Every leaf of the kept tree has the palette entry of its name.
    void expectSlotsOfNames() {
        ASSERT_GT(kept.size(), 0u);
        for (size_t i = 0; i < kept.size(); ++i) {
            const TTreemapTree::TNode& node = kept[i];
            if (node.count != 0 || node.kind == TTreemapTree::TKind::Group) continue;
            const std::string_view name = kept.RowOf(node).rec->Name();
            ASSERT_EQ(node.slot, colors.GetFileColorSlot(name)) << name;
        }
    }

    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
    TTreeRows rows{*scan};
    TTreemapColors colors;
    TTreemapOptions options;
    TTreemapTree kept;
    std::vector<PMFT_RECORD> removable;
    PMFT_RECORD zoom = nullptr;
};

TEST_F(KeptTreemapTree, FollowsEveryChangeOfWhatItWasMadeFrom) {
    rows.SetSort(colSize, true);
    expectSameAsFresh(rows.TopRow());
    const size_t madeRows = kept.size();
    ASSERT_GT(madeRows, 60000u);      // more than a drawing lays out on one thread
    expectSameAsFresh(rows.TopRow()); // drawn again from the same tree
    expectSlotsOfNames();

    // Zoomed into a folder of many files (its group row), and into the deep chain's end.
    expectSameAsFresh({zoom, true});
    expectSameAsFresh({zoom, false});
    // Removals since the last drawing, the sort, the colours, the weights.
    for (PMFT_RECORD folder : removable)
        scan->MarkDeleted(folder);
    scan->RecalculateTotals();
    expectSameAsFresh(rows.TopRow());
    rows.SetSort(colName, false);
    expectSameAsFresh(rows.TopRow());
    colors.bColorBySize = false;
    colors.RebuildExtensionColors();
    expectSameAsFresh(rows.TopRow());
    expectSlotsOfNames();
    options.allocated = true;
    options.shadesOfGray = true;
    expectSameAsFresh(rows.TopRow());
    // A new scan in the old one's place.
    scan = TNTFS_FILES::CreateSlow("/r");
    PMFT_RECORD root = test::AddNode(*scan, nullptr, "/r", true);
    test::AddNode(*scan, root, "only.txt", false, 10);
    scan->CalculateDirSizes(true, false);
    TTreeRows fresh(*scan);
    TTreemapDrawer drawer(fresh, colors, &kept);
    drawer.DrawTreemap(fresh.TopRow(), options, true);
    const std::vector<TLaidOutRow> layout = test::PlacedRows(fresh, kept, fresh.TopRow());
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout[0].row.rec->Name(), "only.txt");
    EXPECT_EQ(kept.size(), 2u);
}

TEST_F(KeptTreemapTree, RowsBelowCountEverySubtree) {
    rows.SetSort(colSize, true);
    for (const unsigned threads : {1u, 3u}) {
        kept.Clear();
        kept.Update(rows, rows.TopRow(), false, colors, threads);
        // Every row below the top is counted once below the top, and each folder's count is
        // its children plus theirs.
        EXPECT_EQ(kept.RowsBelow(0), kept.size() - 1);
        std::vector<bool> seen(kept.size(), false);
        for (size_t i = 0; i < kept.size(); ++i) {
            const TTreemapTree::TNode& node = kept[i];
            uint64_t sum = node.count;
            for (size_t k = node.first; k < node.first + node.count; ++k) {
                ASSERT_FALSE(seen[k]) << k; // each row is the child of one row only
                seen[k] = true;
                sum += kept.RowsBelow(k);
            }
            ASSERT_EQ(kept.RowsBelow(i), sum) << i;
        }
    }
}

} // namespace
} // namespace duskmap
