// SPDX-License-Identifier: MIT
#include "treemap/treemap_tree.h"

#include <algorithm>

#include "engine/scan_result.h"
#include "treemap/treemap_paint.h"

namespace duskmap {

TTreemapTree::TNode TTreemapTree::make(const TTreeRows& rows, TRowRef row, uint32_t position,
                                       bool allocated, TTreemapColors& colors) const {
    TNode node;
    node.position = position;
    const TMFT_RECORD& rec = *row.rec;
    if (row.group) {
        node.kind = TKind::Group;
        node.weight = rows.RowSize(row, allocated);
    } else if (rec.IsFolder()) {
        node.kind = TKind::Folder;
        if (!rec.Deleted()) node.weight = rows.RowSize(row, allocated);
    } else {
        // Removed since the scan: no area. The slot still, for a drawing zoomed into the file.
        if (!rec.Deleted())
            node.weight = allocated ? (rec.DoNotCountFlag() ? 0 : rec.AllocSize) : rec.FileSize;
        node.slot = slotOf(position, rec, colors);
    }
    return node;
}

uint8_t TTreemapTree::slotOf(uint32_t position, const TMFT_RECORD& rec,
                             TTreemapColors& colors) const {
    if (position < slots_.size()) return slots_[position];
    return static_cast<uint8_t>(colors.GetFileColorSlot(rec.Name()));
}

void TTreemapTree::fillSlots(TTreemapColors& colors, unsigned threads) {
    // The names lie in the order the scan made them: read front to back they cost a fraction of
    // reading them in the order of the rows.
    const size_t count = scan_->FFileList.size();
    slots_.resize(count);
    const size_t parts = std::max<size_t>(1, std::min<size_t>(threads * 4, count / 16384));
    RunOnThreads(parts, threads, [&](size_t part) {
        TTreemapColors lookup = colors; // its cache is written by every lookup
        const size_t end = count * (part + 1) / parts;
        for (size_t p = count * part / parts; p < end; ++p) {
            const std::string_view name = scan_->NodeAt(static_cast<uint32_t>(p))->Name();
            slots_[p] = static_cast<uint8_t>(lookup.GetFileColorSlot(name));
        }
    });
}

void TTreemapTree::expand(const TTreeRows& rows, std::vector<TNode>& nodes, bool allocated,
                          TTreemapColors& colors, uint64_t pieceRows,
                          std::vector<std::pair<uint32_t, uint64_t>>* pieces,
                          unsigned threads) const {
    // Depth first, each row's children placed when the row is reached: a subtree's rows follow
    // one another, the first top row's first.
    std::vector<uint32_t> pending;
    for (size_t k = nodes.size(); k-- > 0;)
        pending.push_back(static_cast<uint32_t>(k));
    std::vector<TRowRef> children;
    std::vector<uint32_t> positions;
    while (!pending.empty()) {
        const uint32_t at = pending.back();
        pending.pop_back();
        const TRowRef row = RowOf(nodes[at]);
        const auto first = static_cast<uint32_t>(nodes.size());
        const std::span<const uint32_t> every =
            threads > 1 ? rows.AllChildPositions(row) : std::span<const uint32_t>();
        size_t count = 0;
        if (every.size() >= kRowsWorthThreads) {
            // A folder of very many files: its rows made on all threads, a run each, each
            // record read once.
            constexpr size_t kRun = 16384;
            count = every.size();
            nodes.resize(first + count);
            RunOnThreads((count + kRun - 1) / kRun, threads, [&](size_t run) {
                TTreemapColors lookup = colors; // its cache is written by every lookup
                const size_t end = std::min(count, (run + 1) * kRun);
                for (size_t k = run * kRun; k < end; ++k) {
                    const TRowRef child{scan_->NodeAt(every[k]), false};
                    nodes[first + k] = make(rows, child, every[k], allocated, lookup);
                }
            });
        } else {
            rows.AllChildRows(row, children, positions);
            count = children.size();
            for (size_t k = 0; k < count; ++k)
                nodes.push_back(make(rows, children[k], positions[k], allocated, colors));
        }
        TNode& node = nodes[at];
        node.first = first;
        node.count = static_cast<uint32_t>(count);
        if (count == 0) {
            node.slot = slotOf(node.position, *row.rec, colors);
            continue;
        }
        for (uint32_t k = node.count; k-- > 0;) {
            if (nodes[first + k].kind == TKind::File) continue;
            const uint64_t estimate = pieces ? rowsEstimate(rows, RowOf(nodes[first + k])) : 0;
            if (pieces && estimate <= pieceRows)
                pieces->emplace_back(first + k, estimate);
            else
                pending.push_back(first + k);
        }
    }
}

uint64_t TTreemapTree::rowsEstimate(const TTreeRows& rows, TRowRef row) {
    const TFolderTotals totals = rows.RowTotals(row);
    return static_cast<uint64_t>(std::max(totals.SubFoldersNumFiles, 0)) +
           static_cast<uint64_t>(std::max(totals.SubFoldersNumDirs, 0));
}

void TTreemapTree::Update(const TTreeRows& rows, TRowRef top, bool allocated,
                          TTreemapColors& colors, unsigned threads) {
    const TKey key{rows.Scan().Revision(), rows.OrderRevision(), colors.SlotKey(), top, allocated};
    if (scan_ == &rows.Scan() && key == key_ && !nodes_.empty()) return;
    ++generation_;
    nodes_.clear();
    placed_.clear();
    skeletonBelow_.clear();
    scan_ = &rows.Scan();
    key_ = key;
    if (!top) return;
    nodes_.push_back(
        make(rows, top, static_cast<uint32_t>(scan_->PositionOf(top.rec)), allocated, colors));
    const uint64_t estimate = rowsEstimate(rows, top);
    struct TDropSlots {
        std::vector<uint8_t>& slots;
        ~TDropSlots() { slots = {}; }
    } dropSlots{slots_};
    if (estimate >= kRowsWorthThreads && estimate >= scan_->FFileList.size() / 4)
        fillSlots(colors, threads);
    if (threads < 2 || estimate < kRowsWorthThreads) {
        expand(rows, nodes_, allocated, colors, 0, nullptr);
        return;
    }
    // The large rows on this thread; the subtrees below them on all threads, a few to a piece,
    // each piece into a list of its own (its top rows first), then moved behind the rows made
    // here.
    const uint64_t pieceRows = estimate / (uint64_t{threads} * 16);
    std::vector<std::pair<uint32_t, uint64_t>> tops;
    expand(rows, nodes_, allocated, colors, pieceRows, &tops, threads);
    std::vector<std::vector<uint32_t>> pieces;
    std::vector<uint64_t> estimates;
    uint64_t filled = pieceRows;
    for (const auto& [piece, rowsBelow] : tops) {
        if (filled >= pieceRows) {
            pieces.emplace_back();
            estimates.push_back(0);
            filled = 0;
        }
        pieces.back().push_back(piece);
        filled += rowsBelow + 1;
        estimates.back() += rowsBelow + 1;
    }
    std::vector<std::vector<TNode>> built(pieces.size());
    RunOnThreads(pieces.size(), threads, [&](size_t p) {
        TTreemapColors lookup = colors; // its cache is written by every lookup
        // Room for the group rows too, which the totals do not count.
        built[p].reserve(estimates[p] + estimates[p] / 8);
        for (const uint32_t piece : pieces[p])
            built[p].push_back(nodes_[piece]);
        expand(rows, built[p], allocated, lookup, 0, nullptr);
    });
    const size_t skeleton = nodes_.size();
    std::vector<size_t> base(pieces.size());
    size_t total = skeleton;
    for (size_t p = 0; p < pieces.size(); ++p) {
        base[p] = total;
        total += built[p].size() - pieces[p].size();
    }
    nodes_.resize(total);
    // The rows made here are no longer followed by their subtrees: their counts are kept.
    skeletonBelow_.assign(skeleton, kNotCounted);
    RunOnThreads(pieces.size(), threads, [&](size_t p) {
        // Below its m top rows, local row j becomes row base + j - m; the tops stay where they
        // were.
        const size_t m = pieces[p].size();
        const auto shift = [&](TNode node) {
            if (node.count != 0) node.first = static_cast<uint32_t>(base[p] + node.first - m);
            return node;
        };
        for (size_t j = 0; j < m; ++j)
            nodes_[pieces[p][j]] = shift(built[p][j]);
        for (size_t j = m; j < built[p].size(); ++j)
            nodes_[base[p] + j - m] = shift(built[p][j]);
        // The tops' subtrees follow one another in the piece's rows, each beginning with its
        // children.
        size_t end = base[p] + built[p].size() - m;
        for (size_t j = m; j-- > 0;) {
            const TNode& made = nodes_[pieces[p][j]];
            skeletonBelow_[pieces[p][j]] = made.count == 0 ? 0 : end - made.first;
            if (made.count != 0) end = made.first;
        }
        built[p] = {};
    });
    for (size_t i = skeleton; i-- > 0;) {
        const TNode& node = nodes_[i];
        if (skeletonBelow_[i] != kNotCounted || node.count == 0) continue; // a piece's top
        uint64_t below = node.count;
        for (size_t k = node.first; k < node.first + node.count; ++k)
            below += RowsBelow(k);
        skeletonBelow_[i] = below;
    }
}

size_t TTreemapTree::IndexOf(const TTreeRows& rows, TRowRef row, size_t from) const {
    if (from >= nodes_.size() || !row) return SIZE_MAX;
    const TRowRef start = RowOf(nodes_[from]);
    std::vector<TRowRef> path;
    TRowRef r = row;
    for (; r && r != start; r = rows.ParentRow(r))
        path.push_back(r);
    if (!r) return SIZE_MAX;
    size_t at = from;
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
        const size_t position = scan_->PositionOf(step->rec);
        const TNode& node = nodes_[at];
        size_t found = SIZE_MAX;
        for (size_t i = node.first; i < node.first + node.count; ++i) {
            if (nodes_[i].position == position && (nodes_[i].kind == TKind::Group) == step->group) {
                found = i;
                break;
            }
        }
        if (found == SIZE_MAX) return SIZE_MAX;
        at = found;
    }
    return at;
}

