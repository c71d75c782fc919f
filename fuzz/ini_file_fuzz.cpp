// Any text as the settings file: read back under a few sections and keys.
#include <cstdint>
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
    try {
        const TIniFile ini("/proc/self/fd/" + std::to_string(fd));
        for (const char* section : {"frmDuskmapMain", "", "a"}) {
            for (const char* key : {"language", "actRunAsAdmin_Checked", "", "x"})
                (void)ini.ReadString(section, key, "default");
        }
    } catch (const std::exception&) {
        // A file that cannot be read is reported by throwing.
    }
    close(fd);
    return 0;
}
