// SPDX-License-Identifier: MIT
#include "treemap/treemap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "engine/scan_result.h"

namespace duskmap {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nearest integer, ties to even, as nearbyint in the default rounding mode: adding and taking
// away 2^23 leaves no fraction bits, and the addition rounds to nearest even. Values from 2^23
// on are integers already.
inline float rnd(float v) {
    if (!(std::fabs(v) < 0x1p23f)) return v;
    const float shift = std::copysign(0x1p23f, v);
    return (v + shift) - shift;
}

constexpr TColor kGrey = 0xE0E0E0;

constexpr TColor rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

TColor mix(TColor a, TColor b, double t) {
    TColor out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        out |= static_cast<TColor>(std::lround(x + (y - x) * t)) << shift;
    }
    return out;
}

} // namespace

TColor ChangeColour(TChangeState state, double amount) {
    const double t = std::isnan(amount) ? 1.0 : std::clamp(amount, 0.0, 1.0);
    switch (state) {
    case TChangeState::Grown:
        return mix(rgb(255, 190, 60), rgb(225, 25, 20), t);
    case TChangeState::Shrunk:
        return mix(rgb(140, 195, 255), rgb(25, 65, 210), t);
    case TChangeState::New:
        return rgb(60, 235, 60);
    default:
        return rgb(150, 150, 150);
    }
}

TTreemapPaint TTreemapDrawer::Layout(TRowRef root, const TTreemapOptions& options, bool place) {
    const int width = std::max(options.width, 0), height = std::max(options.height, 0);
    const int border = options.border;
    TTreemapPaint paint(width, height, border, colors_.tm_pallete[12]);
    options_ = &options;
    TShading shading;
    shading.tm_FastDraw = options.fastDraw;
    leafShading_ = paint.AddShading(shading);
    TctRectangle r0{static_cast<float>(border), static_cast<float>(width - border),
                    static_cast<float>(border), static_cast<float>(height - border)};

    FreeSpaceRect = {};
    tm_totalspace = tm_freespace = 0;
    if (options.showFreeSpace && options.totalSpace != 0) {
        const uint64_t used = options.totalSpace - std::min(options.freeSpace, options.totalSpace);
        const auto split = static_cast<float>(
            border + static_cast<double>(static_cast<uint64_t>(width - 2 * border) * used) /
                         static_cast<double>(options.totalSpace));
        r0.right = split;
        FreeSpaceRect = {split, static_cast<float>(width - border), static_cast<float>(border),
                         static_cast<float>(height - border)};
        tm_totalspace = options.totalSpace;
        tm_freespace = options.freeSpace;
        TSurface free;
        const float h = TShading::CushionHeight * TShading::CushionScale;
        for (int i = 0; i < 2; ++i) {
            AddRidge(FreeSpaceRect.left, FreeSpaceRect.right, h, free.s0, free.s1);
            AddRidge(FreeSpaceRect.top, FreeSpaceRect.bottom, h, free.s2, free.s3);
        }
        // The free space keeps the normal light even in a single-colour drawing.
        paint.Add(CushionItem(FreeSpaceRect, free, ScaleLuminance(colors_.tm_pallete[12], 2.0),
                              leafShading_));
    }
    if (options.shadesOfGray) {
        shading.UseShadesOfGray();
        leafShading_ = paint.AddShading(shading);
    }

    withProgress_ = static_cast<bool>(options.progress) &&
                    rows_.Scan().FFileList.size() > options.progressAbove;
    progressCount_ = 0;
    progressTotal_ = 0;
    lastPercent_ = 0;
    startMs_ = nowMs();
    if (root) {
        const unsigned all = options.threads != 0 ? options.threads : WorkerThreads();
        tree_.Update(rows_, rows_.TopRow(), options.allocated, colors_, all);
        drawn_ = &tree_;
        size_t index = tree_.IndexOf(rows_, root);
        if (index == SIZE_MAX) { // not below the top row: a tree of its own
            // Where the rows went is kept in the tree given, so it is the one made then.
            TTreemapTree& own = place ? tree_ : ownTree_;
            own.Update(rows_, root, options.allocated, colors_, all);
            drawn_ = &own;
            index = 0;
        }
        if (place) {
            placed_ = tree_.StartPlacing();
            placed_[index] = {r0.left, r0.top, r0.right - r0.left, r0.bottom - r0.top};
        }
        const uint64_t rows = 1 + drawn_->RowsBelow(index);
        progressTotal_ = rows;
        caller_ = std::this_thread::get_id();
        // Colours by change read the records, which what runs while progress is told (the
        // window answering) may change: such a drawing is laid out on this thread alone.
        const bool alone = withProgress_ && options.changes;
        if (all > 1 && rows > TTreemapTree::kRowsWorthThreads && !alone) {
            layOutInPieces(paint, index, r0, all);
        } else {
            TRun run;
            std::vector<TCushionItem> items = spareItems();
            run.items = &items;
            DrawTreemapNode(run, true, index, r0, TShading::CushionHeight, TSurface{}, 0);
            paint.AddChunk(std::move(items));
        }
        drawn_ = nullptr;
        placed_ = nullptr;
    }
    return paint;
}

