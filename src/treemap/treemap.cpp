#include "treemap/treemap.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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

TTreemapPaint TTreemapDrawer::Layout(TRowRef root, const TTreemapOptions& options,
                                     std::vector<TLaidOutRow>* layout) {
    const int width = std::max(options.width, 0), height = std::max(options.height, 0);
    const int border = options.border;
    TTreemapPaint paint(width, height, border, colors_.tm_pallete[12]);
    // A cushion has a pixel at least, and a file at most: room for them all at once.
    paint.Reserve(std::min(rows_.Scan().FFileList.size(),
                           static_cast<size_t>(width) * static_cast<size_t>(height)) +
                  1);
    paint_ = &paint;
    options_ = &options;
    layout_ = layout;
    if (layout_) layout_->clear();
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

    lastExtension_ = {};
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
    paint_ = nullptr;
    return paint;
}

TBitmap24 TTreemapDrawer::DrawTreemap(TRowRef root, const TTreemapOptions& options,
                                      std::vector<TLaidOutRow>* layout) {
    TTreemapPaint paint = Layout(root, options, layout);
    TBitmap24 bitmap(paint.Width(), paint.Height());
    const size_t pixels = static_cast<size_t>(paint.Width()) * static_cast<size_t>(paint.Height());
    paint.PaintAll(bitmap, pixels < 200000 ? 1 : WorkerThreads());
    return bitmap;
}

uint64_t TTreemapDrawer::weightOf(TRowRef row) const {
    if (!row.group && row.rec->Deleted()) return 0; // removed since the scan: no area
    const bool allocated = options_->allocated;
    if (!row.rec->IsFolder()) {
        if (allocated) return row.rec->DoNotCountFlag() ? 0 : row.rec->AllocSize;
        return row.rec->FileSize;
    }
    return rows_.RowSize(row, allocated);
}

TColor TTreemapDrawer::fileColour(std::string_view name) {
    if (options_->shadesOfGray) return kGrey;
    // Files of one folder mostly share their extension: a name ending in the extension looked
    // up last has its colour (the extension runs from the last dot, and it holds no other dot).
    if (!lastExtension_.empty() && name.ends_with(lastExtension_)) return lastColour_;
    lastColour_ = colors_.GetFileColor(name);
    const size_t dot = name.rfind('.');
    lastExtension_ = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return lastColour_;
}

TColor TTreemapDrawer::leafColour(const TMFT_RECORD& rec) {
    if (!options_->changes) return fileColour(rec.Name());
    const TScanComparison& changes = *options_->changes;
    const uint64_t base = changes.BaselineSize(&rec);
    const double change = std::fabs(static_cast<double>(changes.Change(&rec)));
    return ChangeColour(changes.State(&rec), base == 0 ? 1.0 : change / static_cast<double>(base));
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
    rows_.AllChildRows(row, children);
    if (children.empty()) {
        paint_->Add(CushionItem(r, surface, leafColour(*row.rec), leafShading_));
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
    const float childH = cushionH * cushionF;
    for (size_t i = 0; i < kept; ++i) {
        const TTreemapRect& c = items_[depth][i].rect;
        const TRowRef childRow = childRows_[depth][i];
        if (layout_) layout_->push_back({childRow, c});
        const TctRectangle child{rnd(c.x), rnd(c.x + c.w), rnd(c.y), rnd(c.y + c.h)};
        if (childRow.group || childRow.rec->IsFolder()) {
            DrawTreemapNode(false, childRow, child, childH, cushionF, surface, depth + 1);
            continue;
        }
        // A file: a cushion of its own, without a call that would find it has no children.
        if (withProgress_) countProgress(0);
        if (child.left == child.right || child.top == child.bottom) continue;
        TSurface own = surface;
        AddRidge(child.left, child.right, childH, own.s0, own.s1);
        AddRidge(child.top, child.bottom, childH, own.s2, own.s3);
        paint_->Add(CushionItem(child, own, leafColour(*childRow.rec), leafShading_));
    }
}

} // namespace duskmap
