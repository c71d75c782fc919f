// SPDX-License-Identifier: MIT
// Records of any content through the blanking the MFT helper applies to its dumps, then through
// the decoder: a record is kept whole in its bounds or zeroed, never read beyond them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/mft_decode.h"
#include "engine/mft_sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    if (size < 1) return 0;
    static constexpr uint32_t kSizes[] = {512, 1024, 4096};
    const uint32_t recordSize = kSizes[data[0] % 3];
    ++data;
    --size;
    std::vector<uint8_t> record(recordSize);
    TDecodedRecord decoded;
    std::vector<TDecodedRecord> extraNames;
    for (size_t offset = 0; offset < std::min<size_t>(size, 64 * recordSize);
         offset += recordSize) {
        std::fill(record.begin(), record.end(), 0);
        std::memcpy(record.data(), data + offset, std::min<size_t>(recordSize, size - offset));
        if (!SanitizeMftRecord(record) &&
            std::any_of(record.begin(), record.end(), [](uint8_t b) { return b != 0; }))
            std::abort(); // a record that is not kept must be zeroed whole
        DecodeMFTRecord(record, offset / recordSize, 4096, {}, decoded, extraNames);
    }
    return 0;
}