TBitmap24 TTreemapDrawer::DrawTreemap(TRowRef root, const TTreemapOptions& options, bool place) {
    TTreemapPaint paint = Layout(root, options, place);
    TBitmap24 bitmap(paint.Width(), paint.Height());
    const size_t pixels = static_cast<size_t>(paint.Width()) * static_cast<size_t>(paint.Height());
    const unsigned threads = options.threads != 0 ? options.threads : WorkerThreads();
    paint.PaintAll(bitmap, pixels < 200000 ? 1 : threads);
    // The next drawing fills these lists again instead of fresh pages the system must clear
    // (an eighth of a redraw of a million files); not worth more memory than this.
    constexpr size_t kSpareBytes = size_t{64} << 20;
    tree_.spareItems = paint.TakeChunks();
    size_t bytes = 0;
    for (const auto& items : tree_.spareItems)
        bytes += items.capacity() * sizeof(TCushionItem);
    if (bytes > kSpareBytes) tree_.spareItems.clear();
    return bitmap;
}

TColor TTreemapDrawer::leafColour(const TTreemapTree::TNode& node) {
    if (!options_->changes) return options_->shadesOfGray ? kGrey : colors_.tm_pallete[node.slot];
    const TMFT_RECORD& rec = *rows_.Scan().NodeAt(node.position);
    const TScanComparison& changes = *options_->changes;
    const uint64_t base = changes.BaselineSize(&rec);
    const double change = std::fabs(static_cast<double>(changes.Change(&rec)));
    return ChangeColour(changes.State(&rec), base == 0 ? 1.0 : change / static_cast<double>(base));
}

void TTreemapDrawer::countProgress(TRun& run, uint64_t rows) {
    // Counted apart on each thread and added up now and then; told by the thread that called.
    constexpr uint64_t kStep = 4096;
    run.progress += rows;
    if (run.progress < kStep) return;
    progressCount_.fetch_add(run.progress, std::memory_order_relaxed);
    run.progress = 0;
    if (std::this_thread::get_id() != caller_ || nowMs() - startMs_ <= 1500) return;
    const auto total = static_cast<double>(std::max<uint64_t>(progressTotal_, 1));
    const int percent = static_cast<int>(
        static_cast<double>(progressCount_.load(std::memory_order_relaxed)) / total * 100);
    if (std::abs(percent - lastPercent_) > 10) {
        lastPercent_ = percent;
        options_->progress(percent);
    }
}

std::vector<TCushionItem> TTreemapDrawer::spareItems() {
    if (tree_.spareItems.empty()) return {};
    std::vector<TCushionItem> items = std::move(tree_.spareItems.back());
    tree_.spareItems.pop_back();
    return items;
}

bool TTreemapDrawer::layChildren(TRun& run, bool isRoot, size_t index, const TctRectangle& r,
                                 float cushionH, TSurface& surface, size_t depth) {
    const TTreemapTree& tree = *drawn_;
    const TTreemapTree::TNode& node = tree[index];
    const bool empty = r.left == r.right || r.top == r.bottom;
    // Progress in rows: this one, and all below it when they are passed by.
    if (withProgress_) countProgress(run, empty ? 1 + tree.RowsBelow(index) : 1);
    if (empty) return false;
    if (!isRoot) {
        AddRidge(r.left, r.right, cushionH, surface.s0, surface.s1);
        AddRidge(r.top, r.bottom, cushionH, surface.s2, surface.s3);
    }
    if (node.count == 0) {
        run.items->push_back(CushionItem(r, surface, leafColour(node), leafShading_));
        return false;
    }
    if (run.children.size() <= depth) {
        run.children.resize(depth + 1);
        run.rects.resize(depth + 1);
    }
    std::vector<uint32_t>& children = run.children[depth];
    std::vector<TLayoutItem>& rects = run.rects[depth];
    children.clear();
    rects.clear();
    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
        const uint64_t weight = tree[i].weight;
        if (weight == 0) {
            if (withProgress_) countProgress(run, 1 + tree.RowsBelow(i));
            continue;
        }
        children.push_back(i);
        rects.push_back({weight, {}});
    }
    SquarifyChildren({r.left, r.top, r.right - r.left, r.bottom - r.top}, rects);
    return true;
}

bool TTreemapDrawer::placeChild(TRun& run, uint32_t index, const TTreemapRect& c, float cushionH,
                                const TSurface& surface, TctRectangle& rect) {
    const TTreemapTree::TNode& child = (*drawn_)[index];
    if (placed_) placed_[index] = c;
    rect = {rnd(c.x), rnd(c.x + c.w), rnd(c.y), rnd(c.y + c.h)};
    if (child.kind != TTreemapTree::TKind::File) return true;
    // A file: a cushion of its own, without laying out children it does not have.
    if (withProgress_) countProgress(run, 1);
    if (rect.left == rect.right || rect.top == rect.bottom) return false;
    TSurface own = surface;
    AddRidge(rect.left, rect.right, cushionH, own.s0, own.s1);
    AddRidge(rect.top, rect.bottom, cushionH, own.s2, own.s3);
    run.items->push_back(CushionItem(rect, own, leafColour(child), leafShading_));
    return false;
}

