// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>

#include "filetypes/file_type_stats.h"

namespace duskmap {

// Writes the file-types CSV: a header and one row per table row in the given order, with the
// type description of each extension. The percent always uses "." so that it stays one field.
// Throws std::system_error when the file cannot be written.
void ExportFileTypes(std::span<const TExtRow> rows, TFileAssociationDetails& fass,
                     const std::string& file);

} // namespace duskmap
