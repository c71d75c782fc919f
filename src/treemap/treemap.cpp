#include "treemap/treemap.h"

#include <chrono>
#include <cmath>

#include "engine/ntfs_files.h"

namespace duskmap {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nearest integer, ties to even.
float rnd(float v) {
    return std::nearbyint(v);
}

constexpr TColor kGrey = 0xE0E0E0;

} // namespace

TBitmap24 TTreemapDrawer::DrawTreemap(TRowRef root, const TTreemapOptions& options,
                                      std::vector<TLaidOutRow>* layout) {
    TBitmap24 bitmap(std::max(options.width, 0), std::max(options.height, 0));
    bitmap_ = &bitmap;
    options_ = &options;
    layout_ = layout;
    if (layout_) layout_->clear();
    shading_ = TShading();
    shading_.tm_FastDraw = options.fastDraw;

    const int border = options.border;
    const int width = bitmap.width, height = bitmap.height;
    bitmap.Fill(0, 0, width, height, 0x000000);
    bitmap.Fill(border, border, width - border, height - border, colors_.tm_pallete[12]);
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
        RenderCushion(bitmap, FreeSpaceRect, free, ScaleLuminance(colors_.tm_pallete[12], 2.0),
                      shading_);
    }
    if (options.shadesOfGray) shading_.UseShadesOfGray();

    withProgress_ = static_cast<bool>(options.progress) &&
                    rows_.Scan().FFileList.size() > options.progressAbove;
    progressCount_ = 0;
    lastPercent_ = 0;
    startMs_ = nowMs();
    if (root)
        DrawTreemapNode(true, root, r0, TShading::CushionHeight, TShading::CushionScale, TSurface{},
                        0);
    if (layout_ && root)
        layout_->push_back({root, {r0.left, r0.top, r0.right - r0.left, r0.bottom - r0.top}});
    bitmap_ = nullptr;
    return bitmap;
}

uint64_t TTreemapDrawer::weightOf(TRowRef row) const {
    if (!row.group && row.rec->Deleted()) return 0; // removed since the scan: no area
    if (options_->allocated && !row.group && row.rec->DoNotCountFlag()) return 0;
    return rows_.RowSize(row, options_->allocated);
}

void TTreemapDrawer::countProgress(uint64_t amount) {
    progressCount_ += amount;
    if (nowMs() - startMs_ <= 1500) return;
    const auto records = static_cast<double>(std::max<size_t>(rows_.Scan().FFileList.size(), 1));
    const int percent = static_cast<int>(static_cast<double>(progressCount_) / records * 100);
    if (std::abs(percent - lastPercent_) > 10) {
        lastPercent_ = percent;
        options_->progress(percent);
    }
}

void TTreemapDrawer::DrawTreemapNode(bool isRoot, TRowRef row, const TctRectangle& r,
                                     float cushionH, float cushionF, TSurface surface,
                                     size_t depth) {
    const bool empty = r.left == r.right || r.top == r.bottom;
    if (withProgress_ && !row.group) {
        const TFolderTotals t = rows_.Scan().Totals(row.rec);
        countProgress(empty ? static_cast<uint64_t>(t.SubFoldersNumFiles) +
                                  static_cast<uint64_t>(t.SubFoldersNumDirs)
                            : static_cast<uint64_t>(t.ThisFolderNumFiles) +
                                  static_cast<uint64_t>(t.ThisFolderNumDirs));
    }
    if (empty) return;
    if (!isRoot) {
        AddRidge(r.left, r.right, cushionH, surface.s0, surface.s1);
        AddRidge(r.top, r.bottom, cushionH, surface.s2, surface.s3);
    }
    if (childRows_.size() <= depth) {
        childRows_.resize(depth + 1);
        items_.resize(depth + 1);
    }
    std::vector<TRowRef>& children = childRows_[depth];
    rows_.ChildRows(row, children);
    if (children.empty()) {
        const TColor colour =
            options_->shadesOfGray ? kGrey : colors_.GetFileColor(row.rec->Name());
        RenderCushion(*bitmap_, r, surface, colour, shading_);
        return;
    }
    std::vector<TLayoutItem>& items = items_[depth];
    items.clear();
    size_t kept = 0;
    for (const TRowRef child : children) {
        const uint64_t weight = weightOf(child);
        if (weight == 0) continue;
        children[kept++] = child;
        items.push_back({weight, {}});
    }
    children.resize(kept);
    SquarifyChildren({r.left, r.top, r.right - r.left, r.bottom - r.top}, items);
    for (size_t i = 0; i < kept; ++i) {
        const TTreemapRect& c = items_[depth][i].rect;
        if (layout_) layout_->push_back({childRows_[depth][i], c});
        const TctRectangle child{rnd(c.x), rnd(c.x + c.w), rnd(c.y), rnd(c.y + c.h)};
        DrawTreemapNode(false, childRows_[depth][i], child, cushionH * cushionF, cushionF, surface,
                        depth + 1);
    }
}

} // namespace duskmap