void TTreemapDrawer::DrawTreemapNode(TRun& run, bool isRoot, size_t index, const TctRectangle& r,
                                     float cushionH, TSurface surface, size_t depth) {
    // Depth first with a stack of its own: a chain of folders may be far deeper than the
    // thread's stack. A level's lists stay put while rows below it are laid out, as only a row
    // on that level fills them.
    if (!layChildren(run, isRoot, index, r, cushionH, surface, depth)) return;
    std::vector<TLevel>& levels = run.levels;
    const size_t bottom = levels.size();
    levels.push_back({surface, cushionH * TShading::CushionScale, 0});
    while (levels.size() > bottom) {
        const size_t at = depth + (levels.size() - 1 - bottom);
        TLevel& level = levels.back();
        if (level.next == run.children[at].size()) {
            levels.pop_back();
            continue;
        }
        const size_t i = level.next++;
        const uint32_t child = run.children[at][i];
        const float childH = level.childH;
        TSurface own = level.surface;
        TctRectangle rect;
        if (!placeChild(run, child, run.rects[at][i].rect, childH, own, rect)) continue;
        if (layChildren(run, false, child, rect, childH, own, at + 1))
            levels.push_back({own, childH * TShading::CushionScale, 0});
    }
}

TTreemapDrawer::TPiece& TTreemapDrawer::ownPiece() {
    if (pieces_.empty() || !pieces_.back().children.empty()) {
        pieces_.emplace_back();
        pieces_.back().items = spareItems();
    }
    return pieces_.back();
}

void TTreemapDrawer::plan(TRun& run, bool isRoot, size_t index, const TctRectangle& r,
                          float cushionH, TSurface surface, size_t depth, uint64_t pieceRows) {
    TPiece& own = ownPiece();
    run.items = &own.items;
    if (!layChildren(run, isRoot, index, r, cushionH, surface, depth)) return;
    const TTreemapTree& tree = *drawn_;
    const float childH = cushionH * TShading::CushionScale;
    TPiece* open = nullptr;
    const size_t kept = run.children[depth].size();
    for (size_t i = 0; i < kept; ++i) {
        const uint32_t child = run.children[depth][i];
        const TTreemapRect c = run.rects[depth][i].rect;
        const uint64_t below = tree.RowsBelow(child);
        // Deeper than this a large row is a piece of its own: a long chain of folders is laid
        // out in order anyway, and counting below each of its rows would cost its depth squared.
        constexpr size_t kPlanDepth = 32;
        if (below > pieceRows && depth < kPlanDepth) {
            open = nullptr;
            if (placed_) placed_[child] = c;
            const TctRectangle rect{rnd(c.x), rnd(c.x + c.w), rnd(c.y), rnd(c.y + c.h)};
            plan(run, false, child, rect, childH, surface, depth + 1, pieceRows);
            continue;
        }
        if (!open || open->rows >= pieceRows) {
            pieces_.emplace_back();
            open = &pieces_.back();
            open->cushionH = childH;
            open->surface = surface;
            open->depth = depth + 1;
            open->items = spareItems();
        }
        open->children.emplace_back(child, c);
        open->rows += below + 1;
    }
}

void TTreemapDrawer::layOutInPieces(TTreemapPaint& paint, size_t root, const TctRectangle& r,
                                    unsigned threads) {
    pieces_.clear();
    // Pieces small enough for the threads to share the work evenly.
    const uint64_t pieceRows =
        std::max<uint64_t>(drawn_->RowsBelow(root) / (uint64_t{threads} * 16), 1024);
    TRun planner;
    plan(planner, true, root, r, TShading::CushionHeight, TSurface{}, 0, pieceRows);
    std::vector<TPiece*> work;
    for (TPiece& piece : pieces_) {
        if (!piece.children.empty()) work.push_back(&piece);
    }
    RunOnThreads(work.size(), threads, [&](size_t k) {
        TPiece& piece = *work[k];
        TRun run;
        run.items = &piece.items;
        for (const auto& [child, c] : piece.children) {
            TctRectangle rect;
            if (placeChild(run, child, c, piece.cushionH, piece.surface, rect)) {
                DrawTreemapNode(run, false, child, rect, piece.cushionH, piece.surface,
                                piece.depth);
            }
        }
        for (const TCushionItem& item : piece.items) {
            piece.top = std::min(piece.top, item.y0);
            piece.bottom = std::max(piece.bottom, item.y1);
        }
    });
    for (TPiece& piece : pieces_) {
        if (piece.children.empty())
            paint.AddChunk(std::move(piece.items));
        else
            paint.AddChunk(std::move(piece.items), piece.top, piece.bottom);
    }
    pieces_.clear();
}

} // namespace duskmap
