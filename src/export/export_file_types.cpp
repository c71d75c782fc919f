// SPDX-License-Identifier: MIT
#include "export/export_file_types.h"

#include <charconv>

#include "base/translation.h"
#include "engine/csv_format.h"
#include "export/export_writer.h"

namespace duskmap {

void ExportFileTypes(std::span<const TExtRow> rows, TFileAssociationDetails& fass,
                     const std::string& file) {
    TExportWriter out(file);
    // The header titles are translated when the export runs, joined by commas and written
    // unquoted, unlike the data fields below.
    std::string header = "\xEF\xBB\xBF";
    bool first = true;
    for (const char* title : {N_("Extension"), N_("File Type"), N_("Percent"), N_("Size"),
                              N_("Allocated"), N_("Files")}) {
        if (!first) header += ',';
        header += Translate(title);
        first = false;
    }
    out.Write(header + "\r\n");

    for (const TExtRow& row : rows) {
        // Only non-empty extensions shorter than 16 characters that fass does not already know are
        // registered, each once.
        if (!row.Extension.empty() && row.Extension.size() < 16 && !fass.Known(row.Extension)) {
            fass.AddExtension(row.Extension);
        }
    }
    // Called once, after every extension is registered and before the rows below read Description.
    fass.GetFileIconsAndDescriptions();

    std::string line;
    for (const TExtRow& row : rows) {
        // Always "12.345": a file's format does not follow the locale the program runs under.
        char percent[64];
        // Fixed notation with three decimals, so 12.3456 becomes "12.346".
        const auto written =
            std::to_chars(percent, percent + sizeof percent, static_cast<double>(row.Percent),
                          std::chars_format::fixed, 3);
        line.clear();
        AppendQuoted(line, row.Extension);
        line += ',';
        AppendQuoted(line, fass.Description(row.Extension));
        line += ',';
        // to_chars writes no terminator, so the field is copied up to the returned end pointer.
        line.append(percent, written.ptr);
        line += ',' + std::to_string(row.Size) + ',' + std::to_string(row.Allocated) + ',' +
                std::to_string(row.Count) + "\r\n";
        out.Write(line);
    }
    // Close flushes and puts the file in place, and it throws if that fails.
    out.Close();
}

} // namespace duskmap
