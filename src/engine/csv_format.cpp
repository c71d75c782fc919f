// SPDX-License-Identifier: MIT
#include "engine/csv_format.h"

#include <cstring>

#include "engine/utf.h"

namespace duskmap {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

// The text is cut at each quote, so AppendEscapedUtf8 only ever sees text without quotes. For a"b
// with suffix ".", the output is "a""b." with the suffix inside the closing quote.
void AppendQuoted(std::string& out, std::string_view text, std::string_view suffix) {
    out += '"';
    for (size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
        AppendEscapedUtf8(out, text.substr(0, quote));
        out += "\"\"";
        text.remove_prefix(quote + 1);
    }
    AppendEscapedUtf8(out, text);
    out += suffix;
    out += '"';
}

// The first CR or LF at or after from, or the end of the text.
size_t TCsvRecords::lineEnd(size_t from) const {
    size_t i = from;
    while (i < text_.size() && !isLineEnd(text_[i]))
        ++i;
    return i;
}

size_t TCsvRecords::afterLineEnd(size_t end) const {
    if (end >= text_.size()) return text_.size();
    // CR followed by LF is one line end of two bytes; a lone CR or LF is one byte.
    if (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') return end + 2;
    return end + 1;
}

// Works one field per pass of the loop. A quoted field is scanned with memchr from quote to quote.
// An unquoted field runs to a comma or a line end.
size_t TCsvRecords::quotedRecordEnd() const {
    const size_t n = text_.size();
    size_t i = pos_;
    for (;;) {
        if (i < n && text_[i] == '"') {
            // A quoted field: up to the first quote that is not doubled.
            for (++i;;) {
                const void* quote = std::memchr(text_.data() + i, '"', n - i);
                if (!quote) return npos;
                const size_t q =
                    static_cast<size_t>(static_cast<const char*>(quote) - text_.data());
                // A doubled quote is text inside the field, so the search continues after both
                // quotes.
                if (q + 1 < n && text_[q + 1] == '"') {
                    i = q + 2;
                    continue;
                }
                i = q + 1;
                break;
            }
            // After a closing quote, only the end of the text, a line end or a comma may follow.
            if (i == n || isLineEnd(text_[i])) return i;
            if (text_[i] != ',') return npos;
            ++i;
        } else {
            while (i < n && text_[i] != ',' && !isLineEnd(text_[i]))
                ++i;
            // An unquoted field ends the record at a line end or at the end of the text.
            if (i == n || text_[i] != ',') return i;
            ++i;
        }
    }
}

bool TCsvRecords::Next(TRecord& record) {
    if (pos_ >= text_.size()) return false;
    record.offset = pos_;
    size_t end = quotedRecordEnd();
    record.wellFormed = end != npos;
    // A malformed record falls back to its first physical line, so reading goes on from the next
    // line.
    if (!record.wellFormed) end = lineEnd(pos_);
    record.text = text_.substr(pos_, end - pos_);
    pos_ = afterLineEnd(end);
    return true;
}

void TCsvRecords::SkipLine() {
    pos_ = afterLineEnd(lineEnd(pos_));
}

size_t CsvClosingQuote(std::string_view text) {
    // Starts at 1 because text[0] is the opening quote. For "a""b", index 2 is skipped with its
    // pair at 3, and 5 is returned.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        if (i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
            continue;
        }
        return i;
    }
    return npos;
}

std::string UnquoteCsvField(std::string_view quoted) {
    std::string text;
    text.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        text += quoted[i];
        // Only the second quote of a pair is dropped; a lone quote is kept as it is.
        if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
    }
    return text;
}

size_t CsvLineNumber(std::string_view text, size_t offset) {
    size_t line = 1;
    // Offsets past the end are clamped to the text's length.
    const size_t end = std::min(offset, text.size());
    for (size_t i = 0; i < end; ++i) {
        // CRLF is counted once, at its LF. A CR at the very end of the text counts as a line end.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    }
    return line;
}

} // namespace duskmap
