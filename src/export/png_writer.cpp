// SPDX-License-Identifier: MIT
// PNG written band by band: each band of rows is filtered and deflated on its own, on several
// threads, and the bands' deflate streams are joined into the one zlib stream of the image (each
// ends on a byte boundary with an empty stored block; their checksums are combined).
#include "export/png_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include <zlib.h>

#include "base/translation.h"
#include "export/atomic_file.h"

namespace duskmap {

namespace {

// Writes an RGB PNG by splitting the rows into bands. Worker threads claim bands, convert them
// from BGR, filter them and deflate each one with their own raw deflate stream. The calling thread
// writes the finished bands in order, each as an IDAT chunk. The zlib stream is built by hand: a
// two-byte header chunk, one chunk per band, then a chunk holding the Adler-32 of all filtered
// bytes, combined band by band. Workers and writer share a ring of 2 × threads slots under one
// mutex and condition variable, and any failure sets stop, which ends both sides.
void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Picks whichever of left, up and upper-left is nearest to left + up - upLeft, preferring left,
// then up, on ties. For example, left 10, up 20, upLeft 15 give p = 15 and distances 5, 5, 0, so
// upLeft wins.
uint8_t paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(pb <= pc ? up : upLeft);
}

// One row in PNG order (red, green, blue) filtered into out, after its filter type byte. up is
// the row above in PNG order, or nullptr for the first row of a band.
void filterRow(TPngFilter filter, const uint8_t* rgb, const uint8_t* up, size_t bytes,
               uint8_t* out) {
    // With no row above, every filter but None becomes Sub, which needs only left neighbours; the
    // filter byte written next names Sub, so a decoder reads the row correctly.
    if (!up && filter != TPngFilter::None) filter = TPngFilter::Sub;
    out[0] = static_cast<uint8_t>(filter);
    uint8_t* f = out + 1;
    switch (filter) {
    case TPngFilter::None:
        std::memcpy(f, rgb, bytes);
        break;
    case TPngFilter::Sub:
        // Each pixel is three bytes, so the left neighbour is three bytes back; the first pixel
        // counts its left neighbour as 0 and is stored as is.
        for (size_t i = 0; i < bytes; ++i)
            f[i] = static_cast<uint8_t>(rgb[i] - (i >= 3 ? rgb[i - 3] : 0));
        break;
    case TPngFilter::Up:
        for (size_t i = 0; i < bytes; ++i)
            f[i] = static_cast<uint8_t>(rgb[i] - up[i]);
        break;
    case TPngFilter::Average:
        for (size_t i = 0; i < bytes; ++i)
            f[i] = static_cast<uint8_t>(rgb[i] - ((i >= 3 ? rgb[i - 3] : 0) + up[i]) / 2);
        break;
    case TPngFilter::Paeth:
        // For the first pixel, left and upper-left are 0, and the predictor then always yields up,
        // so the first pixel is the plain Up difference.
        for (size_t i = 0; i < 3 && i < bytes; ++i)
            f[i] = static_cast<uint8_t>(rgb[i] - up[i]);
        for (size_t i = 3; i < bytes; ++i)
            f[i] = static_cast<uint8_t>(rgb[i] - paeth(rgb[i - 3], up[i], up[i - 3]));
        break;
    }
}

// A band's share of the image data: its filtered rows deflated (ending on a byte boundary, or
// with the final block for the last band) and their Adler-32 checksum.
struct TEncodedBand {
    std::vector<uint8_t> deflated;
    // 1 is the Adler-32 of no bytes, the value adler32_combine starts from.
    uLong adler = 1;
    // Length of the uncompressed filtered data, which adler32_combine needs to append this band's
    // checksum to the earlier ones.
    size_t filteredBytes = 0;
    // Set by a worker once the band lies in its slot, and cleared by the writer when it takes the
    // band out.
    bool ready = false;
};

// One deflate stream and its scratch buffers per worker, reused band after band; only a reference
// to the options is kept, so they must outlive the encoder.
class TBandEncoder {
  public:
    TBandEncoder(int width, const TPngOptions& options)
        : width_(static_cast<size_t>(width)), options_(options) {
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        // Window bits -15 give raw deflate with no zlib header or trailer, since WritePngFile
        // writes those itself around all the bands; the clamp matches the level that header
        // announces.
        if (deflateInit2(&stream_, std::clamp(options.level, 0, 9), Z_DEFLATED, -15, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error(Translate("Cannot start the PNG compression"));
        }
    }
    ~TBandEncoder() { deflateEnd(&stream_); }
    // The z_stream owns zlib state that deflateEnd frees, so a copy would free it twice.
    TBandEncoder(const TBandEncoder&) = delete;
    TBandEncoder& operator=(const TBandEncoder&) = delete;

    // Asks the source for count rows starting at first, filters each row against the row above it
    // within this band only, and deflates the whole band in one call. For example, width 2 and
    // count 3 need 18 bytes of pixels and 3 × 7 = 21 filtered bytes.
    void Encode(const TPngRowSource& source, int first, int count, bool last, TEncodedBand& out) {
        const size_t bytes = width_ * 3;
        pixels_.resize(bytes * static_cast<size_t>(count));
        source(first, count, pixels_.data(), bytes);
        rgb_[0].resize(bytes);
        rgb_[1].resize(bytes);
        filtered_.resize((bytes + 1) * static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            const uint8_t* bgr = pixels_.data() + bytes * static_cast<size_t>(r);
            // Rows alternate between two buffers, so the previous row is still intact in the other
            // buffer while this one is filtered.
            uint8_t* rgb = rgb_[r % 2].data();
            for (size_t i = 0; i < bytes; i += 3) {
                rgb[i] = bgr[i + 2];
                rgb[i + 1] = bgr[i + 1];
                rgb[i + 2] = bgr[i];
            }
            filterRow(options_.filter, rgb, r > 0 ? rgb_[(r + 1) % 2].data() : nullptr, bytes,
                      filtered_.data() + (bytes + 1) * static_cast<size_t>(r));
        }
        out.filteredBytes = filtered_.size();
        // The checksum covers the filtered bytes before compression, as the zlib trailer requires.
        out.adler = adler32(1, filtered_.data(), static_cast<uInt>(filtered_.size()));
        // Each band starts with a fresh stream and no shared history, so bands can be compressed
        // on different threads and then joined.
        deflateReset(&stream_);
        // Leaves room past deflateBound, which sizes output for a single Z_FINISH call, for the
        // empty stored block that a sync flush appends.
        out.deflated.resize(deflateBound(&stream_, static_cast<uLong>(filtered_.size())) + 16);
        stream_.next_in = filtered_.data();
        stream_.avail_in = static_cast<uInt>(filtered_.size());
        stream_.next_out = out.deflated.data();
        stream_.avail_out = static_cast<uInt>(out.deflated.size());
        // Z_SYNC_FLUSH ends the band's stream on a byte boundary, so that the next band's stream
        // can follow it directly.
        const int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
        // Input left over means the output buffer filled up before the whole band was compressed.
        if (result == Z_STREAM_ERROR || stream_.avail_in != 0)
            throw std::runtime_error(Translate("PNG compression failed"));
        out.deflated.resize(out.deflated.size() - stream_.avail_out);
    }

  private:
    size_t width_;
    const TPngOptions& options_;
    z_stream stream_{};
    std::vector<uint8_t> pixels_, filtered_;
    std::vector<uint8_t> rgb_[2];
};

// The file's bytes through a buffer, into a file that takes the name only once complete.
class TPngFile {
  public:
    explicit TPngFile(const std::string& path) : file_(path) { buffer_.reserve(kFlushBytes); }

