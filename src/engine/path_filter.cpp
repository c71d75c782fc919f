// SPDX-License-Identifier: MIT
#include "engine/path_filter.h"

#include <array>
#include <cwctype>
#include <locale.h>

#include "engine/utf.h"

namespace duskmap {

namespace {

// The table is built once, on the first call, and every later call shares it. It maps each of the
// 65536 code units to its upper case, so a search never calls towupper_l per character.
const std::array<char16_t, 65536>& upcaseTable() {
    static const std::array<char16_t, 65536> table = [] {
        std::array<char16_t, 65536> t{};
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        for (uint32_t c = 0; c < t.size(); ++c) {
            // Surrogate halves are not characters on their own, so they bypass towupper_l and map
            // to themselves.
            const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
            // Without the C.UTF-8 locale (a stripped-down system) ASCII at least folds.
            const wint_t ascii = (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
            const wint_t upper =
                (utf8 && !surrogate) ? towupper_l(static_cast<wint_t>(c), utf8) : ascii;
            // A case mapping that leaves the 16-bit range cannot fit in one unit, so such a unit
            // stays as it is.
            t[c] = upper <= 0xFFFF ? static_cast<char16_t>(upper) : static_cast<char16_t>(c);
        }
        // The locale is only needed while the table is filled.
        if (utf8) freelocale(utf8);
        return t;
    }();
    return table;
}

} // namespace

char16_t SearchUpcase(char16_t unit) {
    return upcaseTable()[unit];
}

std::u16string ToSearchText(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    AppendSearchText(text, result);
    return result;
}

void AppendSearchText(std::string_view text, std::u16string& out) {
    // Searches convert millions of names and paths: one look-up of the table, ASCII directly,
    // and room for the most code units the text can give (one per byte).
    const auto& table = upcaseTable();
    size_t length = out.size();
    // Each UTF-8 byte gives at most one UTF-16 unit (a four-byte sequence gives two), so this size
    // is an upper bound. The resize at the end trims what was not used.
    out.resize(length + text.size());
    size_t i = 0;
    // Leading ASCII bytes index the table directly. The first byte at or above 0x80 hands the rest
    // of the text to the UTF-16 reader.
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i)
        out[length++] = table[static_cast<unsigned char>(text[i])];
    if (i < text.size()) {
        TUtf16Reader reader(text.substr(i));
        for (uint16_t unit; (unit = reader.Next()) != 0;)
            out[length++] = table[unit];
    }
    out.resize(length);
}

// Greedy matching with one backtrack point: the last "*" seen and where in text it began. "*.TXT"
// on "A.TXT": the star is taken, "A" fails against ".", the star swallows "A", then ".TXT" matches
// to the end.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
    size_t p = 0, t = 0;
    size_t starP = std::u16string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

TSearchPatterns::TSearchPatterns(std::string_view patterns) {
    while (!patterns.empty()) {
        const size_t bar = patterns.find('|');
        const std::string_view piece = patterns.substr(0, bar);
        patterns = bar == std::string_view::npos ? std::string_view() : patterns.substr(bar + 1);
        // An empty piece ("a||b", "|a") would match every path.
        if (piece.empty()) continue;
        TPattern pattern{ToSearchText(piece), false};
        pattern.wildcard = pattern.text.find_first_of(u"*?") != std::u16string::npos;
        // Because a wildcard pattern must match the whole text, the added star lets it match at
        // the end of any path. "A?C" becomes "*A?C" and matches "X\ABC".
        if (pattern.wildcard && !pattern.text.starts_with(u'*')) pattern.text.insert(0, 1, u'*');
        patterns_.push_back(std::move(pattern));
    }
}

bool TSearchPatterns::Matches(std::u16string_view text) const {
    for (const TPattern& p : patterns_) {
        if (p.wildcard ? WildcardMatch(p.text, text)
                       : text.find(p.text) != std::u16string_view::npos)
            return true;
    }
    return false;
}

bool TPathFilter::Passes(std::string_view path) const {
    // An empty filter lets everything through without converting the path.
    if (Empty()) return true;
    const std::u16string text = ToSearchText(path);
    if (!include_.Empty() && !include_.Matches(text)) return false;
    return exclude_.Empty() || !exclude_.Matches(text);
}

} // namespace duskmap
