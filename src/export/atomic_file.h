// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace duskmap {

// An output file that appears under its name only once it is complete. A regular file, or a
// name that does not exist yet, is written under a new temporary name in the same folder
// (created exclusively, never through a link) and renamed over the name by Commit, after an
// fsync; a replaced file's owner and mode stay. Without Commit the destructor removes the
// temporary, so a failure leaves the earlier file as it was and no partial file beside it.
// As the CSV writer does, a name that is a symbolic link, a device or a pipe (/dev/stdout) is
// written directly, and so is a file in a folder where this user may not create one. "-" is
// standard output.
// Every error is a std::system_error whose text names the file.
class TAtomicFile {
  public:
    explicit TAtomicFile(std::string path);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The descriptor to write to, until Commit.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Writes all of data.
    void Write(const void* data, size_t length);
    // Syncs, closes and puts the file under its name.
    void Commit();
    // The error of a write the caller made through Fd: "Cannot write PATH: reason".
    [[noreturn]] void Fail(int error) const;

  private:
    std::string path_;
    std::string temporary_; // empty when writing directly
    int fd_ = -1;
};

} // namespace duskmap