    void Write(const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Flushing first keeps the bytes in file order, both when the new data goes straight to
        // the file and when it does not fit.
        if (buffer_.size() + length > kFlushBytes) Flush();
        // Pieces of at least 1 MB, such as large band chunks, skip the buffer instead of being
        // copied into it.
        if (length >= kFlushBytes) {
            file_.Write(bytes, length);
        } else {
            buffer_.insert(buffer_.end(), bytes, bytes + length);
        }
    }
    // A chunk is a big-endian length, the four-byte type, the data, then a CRC-32 over type and
    // data but not the length.
    void Chunk(const char* type, const uint8_t* data, size_t length) {
        std::vector<uint8_t> head;
        putBigEndian(head, static_cast<uint32_t>(length));
        head.insert(head.end(), type, type + 4);
        Write(head.data(), head.size());
        Write(data, length);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        // crc32 takes at most 4 GB a call.
        for (size_t done = 0; done < length;) {
            const size_t part = std::min<size_t>(length - done, 1u << 30);
            crc = crc32(crc, data + done, static_cast<uInt>(part));
            done += part;
        }
        std::vector<uint8_t> tail;
        putBigEndian(tail, static_cast<uint32_t>(crc));
        Write(tail.data(), tail.size());
    }
    void Close() {
        // The buffer must be written out first, so the committed file holds its last bytes.
        Flush();
        file_.Commit();
    }

