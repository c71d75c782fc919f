// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <unistd.h>

#include "base/translation.h"

namespace duskmap {

// Writes all of data to fd, through short writes and interruptions; throws std::system_error
// naming the MFT dump when the system refuses.
inline void WriteAllOfDump(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(),
                                    Translate("Cannot write the MFT dump"));
        data += n;
        length -= static_cast<size_t>(n);
    }
}

} // namespace duskmap
