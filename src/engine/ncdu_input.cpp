// SPDX-License-Identifier: MIT
#include "engine/ncdu_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "base/translation.h"
#include "engine/ncdu_source.h"

namespace duskmap {

namespace {

constexpr size_t kChunk = size_t{1} << 16;
// No value of an export is longer than a name with every byte escaped; input that gives no value
// for this long (a runaway string, a sea of blanks from a decompression bomb) ends the reading.
constexpr uint64_t kMaxValueText = uint64_t{1} << 20;

} // namespace

bool IsGzip(const unsigned char* data, size_t size) {
    return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

ssize_t ReadSome(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

TNcduInput::TNcduInput(int fd) : fd_(fd), raw_(kChunk), text_(kChunk + 1) {
    const ssize_t n = ReadSome(fd_, raw_.data(), raw_.size());
    if (n < 0) error_ = std::strerror(errno);
    rawCount_ = n > 0 ? static_cast<size_t>(n) : 0;
    rawRead_ = rawCount_;
    gzip_ = IsGzip(raw_.data(), rawCount_);
    if (gzip_) {
        zlibReady_ = inflateInit2(&z_, 15 + 16) == Z_OK;
        z_.next_in = raw_.data();
        z_.avail_in = static_cast<uInt>(rawCount_);
    }
    cur_ = last_ = text_.data();
    Fill();
}

TNcduInput::~TNcduInput() {
    if (zlibReady_) inflateEnd(&z_);
}

void TNcduInput::Fill() {
    base_ += static_cast<uint64_t>(last_ - text_.data());
    size_t n = 0;
    if (base_ - mark_ > kMaxValueText) {
        runaway_ = true;
    } else {
        n = gzip_ ? Inflate(text_.data(), kChunk) : ReadPlain(text_.data(), kChunk);
    }
    cur_ = text_.data();
    if (n == 0) {
        ended_ = true;
        text_[0] = '\0';
        last_ = cur_;
        return;
    }
    last_ = cur_ + n;
}

size_t TNcduInput::ReadPlain(char* out, size_t size) {
    if (rawCount_ > 0) {
        // The first chunk was read to look for the gzip magic.
        const size_t n = std::min(size, rawCount_);
        std::memcpy(out, raw_.data(), n);
        std::memmove(raw_.data(), raw_.data() + n, rawCount_ - n);
        rawCount_ -= n;
        return n;
    }
    if (!error_.empty()) return 0;
    const ssize_t n = ReadSome(fd_, out, size);
    if (n < 0) {
        error_ = std::strerror(errno);
        return 0;
    }
    rawRead_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

bool TNcduInput::MoreRaw() {
    if (rawEnded_ || !error_.empty()) return false;
    const ssize_t n = ReadSome(fd_, raw_.data(), raw_.size());
    if (n <= 0) {
        if (n < 0) error_ = std::strerror(errno);
        rawEnded_ = true;
        return false;
    }
    rawRead_ += static_cast<uint64_t>(n);
    z_.next_in = raw_.data();
    z_.avail_in = static_cast<uInt>(n);
    return true;
}

size_t TNcduInput::Inflate(char* out, size_t size) {
    if (!zlibReady_) {
        if (error_.empty()) error_ = "zlib";
        return 0;
    }
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out == size && !zlibDone_) {
        if (z_.avail_in == 0 && !MoreRaw()) {
            // The data ends inside a member: what was inflated is all there is.
            if (!memberEnded_) error_ = Translate("the compressed data is cut short");
            zlibDone_ = true;
            break;
        }
        if (memberEnded_) {
            // Another member may follow (concatenated gzip files); anything else after a
            // member is not compressed data and is left alone, as gzip does.
            if (z_.next_in[0] != 0x1F) {
                zlibDone_ = true;
                break;
            }
            inflateReset(&z_);
            memberEnded_ = false;
        }
        const int r = inflate(&z_, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            error_ = Translate("the compressed data is damaged");
            zlibDone_ = true;
        }
    }
    return size - z_.avail_out;
}

TSourceFd::TSourceFd(const std::string& path) {
    if (path == kStandardStream) {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    owned_ = true;
}

} // namespace duskmap
