#include "engine/tree_order.h"

#include "engine/ntfs_files.h"
#include "engine/upcase.h"

namespace duskmap {

namespace {

constexpr int kMaxLinks = 256;

int comparePathOrder(const TMFT_RECORD* a, const TMFT_RECORD* b, bool dirsFirst) {
    if (!a || !b) return (!a && !b) ? 0 : (!a ? 1 : -1);
    if (IsAncestorOf(a, b)) return -1;
    if (IsAncestorOf(b, a)) return 1;
    const TMFT_RECORD* as = nullptr;
    const TMFT_RECORD* bs = nullptr;
    if (!FindSiblingAncestors(a, b, as, bs)) throw std::runtime_error("no common ancestors found!");
    if (!dirsFirst || as->IsFolder() == bs->IsFolder()) return CompareNames(as, bs);
    return as->IsFolder() ? -1 : 1;
}

} // namespace

int CompareNames(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    return CompareUpcase(a->Filename(), a->FilenameLen(), b->Filename(), b->FilenameLen());
}

bool IsAncestorOf(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    const TMFT_RECORD* link = b ? b->ParentMFTRec : nullptr;
    for (int i = 0; i < kMaxLinks; ++i) {
        if (link == a) return true;
        if (!link) return false;
        link = link->ParentMFTRec;
    }
    return false;
}

bool FindSiblingAncestors(const TMFT_RECORD* a, const TMFT_RECORD* b, const TMFT_RECORD*& aOut,
                          const TMFT_RECORD*& bOut) {
    int bSteps = 0;
    for (const TMFT_RECORD* bb = b; bb && bSteps++ <= kMaxLinks; bb = bb->ParentMFTRec) {
        int aSteps = 0;
        for (const TMFT_RECORD* aa = a; aa && aSteps++ <= kMaxLinks; aa = aa->ParentMFTRec) {
            if (aa->ParentMFTRec == bb->ParentMFTRec) {
                aOut = aa;
                bOut = bb;
                return true;
            }
        }
    }
    return false;
}

int ComparePathOrder(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    return comparePathOrder(a, b, false);
}

int ComparePathOrderDirsFirst(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    return comparePathOrder(a, b, true);
}

int CompareTotalSizeDesc(const TNTFS_FILES& scan, const TMFT_RECORD* a, const TMFT_RECORD* b) {
    if (!a || !b) return (!a && !b) ? 0 : (!a ? 1 : -1);
    const uint64_t sa = scan.Totals(a).SubFoldersTotSize;
    const uint64_t sb = scan.Totals(b).SubFoldersTotSize;
    if (sa != sb) return sa > sb ? -1 : 1;
    return ComparePathOrderDirsFirst(a, b);
}

} // namespace duskmap
