/*
 * Adds the long-path prefix to drive-letter or UNC paths longer than 260 UTF-16 units; shorter,
 * already prefixed or other paths come back unchanged.
 */
#include "engine/long_path.h"

#include "engine/utf.h"

namespace duskmap {

std::string MakeLongPath(std::string_view path) {
    const bool network = path.starts_with("\\\\");
    const bool drive = path.size() >= 2 && path[1] == ':';
    if ((!network && !drive) || Utf16Length(path) <= 260 || path.starts_with("\\\\?\\")) {
        return std::string(path);
    }
    if (network) return "\\\\?\\UNC\\" + std::string(path.substr(2));
    return "\\\\?\\" + std::string(path);
}

} // namespace duskmap
