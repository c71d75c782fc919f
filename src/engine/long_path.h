#pragma once

#include <string>
#include <string_view>

namespace duskmap {

// Windows-style paths (from MFT dumps and unmounted images: "C:\..." or "\\server\...") of more
// than 260 characters get the "\\?\" prefix ("\\?\UNC\" for a network path); every other path,
// and every POSIX path, comes back unchanged.
std::string MakeLongPath(std::string_view path);

} // namespace duskmap
