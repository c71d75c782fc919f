// SPDX-License-Identifier: MIT
#include "engine/upcase.h"

#include <fstream>
#include <memory>

#include "engine/utf.h"

namespace duskmap {

namespace {

// A function-local static is built on first use, so every caller gets a filled table. Both
// SetUpcaseTable overloads and the loader write into this one object.
TUpcaseTable& currentTable() {
    static TUpcaseTable table = BuiltInUpcaseTable();
    return table;
}

} // namespace

TUpcaseTable BuiltInUpcaseTable() {
    TUpcaseTable table{};
    // Identity first, then the 26 ASCII lower-case letters are raised, so 'q' (0x71) maps to 'Q'
    // (0x51) and every non-ASCII unit stays as it is.
    for (uint32_t c = 0; c < table.size(); ++c)
        table[c] = static_cast<uint16_t>(c);
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        table[c] = static_cast<uint16_t>(c - 'a' + 'A');
    return table;
}

const TUpcaseTable& UpcaseTable() {
    return currentTable();
}

bool LoadUpcaseTableFile(const std::string& folder) {
    constexpr std::streamsize kBytes = 131072;
    std::ifstream in(folder + (folder.ends_with('/') ? "" : "/") + "upcase.dat", std::ios::binary);
    if (in) {
        auto bytes = std::make_unique<uint8_t[]>(kBytes + 1);
        // Reads one byte past the table size, so a gcount of exactly 131072 proves the file is
        // neither short nor longer.
        in.read(reinterpret_cast<char*>(bytes.get()), kBytes + 1);
        if (in.gcount() == kBytes) {
            SetUpcaseTable(std::span<const uint8_t>(bytes.get(), kBytes));
            return true;
        }
    }
    // A missing or wrongly sized file puts back the built-in table, which drops any table set
    // earlier.
    currentTable() = BuiltInUpcaseTable();
    return false;
}

void SetUpcaseTable(std::span<const uint8_t> littleEndianTable) {
    TUpcaseTable& table = currentTable();
    // Half the byte count, capped at 65536 units. An odd last byte is ignored.
    const size_t units = std::min(littleEndianTable.size() / 2, table.size());
    for (size_t i = 0; i < units; ++i) {
        table[i] =
            static_cast<uint16_t>(littleEndianTable[2 * i] | (littleEndianTable[2 * i + 1] << 8));
    }
}

void SetUpcaseTable(const TUpcaseTable& table) {
    currentTable() = table;
}

int CompareUpcase(const char* a, size_t aLength, const char* b, size_t bLength) {
    const TUpcaseTable& table = currentTable();
    TUtf16Reader ra(std::string_view(a, aLength));
    TUtf16Reader rb(std::string_view(b, bLength));
    // The end of a name reads as code unit 0, as the terminator of a NUL-terminated name would.
    while (true) {
        const uint16_t ua = ra.Next();
        const uint16_t ub = rb.Next();
        const int ma = table[ua];
        const int mb = table[ub];
        // Mapped units are compared, so 'a' and 'A' tie. For example, "ab" against "AC" gives 'B'
        // - 'C' = -1.
        if (ma != mb) return ma - mb;
        // Only reached when the mapped units are equal. With the built-in table, a name that ends
        // first reads 0 against a nonzero unit, so it sorts before the longer name.
        if (ua == 0 && ub == 0) return 0;
    }
}

int CompareUpcase(const char* a, const char* b) {
    if (!a || !b) return (!a && !b) ? 0 : (!a ? -1 : 1);
    return CompareUpcase(a, std::char_traits<char>::length(a), b,
                         std::char_traits<char>::length(b));
}

} // namespace duskmap
