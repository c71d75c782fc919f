// SPDX-License-Identifier: MIT
// The bytes of an ncdu export: plain or gzip, from a file or standard input, with a bound on
// text that gives no value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace duskmap {

bool IsGzip(const unsigned char* data, size_t size);
// read(), tried again when a signal interrupts it.
ssize_t ReadSome(int fd, void* buffer, size_t size);

// The export's bytes as RapidJSON reads them: chunks from a descriptor, inflated when the data
// starts with the gzip magic. Only a chunk of the text is held at any time. Peek gives '\0' at
// the end, where the reader stops.
class TNcduInput {
  public:
    using Ch = char;

    explicit TNcduInput(int fd);
    ~TNcduInput();
    TNcduInput(const TNcduInput&) = delete;
    TNcduInput& operator=(const TNcduInput&) = delete;

    Ch Peek() const { return *cur_; }
    Ch Take() {
        const Ch c = *cur_;
        if (!ended_ && ++cur_ == last_) Fill();
        return c;
    }
    size_t Tell() const {
        return static_cast<size_t>(base_ + static_cast<size_t>(cur_ - text_.data()));
    }
    // Writing is for in-place parsing, which a stream of chunks does not do.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

    // A value was read: the limit on text without one starts again here.
    void MarkValue() { mark_ = Tell(); }
    bool Ended() const { return ended_; }
    bool Runaway() const { return runaway_; }
    const std::string& Error() const { return error_; }
    uint64_t RawRead() const { return rawRead_; }

  private:
    void Fill();
    size_t ReadPlain(char* out, size_t size);
    bool MoreRaw();
    size_t Inflate(char* out, size_t size);

    int fd_;
    std::vector<unsigned char> raw_;
    size_t rawCount_ = 0; // plain data of the first read, not yet handed on
    uint64_t rawRead_ = 0;
    bool rawEnded_ = false;
    bool gzip_ = false;
    z_stream z_{};
    bool zlibReady_ = false;
    bool zlibDone_ = false;
    bool memberEnded_ = false;
    std::vector<char> text_;
    char* cur_ = nullptr;
    char* last_ = nullptr;
    uint64_t base_ = 0; // text offset of text_[0]
    uint64_t mark_ = 0;
    bool ended_ = false;
    bool runaway_ = false;
    std::string error_;
};

// The descriptor of path, or of standard input for "-"; closed unless it is standard input.
class TSourceFd {
  public:
    explicit TSourceFd(const std::string& path);
    ~TSourceFd() {
        if (owned_) ::close(fd_);
    }
    TSourceFd(const TSourceFd&) = delete;
    TSourceFd& operator=(const TSourceFd&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool owned_ = false;
};

} // namespace duskmap
