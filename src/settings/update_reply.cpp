// SPDX-License-Identifier: MIT
#include "settings/update_reply.h"

#include <charconv>
#include <cmath>

namespace duskmap {

namespace {

// Steps through the body by characters: a byte below 0x80 must be tab, CR, LF or 0x20..0x7E; a
// lead byte gives the length (0xC2..0xDF two, 0xE0..0xEF three, 0xF0..0xF4 four), and each
// following byte must be 10xxxxxx. A lead of 0x80..0xC1, or a sequence cut off by the end, refuses
// the body. An empty body passes.
bool isUtf8Text(std::string_view body) {
    for (size_t i = 0; i < body.size();) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
            if (c == 0x7F) return false;
            ++i;
            continue;
        }
        size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Needed because the chain above gives 0xF5..0xFF the length 3 through its c >= 0xE0 test;
        // such bytes never start UTF-8.
        if (c >= 0xF5) length = 0;
        if (length == 0 || i + length > body.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(body[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A character that changes how the text around it is shown without being seen itself, or a
// control: the bidirectional marks, embeddings, overrides and isolates, the zero-width ones,
// the line and paragraph separators and the C1 controls.
bool invisibleOrControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// Every character of text, decoded from UTF-8, passes test; false for text that is not UTF-8.
template <typename Test> bool allCharacters(std::string_view text, Test test) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80                 ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The lead byte keeps its low 7 - length bits (mask 0x1F, 0x0F, 0x07 for lengths 2, 3, 4).
        // For "é", C3 A9, code goes 0x03 and then (0x03 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong three-byte forms, surrogates and four-byte forms outside
        // 0x10000..0x10FFFF; two-byte overlongs cannot occur, since the two-byte lead range starts
        // at 0xC2.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        if (!test(code)) return false;
        i += length;
    }
    return true;
}

// Blanks and tabs go at both ends, carriage returns only at the end, so " +2.5\r" becomes "+2.5".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool ParseUpdateReply(std::string_view body, TUpdateReply& reply) {
    // Cleared first, so a refused body leaves both fields empty instead of the previous answer's
    // values.
    reply = {};
    if (body.size() > kMaxUpdateReplyBytes || !isUtf8Text(body)) return false;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    while (!body.empty()) {
        const size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t equals = line.find('=');
        // Key and value are taken as they stand, without trimming: "VERSION = 2" sets nothing.
        // Only the first "=" splits, so a value may itself contain "=".
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "VERSION") reply.Version = value;
        if (key == "INFOURL") reply.InfoUrl = value;
    }
    return true;
}

double ParseVersionNumber(std::string_view text) {
    text = trimmed(text);
    // std::from_chars takes no leading plus sign, so it is removed here; a minus sign stays and
    // gives a negative number.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

bool IsOpenableInfoUrl(std::string_view url) {
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\' || c == '"' || c == '<' || c == '>') return false;
    }
    if (!allCharacters(url, [](char32_t c) { return !invisibleOrControl(c); })) return false;
    std::string_view rest;
    const auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        rest = url.substr(prefix.size());
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://")) return false;
    // The host: up to the first "/", "?" or "#", without user information, not empty.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    const std::string_view host =
        authority.substr(0, authority.rfind(':') == std::string_view::npos ? authority.size()
                                                                           : authority.rfind(':'));
    return !host.empty() && host != "[";
}

bool OffersUpdate(const TUpdateReply& reply, std::string_view currentVersion) {
    // The versions compare as decimals and the reply must be strictly greater: a reply of "1.10"
    // is 1.1, below a current "1.9", so no notice; an unreadable reply version counts as 0.
    return !reply.InfoUrl.empty() &&
           ParseVersionNumber(reply.Version) > ParseVersionNumber(currentVersion);
}

std::string UpdateRequestPath(std::string_view version, bool newInstall) {
    std::string path = "/files/duskmapversion.php?ver=";
    path += version;
    if (newInstall) path += "&newinstall=1";
    return path;
}

bool UpdateCheckDue(bool automaticOn, bool force, int64_t lastDay, int64_t today) {
    // force alone makes the check due; otherwise the automatic check must be on and lastDay must
    // differ from today, in either direction.
    if (!automaticOn && !force) return false;
    return force || lastDay != today;
}

} // namespace duskmap
