// SPDX-License-Identifier: MIT
#include "export/export_writer.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/translation.h"
#include "engine/utf.h"

namespace duskmap {

// lstat does not follow a symbolic link, so a link counts as not regular and is written through
// directly.
TExportWriter::TExportWriter(const std::string& path) : path_(path) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (path == "-") {
        // Standard output, written directly; closing the copy leaves it open.
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else if (!exists || S_ISREG(st.st_mode)) {
        // A name beside the target, so that the rename stays on its filesystem.
        static std::atomic<unsigned> counter{0};
        // O_EXCL makes a name already taken fail with EEXIST, and the counter then gives the next
        // name, for example "out.csv.tmp42-0" and then "out.csv.tmp42-1". Any other error stops
        // the attempts after the first try.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            temporary_ =
                path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        // Failing to change the owner is ignored, and so is the result of fchmod.
        if (fd_ >= 0 && exists) {
            // The replaced file's owner and mode stay (the owner only where we may set it).
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            }
            (void)::fchmod(fd_, st.st_mode & 07777);
        }
        // A folder we may not create files in: write the file itself, as before.
        if (fd_ < 0) temporary_.clear();
    }
    // Reached when no temporary could be made or the target is not regular: the target is
    // truncated and written in place.
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(),
                                Formatted(Translate("Cannot create %s"), path.c_str()));
    // Text appended through Buffer may go past kFlushBytes before Written flushes it, and the
    // extra 64 KiB usually leaves room for that.
    buffer_.reserve(kFlushBytes + 65536);
}

// Without a successful Close, the temporary is deleted and the target keeps its old content. A
// direct write leaves what was written so far.
TExportWriter::~TExportWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// Partial writes are continued and EINTR is retried. The buffer is cleared only after everything
// has been written.
void TExportWriter::Flush() {
    std::string_view data = buffer_;
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(),
                                    Formatted(Translate("Cannot write %s"), path_.c_str()));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    buffer_.clear();
}

// fd_ is reset before close, so the destructor does not close the descriptor again. temporary_ is
// cleared only after the rename succeeds, so a failure leaves it for the destructor to unlink.
void TExportWriter::Close() {
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(),
                                Formatted(Translate("Cannot write %s"), path_.c_str()));
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(),
                                Formatted(Translate("Cannot write %s"), path_.c_str()));
    temporary_.clear();
}

std::string ExpandExportFileName(std::string_view pattern, std::string_view date,
                                 std::string_view time) {
    const auto replaceAll = [](std::string text, char letter, std::string_view value) {
        for (size_t pos = 0; (pos = text.find('%', pos)) != std::string::npos;) {
            // OR-ing 0x20 lower-cases an ASCII letter, so "%D" matches as well as "%d". Skipping
            // past the inserted value keeps a '%' inside it from being expanded.
            if (pos + 1 < text.size() && (text[pos + 1] | 0x20) == letter) {
                text.replace(pos, 2, value);
                pos += value.size();
            } else {
                ++pos;
            }
        }
        return text;
    };
    return replaceAll(replaceAll(std::string(pattern), 'd', date), 't', time);
}

// A bare file name has no parent and is skipped, and errors go to ec and are not reported.
void CreateFolderOf(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
}

} // namespace duskmap
