// SPDX-License-Identifier: MIT
#include "engine/scan_compare.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "base/translation.h"
#include "engine/ntfs_files.h"
#include "engine/upcase.h"

namespace duskmap {

namespace {

// Record 5 is the NTFS root folder's record. It counts as the root only when the scan holds it and
// it is a folder.
const TMFT_RECORD* rootOf(const TScanResult& scan) {
    const int64_t position = scan.SearchFileRec(5);
    const TMFT_RECORD* root =
        position >= 0 ? scan.FFileList[static_cast<size_t>(position)] : nullptr;
    return root && root->IsFolder() ? root : nullptr;
}

// On "/" scans bytes must be equal; on other scans names are compared through CompareUpcase, so
// case is ignored.
bool sameName(std::string_view a, std::string_view b, char separator) {
    if (separator == '/') return a == b;
    return CompareUpcase(a.data(), a.size(), b.data(), b.size()) == 0;
}

// A file's name as matched. On "\\" scans a CSV keeps the dot its export put after a name
// without one ("Makefile."), which a volume or a dump does not have: it is left out on both
// sides.
std::string_view matchedName(const TMFT_RECORD* node, char separator) {
    const std::string_view name = node->Name();
    if (separator == '/' || node->IsFolder() || !name.ends_with('.')) return name;
    const std::string_view stem = name.substr(0, name.size() - 1);
    // Only a single trailing dot on a name with no other dot is dropped. "Makefile." becomes
    // "Makefile", but "a.b." keeps its dot.
    return stem.find('.') == std::string_view::npos ? stem : name;
}

// Sibling order for the merge: bytes, or upper-cased UTF-16 code units as NTFS orders names.
// Names alike but for case follow one another, in byte order.
struct TNameLess {
    char separator;
    bool operator()(const TMFT_RECORD* a, const TMFT_RECORD* b) const {
        const int order = compare(a, b);
        // Names that compare equal ignoring case are ordered by their bytes. This makes the sort
        // strict and puts each run of alike names in the byte order that pairAlike needs.
        return order != 0 ? order < 0 : matchedName(a, separator) < matchedName(b, separator);
    }
    int compare(const TMFT_RECORD* a, const TMFT_RECORD* b) const {
        if (separator == '/') return a->Name().compare(b->Name());
        const std::string_view x = matchedName(a, separator), y = matchedName(b, separator);
        return CompareUpcase(x.data(), x.size(), y.data(), y.size());
    }
};

// Whether path is inner or below it.
bool within(std::string_view inner, std::string_view path, char separator) {
    // With "\\": inner "C:\Data" holds "C:\Data\x" but not "C:\Database", since the next character
    // is no separator. An inner ending in the separator, such as "C:\", holds "C:\x".
    if (path.size() < inner.size() || !sameName(inner, path.substr(0, inner.size()), separator))
        return false;
    return path.size() == inner.size() || inner.ends_with(separator) ||
           path[inner.size()] == separator;
}

// The node of a full path, found from top down by names; nullptr when there is none.
const TMFT_RECORD* findPath(const TScanResult& scan, const TMFT_RECORD* top,
                            std::string_view path) {
    // Only folders are followed below top, so the path must name top or a folder under it.
    const char separator = scan.PathSeparator();
    const std::string topPath = scan.GetFullPath(top);
    if (sameName(topPath, path, separator)) return top;
    if (!within(topPath, path, separator)) return nullptr;
    std::string_view rest = path.substr(topPath.size());
    const TMFT_RECORD* node = top;
    while (node) {
        while (rest.starts_with(separator))
            rest.remove_prefix(1);
        if (rest.empty()) return node;
        const std::string_view name = rest.substr(0, rest.find(separator));
        rest.remove_prefix(name.size());
        const TMFT_RECORD* next = nullptr;
        for (const TMFT_RECORD* child : scan.Children(node)) {
            if (child->IsFolder() && sameName(child->Name(), name, separator)) {
                next = child;
                break;
            }
        }
        node = next;
    }
    return nullptr;
}

// Down from node while a folder holds nothing but one folder.
const TMFT_RECORD* branchingFolder(const TScanResult& scan, const TMFT_RECORD* node) {
    // The walk is limited to as many steps as the list has nodes, so it ends whatever the child
    // links are.
    for (size_t steps = 0; steps < scan.FFileList.size(); ++steps) {
        const TChildList children = scan.Children(node);
        if (children.size() != 1 || !children[0]->IsFolder()) break;
        node = children[0];
    }
    return node;
}

constexpr size_t kNone = SIZE_MAX;

// Pairs siblings whose names are alike (where case is ignored, several may be) by their places
// in the two runs, kNone for a name without a partner: the same name first, then in order.
void pairAlike(std::span<const TMFT_RECORD* const> now, std::span<const TMFT_RECORD* const> before,
               char separator, std::vector<std::pair<size_t, size_t>>& pairs) {
    pairs.clear();
    // One name on each side pairs directly, even when the bytes differ ("Readme" and "README").
    if (now.size() == 1 && before.size() == 1) {
        pairs.emplace_back(0, 0);
        return;
    }
    // Both runs are in byte order, so equal names meet in one pass.
    std::vector<bool> nowTaken(now.size()), beforeTaken(before.size());
    // Byte-equal names are paired first. With now "FOO","foo" and before "Foo","foo", the pass
    // pairs "foo" with "foo" (1,1). The next loop then pairs "FOO" with "Foo" (0,0).
    for (size_t k = 0, l = 0; k < now.size() && l < before.size();) {
        const int order = matchedName(now[k], separator).compare(matchedName(before[l], separator));
        if (order == 0) {
            pairs.emplace_back(k, l);
            nowTaken[k++] = true;
            beforeTaken[l++] = true;
        } else if (order < 0) {
            ++k;
        } else {
            ++l;
        }
    }
    size_t l = 0;
    // Names left without an equal pair up in order. Once before runs out, the rest of now gets
    // kNone and stays new.
    for (size_t k = 0; k < now.size(); ++k) {
        if (nowTaken[k]) continue;
        while (l < before.size() && beforeTaken[l])
            ++l;
        pairs.emplace_back(k, l < before.size() ? l : kNone);
        if (l < before.size()) beforeTaken[l++] = true;
    }
    // Baseline names left over have no partner and become removed.
    for (; l < before.size(); ++l) {
        if (!beforeTaken[l]) pairs.emplace_back(kNone, l);
    }
}

} // namespace

std::unique_ptr<TScanComparison> TScanComparison::Load(TScan& scan, bool scanWasCsv,
                                                       const std::string& baselineFile) {
    // The kind of baseline is chosen by its file name alone.
    const bool csv = IsCsvPath(baselineFile);
    if (!csv && !IsMftPath(baselineFile)) {
        throw std::runtime_error(Formatted(
            Translate("A baseline must be a file-data CSV (.csv) or an MFT dump (.mft): %s"),
            baselineFile.c_str()));
    }
    const TMFT_RECORD* root = rootOf(scan);
    if (!root) throw std::runtime_error(Translate("The scan has no root folder to compare"));
    // An MFT dump holds "\\" paths, so it can only match a scan that uses "\\" as well.
    if (!csv && scan.PathSeparator() != '\\') {
        throw std::runtime_error(Formatted(
            Translate("The baseline %s is an MFT dump; it can only be compared with a scan "
                      "of an NTFS volume or of an MFT dump"),
            baselineFile.c_str()));
    }
    std::unique_ptr<TNTFS_FILES> baseline;
    try {
        baseline = csv ? TNTFS_FILES::CreateSlow(baselineFile)
                       : TNTFS_FILES::Create(baselineFile, std::string(root->Name()));
        baseline->FCsvSkipBadDates = true;
        baseline->ProcessMFTRecords(true);
    } catch (const std::exception& e) {
        throw std::runtime_error(Formatted(Translate("Cannot read the baseline %s: %s"),
                                           baselineFile.c_str(), e.what()));
    }
    // Errors reported through WasError rather than thrown get the same message.
    if (baseline->WasError) {
        throw std::runtime_error(Formatted(Translate("Cannot read the baseline %s: %s"),
                                           baselineFile.c_str(), baseline->ErrorMEssage.c_str()));
    }
    // Folder totals must exist before the constructor reads them through Totals.
    baseline->CalculateDirSizes(true, csv);
    auto comparison = std::make_unique<TScanComparison>(scan, scanWasCsv, *baseline);
    // The skipped-line counts are copied here because the baseline is freed when Load returns.
    comparison->skippedLines_ = baseline->FCsvSkippedRows;
    comparison->firstSkippedLine_ = baseline->FCsvFirstSkippedLine;
    return comparison;
}

TScanComparison::TScanComparison(TScan& scan, bool scanWasCsv, const TScanResult& baseline)
    : scan_(scan) {
    const TMFT_RECORD* root = rootOf(scan);
    const TMFT_RECORD* baseTop = rootOf(baseline);
    if (!root || !baseTop) throw std::runtime_error(Translate("The baseline has no root folder"));
    const char separator = scan.PathSeparator();
    const std::string path = scan.GetFullPath(root);
    // With different separators no path can match, so baseRoot stays nullptr and the check below
    // throws.
    const TMFT_RECORD* baseRoot =
        baseline.PathSeparator() == separator ? findPath(baseline, baseTop, path) : nullptr;
    // A CSV names the scanned folder by its full path, with every folder above it; the folder
    // where the tree starts to branch is what was scanned.
    const std::string scanned = scan.GetFullPath(branchingFolder(scan, root));
    const std::string baseScanned =
        baseline.GetFullPath(branchingFolder(baseline, baseRoot ? baseRoot : baseTop));
    // Either scanned folder may lie inside the other; scans of unrelated folders are refused.
    if (!baseRoot ||
        !(within(scanned, baseScanned, separator) || within(baseScanned, scanned, separator))) {
        throw std::runtime_error(Formatted(
            Translate("The baseline is a scan of %s, not of %s: compare scans of the same "
                      "source"),
            baseScanned.c_str(), scanned.c_str()));
    }
    const size_t count = scan.FFileList.size();
    // Every node starts as kNew. The match overwrites the entries of nodes found in the baseline.
    baseSize_.assign(count, kNew);
    baseAlloc_.assign(count, 0);
    // Entries of baseSize_ and baseAlloc_ from count on belong to placeholders, one per addRemoved
    // item, in the order they were added.
    firstPlaceholder_ = count;
    match(scan, baseline, root, baseRoot);
    // No placeholder was added, so the scan's totals are left untouched.
    if (baseSize_.size() == count) return;
    baseSize_.shrink_to_fit();
    baseAlloc_.shrink_to_fit();
    // The placeholders become children of their folders, then stop counting.
    scan.CalculateDirSizes(true, scanWasCsv);
    for (size_t i = firstPlaceholder_; i < baseSize_.size(); ++i) {
        if (const TMFT_RECORD* n = scan.FFileList[i]) scan.MarkDeleted(n);
    }
    if (!(scanWasCsv && !scan.CSVHasFilesFlag)) scan.RecalculateTotals();
}

void TScanComparison::match(TScan& scan, const TScanResult& baseline, const TMFT_RECORD* root,
                            const TMFT_RECORD* baseRoot) {
    // Placeholder record numbers start above the highest number in the scan. If the highest is
    // 120, the first placeholder gets 121.
    uint64_t nextRecNo = 0;
    for (size_t i = 0; i < scan.FFileList.size(); ++i) {
        if (const TMFT_RECORD* n = scan.FFileList[i]) nextRecNo = std::max(nextRecNo, n->RecNo());
    }
    ++nextRecNo;
    const TNameLess less{scan.PathSeparator()};
    // Depth-first walk on an explicit stack of (scan node, baseline node) pairs whose full paths
    // match.
    std::vector<std::pair<const TMFT_RECORD*, const TMFT_RECORD*>> pending{{root, baseRoot}};
    std::vector<const TMFT_RECORD*> now;
    std::vector<const TMFT_RECORD*> before;
    std::vector<std::pair<size_t, size_t>> paired;
    while (!pending.empty()) {
        const auto [node, base] = pending.back();
        pending.pop_back();
        const size_t at = position(node);
        if (at == SIZE_MAX) continue; // not a node of this scan's list: nothing to hold it
        // The baseline node's totals become this node's baseline size and allocation.
        const TFolderTotals totals = baseline.Totals(base);
        baseSize_[at] = totals.SubFoldersTotSize;
        baseAlloc_[at] = totals.SubFoldersTotSizeAlloc;
        ++matched_;
        if (!node->IsFolder()) continue;
        const TChildList children = scan.Children(node);
        now.assign(children.begin(), children.end());
        const TChildList baseChildren = baseline.Children(base);
        before.assign(baseChildren.begin(), baseChildren.end());
        // Both sides are sorted by the same order, so one merge pass meets names alike together.
        std::sort(now.begin(), now.end(), less);
        std::sort(before.begin(), before.end(), less);
        size_t i = 0, j = 0;
        while (i < now.size() || j < before.size()) {
            // Once one side is used up, everything left on the other is new (-1) or removed (1).
            const int order = i == now.size()      ? 1
                              : j == before.size() ? -1
                                                   : less.compare(now[i], before[j]);
            if (order < 0) {
                ++i; // new: stays kNew, and so does everything below it
                continue;
            }
            if (order > 0) {
                addRemoved(scan, baseline, before[j++], node, nextRecNo);
                continue;
            }
            // Names alike on both sides; several of them only where case is ignored.
            size_t endNow = i + 1, endBefore = j + 1;
            while (endNow < now.size() && less.compare(now[endNow], now[i]) == 0)
                ++endNow;
            while (endBefore < before.size() && less.compare(before[endBefore], before[j]) == 0)
                ++endBefore;
            pairAlike({now.data() + i, endNow - i}, {before.data() + j, endBefore - j},
                      scan.PathSeparator(), paired);
            for (const auto& [k, l] : paired) {
                const TMFT_RECORD* a = k == kNone ? nullptr : now[i + k];
                const TMFT_RECORD* b = l == kNone ? nullptr : before[j + l];
                if (!b) continue; // new: stays kNew
                // Gone, or a file became a folder.
                if (!a || a->IsFolder() != b->IsFolder())
                    addRemoved(scan, baseline, b, node, nextRecNo);
                else
                    pending.emplace_back(a, b);
            }
            // Both groups are done, so the merge moves past them.
            i = endNow;
            j = endBefore;
        }
    }
}

// Copies the gone subtree into the scan, top down on an explicit stack. Each copy gets a fresh
// record number and the scan node it is placed under as its parent.
void TScanComparison::addRemoved(TScan& scan, const TScanResult& baseline, const TMFT_RECORD* gone,
                                 const TMFT_RECORD* parent, uint64_t& nextRecNo) {
    std::vector<std::pair<const TMFT_RECORD*, const TMFT_RECORD*>> pending{{gone, parent}};
    while (!pending.empty()) {
        const auto [base, under] = pending.back();
        pending.pop_back();
        TScanItem item;
        item.facts.SetRecNo(nextRecNo++);
        item.facts.SetParentRec(under->RecNo());
        item.facts.SetFileRecFlags(base->FileRecFlags());
        item.facts.DOSAttrib = base->DOSAttrib;
        item.facts.ModifiedDate = base->ModifiedDate;
        item.facts.LastAccessDate = base->LastAccessDate;
        item.facts.CreatedDate = base->CreatedDate;
        item.parent = under;
        item.name = base->Name();
        // The new node becomes the parent of the copies of base's children.
        PMFT_RECORD n = scan.AddItem(item);
        const TFolderTotals totals = baseline.Totals(base);
        // One entry per added item keeps both side arrays aligned with the placeholders in the
        // order they were added.
        baseSize_.push_back(totals.SubFoldersTotSize);
        baseAlloc_.push_back(totals.SubFoldersTotSizeAlloc);
        for (const TMFT_RECORD* child : baseline.Children(base))
            pending.emplace_back(child, n);
    }
}

size_t TScanComparison::position(const TMFT_RECORD* node) const {
    // Positions past the side arrays, such as nodes added to the scan after the comparison, report
    // SIZE_MAX, which callers treat as new.
    const size_t at = scan_.PositionOf(node);
    return at < baseSize_.size() ? at : SIZE_MAX;
}

bool TScanComparison::IsPlaceholder(const TMFT_RECORD* node) const {
    const size_t at = position(node);
    return at != SIZE_MAX && at >= firstPlaceholder_;
}

TChangeState TScanComparison::State(const TMFT_RECORD* node) const {
    const size_t at = position(node);
    // A node unknown to the comparison or not found in the baseline counts as New before anything
    // else is checked.
    if (at == SIZE_MAX || baseSize_[at] == kNew) return TChangeState::New;
    if (at >= firstPlaceholder_) return TChangeState::Removed;
    const uint64_t now = scan_.Totals(node).SubFoldersTotSize;
    // The state comes from the current total against the stored baseline total, so a folder
    // reflects every change below it.
    return now > baseSize_[at]   ? TChangeState::Grown
           : now < baseSize_[at] ? TChangeState::Shrunk
                                 : TChangeState::Unchanged;
}

uint64_t TScanComparison::BaselineSize(const TMFT_RECORD* node) const {
    const size_t at = position(node);
    // kNew is reported as 0 rather than UINT64_MAX.
    return at == SIZE_MAX || baseSize_[at] == kNew ? 0 : baseSize_[at];
}

uint64_t TScanComparison::BaselineAllocated(const TMFT_RECORD* node) const {
    const size_t at = position(node);
    // New nodes keep the 0 their entry was set to, so no kNew check is needed here.
    return at == SIZE_MAX ? 0 : baseAlloc_[at];
}

int64_t TScanComparison::Change(const TMFT_RECORD* node) const {
    const uint64_t now = IsPlaceholder(node) ? 0 : scan_.Totals(node).SubFoldersTotSize;
    // The unsigned difference wraps and the cast turns it into a signed value. Now 100 and before
    // 300 give -200; a placeholder counts 0 now, so it gives minus its baseline size.
    return static_cast<int64_t>(now - BaselineSize(node));
}

} // namespace duskmap