TRowRef TTreemapTree::RowOf(const TNode& node) const {
    return {scan_->NodeAt(node.position), node.kind == TKind::Group};
}

size_t TTreemapTree::RowsBelow(size_t index) const {
    if (index < skeletonBelow_.size() && skeletonBelow_[index] != kNotCounted)
        return skeletonBelow_[index];
    const TNode& top = nodes_[index];
    if (top.count == 0) return 0;
    // A subtree's rows end with those of its last child that has children of its own, as the
    // rows were placed depth first.
    for (size_t at = index;;) {
        const TNode& node = nodes_[at];
        size_t last = SIZE_MAX;
        for (size_t k = node.first + node.count; k-- > node.first;) {
            if (nodes_[k].count != 0) {
                last = k;
                break;
            }
        }
        if (last == SIZE_MAX) return node.first + node.count - top.first;
        at = last;
    }
}

TTreemapRect* TTreemapTree::StartPlacing() {
    ++generation_;
    placed_.assign(nodes_.size(), TTreemapRect{0, 0, -1, -1});
    return placed_.data();
}

void TTreemapTree::Clear() {
    ++generation_;
    spareItems = {};
    placed_ = {};
    nodes_ = {};
    skeletonBelow_ = {};
    scan_ = nullptr;
    key_ = {};
}

} // namespace duskmap
