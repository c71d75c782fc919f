// SPDX-License-Identifier: MIT
#include "export/export_duplicates.h"

#include "engine/csv_format.h"
#include "engine/duplicates.h"
#include "engine/scan_result.h"
#include "export/export_writer.h"

namespace duskmap {

void ExportDuplicates(const TScanResult& scan, const TDuplicateResult& result,
                      const std::string& file) {
    TExportWriter out(file);
    // A UTF-8 byte-order mark, then the header, ending in CR LF.
    out.Write("\xEF\xBB\xBFGroup,Size,Hash,Path\r\n");
    size_t number = 0;
    for (const TDuplicateGroup& group : result.Groups()) {
        ++number;
        // The group number, size and hash are shared by every row of the group and are built once.
        const std::string fields = std::to_string(number) + ',' + std::to_string(group.size) + ',' +
                                   group.hash.Hex() + ',';
        for (const TDuplicateCopy& copy : group.copies) {
            // Each row is built in the writer's buffer and handed over by Written.
            std::string& line = out.Buffer();
            line += fields;
            AppendQuoted(line, scan.GetFullPath(copy.node));
            line += "\r\n";
            out.Written();
        }
    }
    out.Close();
}

} // namespace duskmap
