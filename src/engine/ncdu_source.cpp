// SPDX-License-Identifier: MIT
#include "engine/ncdu_source.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "engine/ncdu_import.h"
#include "engine/ncdu_input.h"
#include "engine/ntfs_files.h"

namespace duskmap {

namespace {

// Where the bytes of an export begin: "[", two numbers and the metadata object's "{".
bool startsLikeExport(std::string_view text) {
    // One cursor, i, is shared by the three helpers, and each one moves it past what it matched,
    // so the calls in the return line read the tokens strictly left to right.
    size_t i = 0;
    const auto blanks = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    const auto take = [&](char c) {
        blanks();
        if (i >= text.size() || text[i] != c) return false;
        ++i;
        return true;
    };
    // Accepts a run of digits and dots of at least one character, with no sign or exponent: "1.2"
    // passes, while an empty field such as "[1, ,{" fails here.
    const auto number = [&] {
        blanks();
        const size_t first = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
            ++i;
        return i > first;
    };
    // Whitespace is allowed before every token, and the && chain stops at the first mismatch. For
    // example, "[1,2,{" is true, but a head cut off before the "{" is false.
    return take('[') && number() && take(',') && number() && take(',') && take('{');
}

} // namespace

bool IsNcduExport(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char head[512];
    // Only one read is made, so a pipe or short file is judged on whatever bytes arrive first.
    const ssize_t n = ReadSome(fd, head, sizeof head);
    ::close(fd);
    // An empty file or a failed read is not an export.
    if (n <= 0) return false;
    const auto size = static_cast<size_t>(n);
    if (!IsGzip(head, size))
        return startsLikeExport(std::string_view(reinterpret_cast<const char*>(head), size));
    z_stream z{};
    // A window of 15 plus 16 makes zlib expect a gzip header and trailer rather than a zlib one.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    char text[256];
    z.next_in = head;
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(text);
    z.avail_out = sizeof text;
    // The result is ignored on purpose: 512 compressed bytes may end mid-stream, and whatever text
    // came out before that point is enough to judge the start.
    inflate(&z, Z_SYNC_FLUSH);
    // Can be 0 when nothing inflated, and the empty view then gives false.
    const size_t produced = sizeof text - z.avail_out;
    inflateEnd(&z);
    return startsLikeExport(std::string_view(text, produced));
}
bool LoadNcduExport(TNTFS_FILES& scan, const std::string& path, std::string& failure) {
    const TSourceFd source(path);
    struct stat st {};
    uint64_t total = 0;
    // The byte total is known only for a regular file; for a pipe or standard input it stays 0.
    if (::fstat(source.Fd(), &st) == 0 && S_ISREG(st.st_mode))
        total = static_cast<uint64_t>(st.st_size);
    const std::string shown = path == kStandardStream ? Translate("standard input") : path;
    TNcduInput input(source.Fd());
    TNcduRead import = ReadNcduJson(scan, input, total);
    // Set before any return, so even a cancelled import leaves '/' as the separator.
    scan.SetPathSeparator('/');
    // Cancelling is not a failure: no failure text and no notes are made.
    if (import.cancelled) return true;
    if (import.wrongVersion) {
        failure =
            Formatted(Translate("%s is an ncdu export of version %llu; only version 1 is read"),
                      shown.c_str(), static_cast<unsigned long long>(import.version));
        return false;
    }
    // A bare "zlib" read error, such as gzip magic followed by garbage, is reported as "not an
    // export" instead of an opaque zlib message.
    if (!import.hasRoot) {
        failure = input.Error().empty() || input.Error() == "zlib"
                      ? Formatted(Translate(kNcduNotAnExport), shown.c_str())
                      : shown + ": " + input.Error();
        return false;
    }
    std::vector<std::string> notes;
    const bool brokeOff = import.parseError || !import.finished;
    if (brokeOff) {
        const auto at = static_cast<unsigned long long>(import.offset);
        // The checks run from the most specific reason to the least, and "damaged" is the fallback
        // when no other cause fits.
        if (import.outOfRange) {
            notes.push_back(
                Formatted(Translate("the export holds a number out of range at byte %llu"), at));
        } else if (input.Runaway()) {
            notes.push_back(Formatted(
                Translate("the export holds more than 1 MiB of text without a value at byte %llu"),
                at));
        } else if (!input.Error().empty()) {
            notes.push_back(Formatted(Translate("the export could not be read after byte %llu: %s"),
                                      at, input.Error().c_str()));
        } else if (input.Ended() && input.Peek() == '\0' && import.offset >= input.Tell()) {
            notes.push_back(Formatted(Translate("the export is cut short at byte %llu"), at));
        } else {
            notes.push_back(Formatted(Translate("the export is damaged at byte %llu"), at));
        }
        scan.FSourceCutShort = true;
    }
    if (const int64_t n = import.leftOut; n > 0)
        notes.push_back(
            Formatted(TranslatePlural("%lld entry without a usable name was left out",
                                      "%lld entries without a usable name were left out",
                                      static_cast<unsigned long>(n)),
                      static_cast<long long>(n)));
    // As with the left-out count above, the plural form is picked from n.
    if (const int64_t n = import.duplicates; n > 0)
        notes.push_back(
            Formatted(TranslatePlural(
                          "%lld entry named like an earlier entry of its folder was left out",
                          "%lld entries named like an earlier entry of their folder were left out",
                          static_cast<unsigned long>(n)),
                      static_cast<long long>(n)));
    // The notes are joined with "; ", with no separator before the first one.
    std::string note;
    for (const std::string& part : notes)
        note += (note.empty() ? "" : "; ") + part;
    // The note is kept to 255 bytes, cut on a character boundary.
    size_t length = std::min<size_t>(note.size(), 255);
    // Steps back while the byte at the cut point is a UTF-8 continuation byte (10xxxxxx), so the
    // kept prefix ends before a multi-byte character rather than inside it.
    while (length < note.size() && length > 0 && (note[length] & 0xC0) == 0x80)
        --length;
    // The note is set without WasError, so a load that broke off still counts as a successful scan
    // that carries a message.
    scan.ErrorMEssage = note.substr(0, length);
    scan.FIncompleteFolders += import.incomplete;
    for (std::string& p : import.incompletePaths)
        scan.FIncompleteFolderPaths.push_back(std::move(p));
    std::sort(scan.FIncompleteFolderPaths.begin(), scan.FIncompleteFolderPaths.end());
    if (scan.OnProgress) scan.OnProgress(100, import.files, import.folders);
    return true;
}

} // namespace duskmap
