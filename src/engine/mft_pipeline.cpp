// SPDX-License-Identifier: MIT
// Reading the MFT in batches while one worker thread decodes and merges the previous batch.
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/byte_reader.h"
#include "engine/mapped_reader.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"

namespace duskmap {

namespace {

constexpr uint64_t kBatchRecords = 512;
// Batches handed to the worker at once. Each hand-over wakes a thread; with the records already
// in the page cache, waking it for every batch would cost more than reading them.
constexpr size_t kGroupBatches = 16;
constexpr uint64_t kPrefetchAhead = 4;

struct TBatch {
    uint64_t first = 0, count = 0;
    const uint8_t* data = nullptr; // in the page cache or in a read buffer
    bool raw = true;               // the records need their fixups
};

struct TBatchGroup {
    std::array<TBatch, kGroupBatches> batches;
    size_t size = 0;
};

// The worker: a group of batches is handed over through plain fields published by the busy
// flag, and a counter the worker waits on; no lock is taken.
class TNTFS_ProcessThread {
  public:
    explicit TNTFS_ProcessThread(
        std::function<void(std::span<const uint8_t>, uint64_t, bool)> decode)
        : decode_(std::move(decode)), thread_([this] { Execute(); }) {}

    ~TNTFS_ProcessThread() {
        WaitUntilIdle();
        terminate_.store(true, std::memory_order_release);
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
        thread_.join();
    }

    void StartGroup(const TBatchGroup& group) {
        WaitUntilIdle();
        group_ = group;
        FBusy.store(true, std::memory_order_release);
        signal_.fetch_add(1, std::memory_order_release);
        signal_.notify_one();
    }

    void WaitUntilIdle() {
        while (!WasError.load(std::memory_order_acquire) && FBusy.load(std::memory_order_acquire)) {
            FBusy.wait(true, std::memory_order_acquire);
        }
    }

    std::atomic<bool> WasError{false};
    std::string ErrorMessage; // published by WasError

    uint64_t limit = 0;
    uint64_t recordSize = 0;

  private:
    void Execute() {
        uint32_t seen = 0;
        while (true) {
            signal_.wait(seen, std::memory_order_acquire);
            seen = signal_.load(std::memory_order_acquire);
            if (terminate_.load(std::memory_order_acquire)) return;
            if (!FBusy.load(std::memory_order_acquire)) continue;
            try {
                for (size_t b = 0; b < group_.size; ++b) {
                    const TBatch& batch = group_.batches[b];
                    FFromMFTRecNo = batch.first;
                    for (uint64_t i = 0; i < batch.count && FFromMFTRecNo < limit;
                         ++i, ++FFromMFTRecNo) {
                        // The records come from memory, not from a cache: ask for the part of
                        // the one a few ahead that the decoder reads, so that its loads overlap.
                        if (i + kPrefetchAhead < batch.count) {
                            const uint8_t* ahead = batch.data + (i + kPrefetchAhead) * recordSize;
                            for (uint64_t line = 0; line < std::min<uint64_t>(recordSize, 512);
                                 line += 64)
                                __builtin_prefetch(ahead + line);
                        }
                        decode_(std::span<const uint8_t>(batch.data + i * recordSize, recordSize),
                                FFromMFTRecNo, batch.raw);
                    }
                }
            } catch (const std::exception& e) {
                ErrorMessage = e.what();
                WasError.store(true, std::memory_order_release);
            } catch (...) {
                ErrorMessage = Translate("Unknown error while decoding the MFT");
                WasError.store(true, std::memory_order_release);
            }
            FBusy.store(false, std::memory_order_release);
            FBusy.notify_all();
            if (WasError.load(std::memory_order_acquire)) return;
        }
    }

