// SPDX-License-Identifier: MIT
// Records of any content through the decoder, then the merge step and its late pass, then the
// tree built from them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ntfs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    if (size < 1) return 0;
    static constexpr uint32_t kSizes[] = {512, 1024, 4096};
    // The first byte picks the record size and is then consumed: a byte of 7 gives 7 % 3 = 1, so
    // 1024.
    const uint32_t recordSize = kSizes[data[0] % 3];
    ++data;
    --size;
    // 3000 bytes at 1024 give 2 + 1 = 3 records, the last holding 952 bytes. Any input yields at
    // least one record, and never more than 64.
    const size_t records = std::min<size_t>(size / recordSize + 1, 64);
    TNTFS_VOLUME_DATA_BUFFER volume{};
    volume.BytesPerFileRecordSegment = recordSize;
    volume.BytesPerCluster = 4096;
    volume.MftValidDataLength = static_cast<int64_t>(records * recordSize);
    auto scan = TNTFS_FILES::CreateForRecords(volume);
    TDecodedRecord record;
    std::vector<TDecodedRecord> extraNames;
    std::vector<uint8_t> buffer(recordSize);
    for (size_t i = 0; i < records; ++i) {
        // Zeroing before each copy keeps a short last record from holding the previous record's
        // bytes.
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t offset = i * recordSize;
        if (offset < size)
            std::memcpy(buffer.data(), data + offset, std::min<size_t>(recordSize, size - offset));
        const TDecodeResult result = DecodeMFTRecord(buffer, i, volume.BytesPerCluster,
                                                     {.keepRuns = i % 2 == 0}, record, extraNames);
        scan->MergeDecoded(result, i, buffer, record, extraNames);
    }
    // The late pass, orphan removal, totals and paths run only after every record has been merged.
    scan->ProcessOutOfSequence();
    scan->RemoveOrphans();
    scan->CalculateDirSizes(true, false);
    for (size_t i = 0; i < scan->FFileList.size(); ++i) {
        if (const TMFT_RECORD* node = scan->FFileList[i]) (void)scan->GetFullPath(node);
    }
    return 0;
}