  private:
    static constexpr size_t kFlushBytes = 1 << 20;
    void Flush() {
        file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    TAtomicFile file_;
    std::vector<uint8_t> buffer_;
};

} // namespace

void WritePngFile(const std::string& path, int width, int height, const TPngRowSource& source,
                  const TPngOptions& options) {
    // The width limit keeps a row of three bytes per pixel at no more than 1 GiB.
    if (width <= 0 || height <= 0 || width > (1 << 30) / 3)
        throw std::runtime_error(
            Formatted(Translate("Cannot write %s: no image of that size"), path.c_str()));
    TPngFile file(path);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.Write(kSignature, sizeof kSignature);
    std::vector<uint8_t> header;
    putBigEndian(header, static_cast<uint32_t>(width));
    putBigEndian(header, static_cast<uint32_t>(height));
    // Colour type 2 is RGB truecolour; interlace 0 stores rows top to bottom, which band-by-band
    // output depends on.
    header.insert(header.end(),
                  {8, 2, 0, 0, 0}); // 8 bits, truecolour, deflate, filters, no interlace
    file.Chunk("IHDR", header.data(), header.size());

    const int level = std::clamp(options.level, 0, 9);
    const uint8_t cmf = 0x78; // deflate with a 32 KB window
    // The FLEVEL bits only tell decoders how hard the data was compressed: 0 fastest, 1 fast, 2
    // default, 3 maximum.
    const int levelBits = level <= 1 ? 0 : (level <= 5 ? 1 : (level == 6 ? 2 : 3));
    auto flg = static_cast<uint8_t>(levelBits << 6);
    // FCHECK makes the two bytes, read as a big-endian number, a multiple of 31. At level 2, flg
    // is 0x40 and 0x7840 = 30784 leaves 1 mod 31, so 30 is added, giving 0x785E.
    flg = static_cast<uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    const uint8_t zlibHeader[2] = {cmf, flg};
    // Decoders join the data of all IDAT chunks into one stream, so the header can sit in a chunk
    // of its own.
    file.Chunk("IDAT", zlibHeader, 2);

    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // By default a band holds about 2 MB of pixels, between 1 and 4096 rows. Width 1000 gives
    // 3000-byte rows and 2097152 / 3000 = 699 rows, so height 1500 makes 3 bands.
    const int bandRows =
        options.bandRows > 0
            ? options.bandRows
            : static_cast<int>(std::clamp<size_t>((size_t{2} << 20) / rowBytes, 1, 4096));
    const int bands = (height + bandRows - 1) / bandRows;
    // There are never more threads than bands; hardware_concurrency may report 0, which the clamp
    // turns into 1.
    const unsigned threads = std::min<unsigned>(
        options.threads ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
        static_cast<unsigned>(bands));
    // Bands are encoded ahead of the one written next, at most window of them.
    const int window = static_cast<int>(2 * threads);
    std::vector<TEncodedBand> slots(static_cast<size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    // nextBand is the next band to claim and written counts the bands the writer has taken; both
    // change only under the mutex.
    int nextBand = 0, written = 0;
    bool stop = false;
    // Keeps the first error message only.
    std::string failure;

    const auto work = [&] {
        // Each worker builds its own encoder, so no z_stream is shared between threads.
        std::unique_ptr<TBandEncoder> encoder;
        try {
            encoder = std::make_unique<TBandEncoder>(width, options);
        } catch (const std::exception& e) {
            const std::lock_guard lock(mutex);
            if (failure.empty()) failure = e.what();
            stop = true;
            changed.notify_all();
            return;
        }
        TEncodedBand band;
        while (true) {
            int b;
            {
                std::unique_lock lock(mutex);
                changed.wait(
                    lock, [&] { return stop || nextBand >= bands || nextBand < written + window; });
                if (stop || nextBand >= bands) return;
                b = nextBand++;
            }
            const int first = b * bandRows;
            try {
                // Only the last band ends with Z_FINISH, whose final block closes the deflate
                // stream.
                encoder->Encode(source, first, std::min(bandRows, height - first), b == bands - 1,
                                band);
            } catch (const std::exception& e) {
                const std::lock_guard lock(mutex);
                if (failure.empty()) failure = e.what();
                stop = true;
                changed.notify_all();
                return;
            }
            const std::lock_guard lock(mutex);
            TEncodedBand& slot = slots[static_cast<size_t>(b % window)];
            std::swap(slot, band);
            slot.ready = true;
            changed.notify_all();
        }
    };

    // A jthread joins when destroyed, so clearing workers waits for every worker to return.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);
    // Sets stop before joining, so workers waiting for a slot wake and return instead of blocking
    // the join.
    const auto halt = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        workers.clear();
    };
    try {
        uLong adler = 1;
        int shown = -1;
        for (int b = 0; b < bands; ++b) {
            TEncodedBand band;
            {
                std::unique_lock lock(mutex);
                TEncodedBand& slot = slots[static_cast<size_t>(b % window)];
                // Bands are written strictly in order. Before halt runs, stop is set only by a
                // worker's failure, whose message is reported here.
                changed.wait(lock, [&] { return slot.ready || stop; });
                if (!slot.ready) {
                    throw std::runtime_error(
                        Formatted(Translate("Cannot write %s: %s"), path.c_str(), failure.c_str()));
                }
                std::swap(band, slot);
                slot.ready = false;
                // Raising written frees this slot for band b + window; the notify after unlocking
                // wakes the workers waiting for it.
                written = b + 1;
            }
            changed.notify_all();
            // Appends this band's checksum to that of all earlier bands, as if computed over their
            // bytes in one run.
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
            file.Chunk("IDAT", band.deflated.data(), band.deflated.size());
            // The 64-bit product cannot overflow; with 3 bands the progress calls report 33, 66
            // and 100.
            const int percent = static_cast<int>(int64_t{b + 1} * 100 / bands);
            if (options.progress && percent != shown) {
                shown = percent;
                options.progress(percent);
            }
        }
        std::vector<uint8_t> trailer;
        putBigEndian(trailer, static_cast<uint32_t>(adler));
        // The Adler-32 trailer ends the zlib stream after the last band's final block.
        file.Chunk("IDAT", trailer.data(), trailer.size());
        file.Chunk("IEND", nullptr, 0);
        halt();
        file.Close();
    } catch (...) {
        halt();
        throw;
    }
}

} // namespace duskmap
