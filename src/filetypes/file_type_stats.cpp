// SPDX-License-Identifier: MIT
#include "filetypes/file_type_stats.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <map>

#include "engine/file_extension.h"
#include "engine/path_filter.h"
#include "engine/scan_result.h"
#include "engine/utf.h"

namespace duskmap {

namespace {

// Turns file names into normalised extensions, sums the scanned files' sizes per extension into a
// list sorted by size, and builds and orders the rows of the file-type table. Extensions are
// lower-cased byte by byte when ASCII and through the C.UTF-8 locale otherwise; those longer than
// 15 UTF-16 units count as none. UpdateFileTypeStats reuses the previous extension's totals while
// names keep ending the same way, so it needs a map lookup only when the extension changes.
// TFileAssociationDetails keeps extensions and their descriptions in parallel vectors and fetches
// descriptions later for the entries not yet covered.
std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Lower case of UTF-8 text; bytes that are not UTF-8 stay as they are.
std::string lowerText(std::string_view text) {
    // Created once, on the first call; when the system lacks the locale it is null and the units
    // below pass through unchanged.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Invalid UTF-8 cannot be decoded, so only ASCII letters are lowered and all other bytes are
    // kept.
    if (!IsValidUtf8(text)) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    std::u16string units;
    TUtf16Reader reader(text);
    for (uint16_t u; (u = reader.Next()) != 0;) {
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        // Lowering works on one UTF-16 unit at a time: surrogate halves pass unchanged, and any
        // lower case beyond 0xFFFF is not taken.
        const wint_t lower = (utf8 && !surrogate) ? towlower_l(u, utf8) : u;
        units += static_cast<char16_t>(lower <= 0xFFFF ? lower : u);
    }
    std::string result;
    AppendUtf16AsUtf8(
        std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(units.data()), units.size()),
        result);
    return result;
}

// The extension as FileExtension gives it, from its text (dot included, case kept).
std::string lowerExtension(std::string_view extension) {
    if (extension.empty()) return {};
    // Text of up to 15 bytes that all compare above zero as char is lowered byte by byte, skipping
    // the length measurement and the decoding.
    if (extension.size() <= 15 &&
        std::all_of(extension.begin(), extension.end(), [](char c) { return c > 0; })) {
        std::string lower(extension); // ASCII: the common case, without any conversion
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    // Other extensions are measured in UTF-16 units: ".ÄÖ" is 5 bytes but 3 units, so it is kept
    // and lowered to ".äö".
    if (Utf16Length(extension) > 15) return {};
    return lowerText(extension);
}

} // namespace

std::string FileExtension(std::string_view name) {
    return lowerExtension(ExtensionOf(name));
}

void TFileTypeStats::ClearFileTypeStats() {
    extSizes_.clear();
    top12_.clear();
}

void TFileTypeStats::UpdateFileTypeStats(const TScanResult& scan, const TPathFilter* filter) {
    // Starting from empty means a repeated call does not add to the totals of the last one.
    ClearFileTypeStats();
    std::map<std::string, TExtTotals> totals;
    const bool filtered = filter && !filter->Empty();
    // Files of one folder mostly share their extension: a name ending in the same extension as
    // the last one (byte for byte) counts there without a lookup. Not when that extension is a
    // number: "libc.so.6" ends in ".6" too, but is a ".so".
    std::string_view lastRaw;
    bool lastIsNumber = false;
    // Points into totals; std::map does not move its elements on insertion, so the pointer stays
    // valid while other extensions are added.
    TExtTotals* last = nullptr;
    for (size_t i = 0; i < scan.FFileList.size(); ++i) {
        const TMFT_RECORD* node = scan.FFileList[i];
        // Removed files (deleted, or kept only to show a comparison) hold no space any more.
        if (!node || node->IsFolder() || node->Deleted()) continue;
        if (filtered) {
            std::string path = scan.GetFullPath(node);
            if (node->Name().find('.') == std::string_view::npos) path += '.';
            if (!filter->Passes(path)) continue;
        }
        const std::string_view name = node->Name();
        // Looks the extension up again when there is no previous one, when the previous name had
        // no extension or one made only of digits and dots, or when this name ends differently.
        if (!last || lastRaw.empty() || lastIsNumber || !name.ends_with(lastRaw)) {
            lastRaw = ExtensionText(name);
            last = &totals[lowerExtension(ExtensionOfText(lastRaw))];
            lastIsNumber = lastRaw.find_first_not_of(".0123456789") == std::string_view::npos;
        }
        TExtTotals& t = *last;
        t.Size += node->FileSize;
        // Files with this flag add to size and count but not to allocated space.
        if (!node->DoNotCountFlag()) t.Allocated += node->AllocSize;
        t.Count += 1;
    }
    extSizes_.reserve(totals.size());
    // The map iterates in alphabetical order, and the stable sort below keeps that order among
    // extensions of equal size.
    for (auto& [extension, t] : totals) {
        t.Extension = extension;
        extSizes_.push_back(std::move(t));
    }
    std::stable_sort(extSizes_.begin(), extSizes_.end(),
                     [](const TExtTotals& a, const TExtTotals& b) { return a.Size > b.Size; });
    // There are always twelve entries: with 5 extensions, the other 7 are "*".
    for (size_t i = 0; i < 12; ++i)
        top12_.push_back(i < extSizes_.size() ? extSizes_[i].Extension : "*");
}

std::vector<TExtRow> MakeExtRows(const TFileTypeStats& stats, uint64_t totalSize) {
    std::vector<TExtRow> rows;
    rows.reserve(stats.ExtSizes().size());
    for (const TExtTotals& t : stats.ExtSizes()) {
        TExtRow row;
        row.Extension = Utf16Prefix(t.Extension, 30);
        row.Size = t.Size;
        row.Allocated = t.Allocated;
        row.Count = t.Count;
        // The share of totalSize, or 0 when totalSize is 0; 250 of 1000 bytes gives 25.0.
        row.Percent = totalSize == 0 ? 0.0f
                                     : static_cast<float>(static_cast<double>(t.Size) /
                                                          static_cast<double>(totalSize) * 100.0);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Stable sorts keep the incoming size order among ties.
void SortExtRowsForExport(std::vector<TExtRow>& rows, int32_t fileTypesSortBy) {
    if (fileTypesSortBy == 1) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TExtRow& a, const TExtRow& b) { return a.Size > b.Size; });
    } else if (fileTypesSortBy == 2) {
        std::stable_sort(rows.begin(), rows.end(), [](const TExtRow& a, const TExtRow& b) {
            return a.Allocated > b.Allocated;
        });
    } else {
        std::stable_sort(rows.begin(), rows.end(), [](const TExtRow& a, const TExtRow& b) {
            return a.Extension < b.Extension;
        });
    }
}

