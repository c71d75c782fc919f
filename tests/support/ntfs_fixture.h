#pragma once

#include <filesystem>
#include <string>

#include "run_process.h"

namespace duskmap::test {

// Unpacks tests/fixtures/ntfs/NAME.img.gz into folder as NAME.img; the image's path, or empty
// when it could not be unpacked.
inline std::string UnpackNtfsFixture(const std::filesystem::path& folder, const std::string& name) {
    const std::string image = (folder / (name + ".img")).string();
    const auto result = RunProcess(
        "/bin/sh",
        {"-c", "gzip -dc \"$0\" > \"$1\"",
         std::string(DUSKMAP_SOURCE_DIR) + "/tests/fixtures/ntfs/" + name + ".img.gz", image});
    return result.exitCode == 0 ? image : std::string();
}

} // namespace duskmap::test
