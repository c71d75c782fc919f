// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace duskmap {

// A text file written through a large buffer; the file is replaced. A regular file (or a name
// that does not exist yet) is written under a temporary name beside it and renamed over it by
// Close, so that a failed write never leaves a cut-short file under the name; other targets
// (/dev/stdout, a pipe, a link; "-" for standard output) are written directly. Throws std::system_error when the file
// cannot be created or written, so that a full disk is never reported as success.
class TExportWriter {
  public:
    explicit TExportWriter(const std::string& path);
    ~TExportWriter();
    TExportWriter(const TExportWriter&) = delete;
    TExportWriter& operator=(const TExportWriter&) = delete;

    void Write(std::string_view text) {
        buffer_ += text;
        Written();
    }
    // Text may be appended here directly; call Written afterwards.
    std::string& Buffer() { return buffer_; }
    void Written() {
        if (buffer_.size() >= kFlushBytes) Flush();
    }
    void Flush();
    // Flushes, closes and puts the file in place; throws on failure.
    void Close();

  private:
    static constexpr size_t kFlushBytes = 1 << 20;
    std::string path_;
    std::string temporary_; // empty when writing directly
    std::string buffer_;
    int fd_ = -1;
};

// The headless file name: every "%d" (any case) becomes the date yyyymmdd, then every "%t" the
// time HHnnss.
std::string ExpandExportFileName(std::string_view pattern, std::string_view date,
                                 std::string_view time);

// Creates the folder of a file with its parents; failures are left to the open that follows.
void CreateFolderOf(const std::string& file);

} // namespace duskmap