    std::function<void(std::span<const uint8_t>, uint64_t, bool)> decode_;
    std::atomic<bool> FBusy{false};
    std::atomic<uint32_t> signal_{0};
    std::atomic<bool> terminate_{false};
    uint64_t FFromMFTRecNo = 0;
    TBatchGroup group_;
    std::thread thread_;
};

// Of count records lying back to back from position, of which the bytes from `from` on could
// not be read, those that lost bytes before end: the end of the volume, beyond which runs are
// damage rather than a source cut short.
uint64_t lostRecords(uint64_t position, uint64_t count, uint64_t R, uint64_t from, uint64_t end) {
    if (from >= end || from < position) return 0;
    const uint64_t first = (from - position) / R; // the first record not read whole
    if (first >= count) return 0;
    // Records from this one on start at or beyond end; the first one lost starts before from.
    const uint64_t starting = (end - position) / R + ((end - position) % R != 0);
    return std::min(count, starting) - first;
}

// The records of a batch from the first one a read did not fill, zeroed: a short read leaves
// those of an earlier batch behind.
void zeroUnread(uint8_t* buffer, uint64_t count, uint64_t R, size_t got) {
    const uint64_t whole = got / R;
    if (whole < count) std::memset(buffer + whole * R, 0, (count - whole) * R);
}

} // namespace

// What of the $MFT a scan reads: the records the $MFT holds, and those of them the source holds
// (a volume's device or a dump may end early). Records numbered beyond what the source can hold
// are not read, nor are those whose place lies beyond the device's end; both are counted as not
// read.
struct TMftReadPlan {
    uint64_t records = 0;                                    // in the $MFT
    uint64_t held = 0;                                       // that the source can hold
    uint64_t deviceEnd = UINT64_MAX, volumeEnd = UINT64_MAX; // of a volume
    uint64_t Total() const { return std::min(records, held); }
};

namespace {

TMftReadPlan planRead(TMftSource& source, const TNTFS_VOLUME_DATA_BUFFER& volume, uint64_t R) {
    TMftReadPlan plan;
    plan.records = static_cast<uint64_t>(std::max<int64_t>(volume.MftValidDataLength, 0)) / R;
    if (source.IsDump()) {
        struct stat st {};
        if (::fstat(source.Handle(), &st) == 0) {
            const auto size = static_cast<uint64_t>(st.st_size);
            plan.held = (size - MftDumpTrailerSize(source.Handle(), size)) / R;
        }
        return plan;
    }
    uint64_t available = 0;
    if ((source.FMFTExtentsAvailable
             ? source.GetRecordPos2(0, available)
             : source.GetRecordPos(source.MFTRecord().DataRuns, 0, available)) == 1) {
        source.FUseReadMFTFunction = true;
    }
    // Damaged geometry must not make the reader reserve or walk more records than the runs and
    // the device can hold.
    uint64_t clusters = 0;
    for (const TDATA_RUN& run : source.MFTRecord().DataRuns)
        clusters = AddSat(clusters, run.RunLength);
    plan.records = std::min(plan.records, MulSat(clusters, volume.BytesPerCluster) / R);
    plan.deviceEnd = DeviceBytes(source.Handle());
    plan.volumeEnd = VolumeBytes(volume);
    plan.held = plan.deviceEnd / R;
    return plan;
}

// Reads the records batch by batch: from the page cache where the source can be mapped, else
// into a buffer; record by record where the runs cannot place them. Counts the records lost.
class TMftBatchReader {
  public:
    TMftBatchReader(TMftSource& source, const TMftReadPlan& plan, uint64_t recordSize)
        : source_(source), plan_(plan), R(recordSize), single_(recordSize + 12),
          mapped_(source.Handle()) {}

    // The batch from record next on, of at most total - next records, into buffer unless the
    // page cache holds it; groups is the count of groups handed over so far (for the mapping's
    // release). False when the records lie beyond the device: nothing of them is read, but
    // batch.count still says how many were passed.
    bool Read(uint64_t next, uint64_t total, uint8_t* buffer, uint64_t groups, TBatch& batch) {
        batch = {next, 0, buffer, true};
        uint64_t& n = batch.count;
        if (source_.IsDump()) {
            n = std::min(total - next, kBatchRecords);
            if (const uint8_t* view = mapped_.View(next * R, n * R, groups)) {
                batch.data = view;
            } else {
                const size_t got = ReadAt(source_.Handle(), next * R, buffer, n * R);
                zeroUnread(buffer, n, R, got);
                missing += lostRecords(next * R, n, R, next * R + got, UINT64_MAX);
            }
            return true;
        }
        uint64_t available = 0;
        const uint64_t position =
            source_.FMFTExtentsAvailable
                ? source_.GetRecordPos2(next, available)
                : source_.GetRecordPos(source_.MFTRecord().DataRuns, next, available);
        if (position == 1) source_.FUseReadMFTFunction = true;
        if (position != 1 && available > 0 && position >= plan_.deviceEnd) {
            // The device ends before these records: nothing of them to read.
            n = std::min(available, total - next);
            missing += lostRecords(position, n, R, position, plan_.volumeEnd);
            return false;
        }
        if (source_.FUseReadMFTFunction || available < 1) {
            n = 1;
            batch.raw = false;
            bool cutShort = false;
            if (source_.ReadMFTRecord(next, std::span<uint8_t>(single_).subspan(0, R), &cutShort))
                std::memcpy(buffer, single_.data(), R);
            else
                std::memset(buffer, 0, R);
            if (cutShort) ++missing;
            return true;
        }
        n = std::min({available, kBatchRecords, total - next});
        if (const uint8_t* view = mapped_.View(position, n * R, groups)) {
            batch.data = view;
        } else {
            const size_t got = ReadAt(source_.Handle(), position, buffer, n * R);
            zeroUnread(buffer, n, R, got);
            missing += lostRecords(position, n, R, position + got, plan_.volumeEnd);
        }
        return true;
    }

    // The pages of group may go: the worker has finished it.
    void Release(uint64_t group) { mapped_.Release(group); }

    uint64_t missing = 0; // records not read

