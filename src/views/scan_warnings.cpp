// SPDX-License-Identifier: MIT
#include "views/scan_warnings.h"

#include <algorithm>

#include "base/translation.h"

namespace duskmap {

namespace {

// The window's plural texts count in an int, shown where "%n" stands.
unsigned long statusCount(int64_t count) {
    // Counts above INT32_MAX are clamped, so even a huge count fits the int that the plural texts
    // expect.
    return static_cast<unsigned long>(std::min<int64_t>(count, INT32_MAX));
}

// Only the first "%n" is replaced; a text without one comes back unchanged.
std::string withCount(std::string text, unsigned long count) {
    if (const size_t at = text.find("%n"); at != std::string::npos)
        text.replace(at, 2, std::to_string(count));
    return text;
}

} // namespace

TScanWarnings ScanWarningsOf(const TScanResult& scan) {
    TScanWarnings warnings;
    warnings.skippedRows = scan.FCsvSkippedRows;
    warnings.firstSkippedLine = scan.FCsvFirstSkippedLine;
    // A failed scan's message is an error, not a warning, so the note is kept only when WasError
    // is false.
    if (!scan.WasError) warnings.note = scan.ErrorMEssage;
    warnings.orphans = scan.FOrphansLeftOut;
    warnings.incompleteFolders = scan.FIncompleteFolders;
    return warnings;
}

std::vector<std::string> ScanWarningTexts(const TScanWarnings& warnings, const std::string& source,
                                          TWarningForm form) {
    const bool status = form == TWarningForm::Status;
    std::vector<std::string> texts;
    if (warnings.skippedRows > 0 && status) {
        const unsigned long n = statusCount(warnings.skippedRows);
        texts.push_back(
            withCount(TranslatePlural("%n line(s) of the CSV file could not be read",
                                      "%n line(s) of the CSV file could not be read", n),
                      n));
    } else if (warnings.skippedRows > 0) {
        // The count picks the plural form and is printed through %lld, so it is passed as long
        // long.
        const auto rows = static_cast<unsigned long>(warnings.skippedRows);
        texts.push_back(Formatted(TranslatePlural("warning: %lld line of %s could not be read as "
                                                  "rows (the first is line %zu)",
                                                  "warning: %lld lines of %s could not be read as "
                                                  "rows (the first is line %zu)",
                                                  rows),
                                  static_cast<long long>(rows), source.c_str(),
                                  warnings.firstSkippedLine));
    }
    // A scan that kept what it could read says what it could not (an MFT cut short).
    if (!warnings.note.empty())
        texts.push_back(status ? warnings.note : source + ": " + warnings.note);
    if (warnings.orphans > 0 && status) {
        const unsigned long n = statusCount(warnings.orphans);
        texts.push_back(withCount(
            TranslatePlural("%n entry(s) left out: no folder leads from them to the root",
                            "%n entry(s) left out: no folder leads from them to the root", n),
            n));
    } else if (warnings.orphans > 0) {
        const auto left = static_cast<unsigned long>(warnings.orphans);
        texts.push_back(Formatted(TranslatePlural("warning: %lld entry of %s was left out: no "
                                                  "folder leads from it to the root (a damaged or "
                                                  "missing record, or more than 256 levels deep)",
                                                  "warning: %lld entries of %s were left out: no "
                                                  "folder leads from them to the root (damaged or "
                                                  "missing records, or more than 256 levels deep)",
                                                  left),
                                  static_cast<long long>(left), source.c_str()));
    }
    if (warnings.incompleteFolders > 0 && status) {
        const unsigned long n = statusCount(warnings.incompleteFolders);
        texts.push_back(withCount(TranslatePlural("%n folder(s) could not be read completely",
                                                  "%n folder(s) could not be read completely", n),
                                  n));
    } else if (warnings.incompleteFolders > 0) {
        // Unlike the other terminal lines, this one names no source.
        const auto n = static_cast<unsigned long>(warnings.incompleteFolders);
        texts.push_back(Formatted(TranslatePlural("%lld folder could not be read completely",
                                                  "%lld folders could not be read completely", n),
                                  static_cast<long long>(warnings.incompleteFolders)));
    }
    return texts;
}

} // namespace duskmap