// A linear search that returns -1 when the extension is absent; upper must already be upper case.
int TFileAssociationDetails::indexOf(const std::string& upper) const {
    const auto it = std::find(FExtensions.begin(), FExtensions.end(), upper);
    return it == FExtensions.end() ? -1 : static_cast<int>(it - FExtensions.begin());
}

void TFileAssociationDetails::AddExtension(std::string_view extension) {
    const std::string upper = upperAscii(extension);
    // Text that is empty or only spaces and tabs is skipped, as are extensions already listed, so
    // FExtensions holds no duplicates.
    if (upper.find_first_not_of(" \t") == std::string::npos || indexOf(upper) >= 0) return;
    FExtensions.push_back(upper);
}

void TFileAssociationDetails::GetFileIconsAndDescriptions() {
    // FDescriptions[i] belongs to FExtensions[i]. Only the entries past its current end are
    // fetched, each cut to 80 bytes, or left empty when there is no provider.
    for (size_t i = FDescriptions.size(); i < FExtensions.size(); ++i) {
        FDescriptions.push_back(provider_ ? provider_(FExtensions[i]).substr(0, 80)
                                          : std::string());
    }
}

bool TFileAssociationDetails::Known(std::string_view extension) const {
    return indexOf(upperAscii(extension)) >= 0;
}

std::string TFileAssociationDetails::Description(std::string_view extension) const {
    const int i = indexOf(upperAscii(extension));
    // An extension that was added but not fetched yet has no description entry, hence the size
    // check.
    return (i >= 0 && static_cast<size_t>(i) < FDescriptions.size())
               ? FDescriptions[static_cast<size_t>(i)]
               : std::string();
}

} // namespace duskmap
