// SPDX-License-Identifier: MIT
// Any text as the settings file: read back under a few sections and keys as text, numbers and
// booleans; every value read is written again and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const int fd = memfd_create("ini", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    // Never saved: the writes stay in memory.
    TIniFile ini("/proc/self/fd/" + std::to_string(fd), false);
    for (const char* section : {"frmDuskmapMain", "", "a"}) {
        for (const char* key : {"language", "actRunAsAdmin_Checked", "", "x"}) {
            const std::string value = ini.ReadString(section, key, "default");
            (void)ini.ReadInteger(section, key, 7);
            (void)ini.ReadBool(section, key, true);
            if (DecodeIniValue(EncodeIniValue(value)) != value) std::abort();
            if (*key == '\0') continue; // an empty key cannot be written back as one
            ini.WriteString(section, key, value);
            if (ini.ReadString(section, key, "other") != value) std::abort();
        }
    }
    (void)ini.Text();
    close(fd);
    return 0;
}
