// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace duskmap {

// Whether a source path names a CSV file (extension ".csv" in any case).
bool IsCsvPath(std::string_view path);
// Whether a source path names an MFT dump file (extension ".mft" in any case).
bool IsMftPath(std::string_view path);

} // namespace duskmap
