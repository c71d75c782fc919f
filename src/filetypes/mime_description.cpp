// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <mutex>
#include <string>

#include "base/app_paths.h"
#include "filetypes/file_type_stats.h"

namespace duskmap {

namespace {

using TCommentFunction = size_t (*)(const char*, char*, size_t);

// The plugin beside the program (a build) or in its installed folder, loaded once; nullptr
// when it is in neither.
TCommentFunction commentFunction() {
    static TCommentFunction function = [] {
        void* library = nullptr;
        for (const char* folder : {"", DUSKMAP_PLUGIN_FROM_BIN "/"}) {
            const std::string file = ProgramFolder() + folder + "libduskmap_mime.so";
            if ((library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
        }
        return library
                   ? reinterpret_cast<TCommentFunction>(::dlsym(library, "duskmap_mime_comment"))
                   : nullptr;
    }();
    return function;
}

} // namespace

std::string MimeTypeDescription(const std::string& upperExtension) {
    const TCommentFunction function = commentFunction();
    if (!function) return {};
    char buffer[256];
    return function(upperExtension.c_str(), buffer, sizeof buffer) > 0 ? std::string(buffer)
                                                                       : std::string();
}

} // namespace duskmap
