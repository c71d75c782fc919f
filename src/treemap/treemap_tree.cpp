#include "treemap/treemap_tree.h"

#include "engine/scan_result.h"

namespace duskmap {

TTreemapTree::TNode TTreemapTree::make(const TTreeRows& rows, TRowRef row, bool allocated,
                                       TTreemapColors& colors) const {
    TNode node;
    node.position = static_cast<uint32_t>(scan_->PositionOf(row.rec));
    const TMFT_RECORD& rec = *row.rec;
    if (row.group) {
        node.kind = TKind::Group;
        node.weight = rows.RowSize(row, allocated);
    } else if (rec.Deleted()) {
        node.kind = rec.IsFolder() ? TKind::Folder : TKind::File; // removed since the scan
    } else if (rec.IsFolder()) {
        node.kind = TKind::Folder;
        node.weight = rows.RowSize(row, allocated);
    } else {
        node.weight = allocated ? (rec.DoNotCountFlag() ? 0 : rec.AllocSize) : rec.FileSize;
        if (node.weight != 0) node.slot = static_cast<uint8_t>(colors.GetFileColorSlot(rec.Name()));
    }
    return node;
}

void TTreemapTree::Update(const TTreeRows& rows, TRowRef top, bool allocated,
                          TTreemapColors& colors) {
    const TKey key{rows.Scan().Revision(), rows.OrderRevision(), colors.SlotKey(), top, allocated};
    if (scan_ == &rows.Scan() && key == key_ && !nodes_.empty()) return;
    nodes_.clear();
    scan_ = &rows.Scan();
    key_ = key;
    if (!top) return;
    nodes_.push_back(make(rows, top, allocated, colors));
    // Depth first, each row's children placed when the row is reached: a subtree's rows follow
    // one another.
    std::vector<uint32_t> pending{0};
    std::vector<TRowRef> children;
    while (!pending.empty()) {
        const uint32_t at = pending.back();
        pending.pop_back();
        const TRowRef row = RowOf(nodes_[at]);
        rows.AllChildRows(row, children);
        const auto first = static_cast<uint32_t>(nodes_.size());
        for (const TRowRef child : children)
            nodes_.push_back(make(rows, child, allocated, colors));
        TNode& node = nodes_[at];
        node.first = first;
        node.count = static_cast<uint32_t>(children.size());
        if (children.empty()) {
            node.slot = static_cast<uint8_t>(colors.GetFileColorSlot(row.rec->Name()));
            continue;
        }
        for (uint32_t k = node.count; k-- > 0;) {
            if (nodes_[first + k].kind != TKind::File) pending.push_back(first + k);
        }
    }
}

size_t TTreemapTree::IndexOf(const TTreeRows& rows, TRowRef row) const {
    if (nodes_.empty() || !row) return SIZE_MAX;
    std::vector<TRowRef> path;
    TRowRef r = row;
    for (; r && r != key_.top; r = rows.ParentRow(r))
        path.push_back(r);
    if (!r) return SIZE_MAX;
    size_t at = 0;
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

void TTreemapTree::Clear() {
    spareItems = {};
    nodes_ = {};
    scan_ = nullptr;
    key_ = {};
}

} // namespace duskmap