  private:
    TMftSource& source_;
    const TMftReadPlan& plan_;
    const uint64_t R;
    std::vector<uint8_t> single_;
    TMappedReader mapped_;
};

} // namespace

void TNTFS_FILES::ReportMFTProgress(int32_t percent) {
    if (OnProgress) {
        OnProgress(percent, FProgressFiles.load(std::memory_order_relaxed),
                   FProgressDirs.load(std::memory_order_relaxed));
    }
}

void TNTFS_FILES::ProcessMFTSource() {
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    if (!FMftSource) {
        SetError(Translate("The MFT source is not open"));
        return;
    }
    if (R == 0) {
        SetError(Translate("The MFT has no record size"));
        return;
    }
    const TMftReadPlan plan = planRead(*FMftSource, FVolData, R);
    FRecordLimit = plan.Total();
    FProgressFiles = 0;
    FOOSCount = 0;
    FProgressDirs = 0;
    uint64_t missing = 0;
    const uint64_t total = ReadMFTRecords(plan, missing);
    FinishMFTRead(plan, total, missing);
}

uint64_t TNTFS_FILES::ReadMFTRecords(const TMftReadPlan& plan, uint64_t& missing) {
    const uint64_t R = FVolData.BytesPerFileRecordSegment;
    uint64_t total = plan.Total();
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kBatchRecords * R),
                                       std::vector<uint8_t>(kBatchRecords * R)};
    TDecodedRecord scratch;
    std::vector<TDecodedRecord> extraNames;
    // The worker's own copy of the record in hand (as far as it is read): fixups are applied
    // there, never to the page cache, and the decoder's reads hit the processor's nearest cache.
    std::vector<uint8_t> record(R);
    TMftBatchReader reader(*FMftSource, plan, R);
    TNTFS_ProcessThread worker([&](std::span<const uint8_t> raw, uint64_t recNo, bool fixups) {
        const TDecodeResult result = DecodeMFTRecordCopy(
            raw, record, recNo, FVolData.BytesPerCluster, fixups, scratch, extraNames);
        MergeDecoded(result, recNo, record, scratch, extraNames);
    });
    worker.limit = total;
    worker.recordSize = R;
    ReportMFTProgress(0);
    try {
        ReserveNodes(total);
        int current = 0; // the read buffer of the group being gathered
        uint64_t batches = 0, groups = 0;
        TBatchGroup group;
        const auto handOver = [&] {
            if (group.size == 0) return;
            if (worker.WasError.load(std::memory_order_acquire))
                throw std::runtime_error(worker.ErrorMessage);
            worker.StartGroup(group);
            // The worker has finished every earlier group: their pages may go.
            if (groups > 0) reader.Release(groups - 1);
            ++groups;
            group.size = 0;
            current = 1 - current;
        };
        for (uint64_t next = 0; next < total;) {
            uint8_t* buffer = buffers[current].data();
            TBatch batch;
            if (reader.Read(next, total, buffer, groups, batch)) {
                group.batches[group.size++] = batch;
                // A batch in the read buffer ends its group: the next group reads into the other.
                if (batch.data == buffer || group.size == kGroupBatches) handOver();
            }
            next += batch.count;
            if (FCancelled) total = next;
            if (++batches % 10 == 0) {
                ReportMFTProgress(static_cast<int32_t>(
                    static_cast<double>(next) /
                    static_cast<double>(total + FOOSCount.load(std::memory_order_relaxed)) * 100));
            }
        }
        handOver();
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    worker.WaitUntilIdle();
    if (worker.WasError.load(std::memory_order_acquire) && !WasError) SetError(worker.ErrorMessage);
    missing += reader.missing;
    return total;
}

void TNTFS_FILES::FinishMFTRead(const TMftReadPlan& plan, uint64_t total, uint64_t missing) {
    // An MFT without records (an empty dump) is done, not 0 / 0.
    const uint64_t all = total + FOOSFileList.size();
    ReportMFTProgress(all == 0 ? 100
                               : static_cast<int32_t>(static_cast<double>(total) /
                                                      static_cast<double>(all) * 100));
    ProcessOutOfSequence();
    FProgressDirs = static_cast<int64_t>(FDirList.size());
    FProgressFiles = static_cast<int64_t>(FFileList.size() - FDirList.size());
    ReportMFTProgress(100);
    RemoveOrphans();
    const uint64_t records = plan.records;
    if (!FCancelled) missing += records - std::min(records, plan.held);
    if (missing > 0 && !WasError) {
        // The scan keeps what was read; what was not is counted with the entries left out, and
        // said.
        FOrphansLeftOut = static_cast<int64_t>(
            std::min<uint64_t>(AddSat(static_cast<uint64_t>(FOrphansLeftOut), missing), INT64_MAX));
        ErrorMEssage = MftCutShortMessage(records - std::min(missing, records), records);
        DebugLogNoThrow(ErrorMEssage);
    }
    FMftSource.reset();
    FExFileList.clear();
    FIndexFileList.clear();
    FBaseFileList.clear();
}

} // namespace duskmap
