// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace duskmap {

// The CSV files Duskmap writes and reads back: how a field is quoted and how the text splits
// into records, both halves of one contract.

// --- Writing ---

// A name or path between double quotes, as the CSV files hold it: inner quotes doubled, line
// breaks kept inside the quotes, bytes that are not UTF-8 (and U+FFFD itself) escaped by
// AppendEscapedUtf8, so that the file is UTF-8 and the CSV reader gets every name back exactly.
// suffix, ASCII (the export's "." or separator), goes inside the quotes after text.
void AppendQuoted(std::string& out, std::string_view text, std::string_view suffix = {});

// --- Reading ---

// Splits CSV text into records. A line ends at LF, CRLF or a lone CR. A field that begins with a
// double quote runs to the next quote that is not doubled, and may hold commas and line breaks
// of any kind; after its closing quote comes a comma or the end of the line. A record that
// breaks that rule (a quote that is never closed, text after a closing quote) is handed out as
// its first line alone, marked not well formed, and reading goes on with the next line; so one
// damaged line costs that line, never the rest of the file. Every byte is looked at a bounded
// number of times.
class TCsvRecords {
  public:
    explicit TCsvRecords(std::string_view text) : text_(text) {}

    struct TRecord {
        std::string_view text; // without its line end
        bool wellFormed = true;
        size_t offset = 0; // of its first byte in the text
    };

    // The next record; false at the end of the text.
    bool Next(TRecord& record);
    // Skips one line as it is (the header, whatever it holds).
    void SkipLine();
    size_t Position() const { return pos_; }

  private:
    // End of the record starting at pos_ when its quoted fields are well formed, else npos.
    size_t quotedRecordEnd() const;
    size_t lineEnd(size_t from) const;
    // Position after the line end at end (end itself at the end of the text).
    size_t afterLineEnd(size_t end) const;

    std::string_view text_;
    size_t pos_ = 0;
};

// Position of the quote that closes a field opened at text[0], "" being a quote inside it;
// npos when there is none.
size_t CsvClosingQuote(std::string_view text);

// The text of a quoted field without its quotes, doubled quotes made single.
std::string UnquoteCsvField(std::string_view quoted);

// Number of the line (from 1) on which offset lies, counting LF, CRLF and lone CR as line ends.
size_t CsvLineNumber(std::string_view text, size_t offset);

} // namespace duskmap
