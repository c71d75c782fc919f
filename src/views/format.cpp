// SPDX-License-Identifier: MIT
#include "views/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace duskmap {

namespace {

// One shared instance, made on the first call and read by every formatting function that takes no
// explicit separators.
TNumberSeparators& separators() {
    static TNumberSeparators shown;
    return shown;
}

} // namespace

void SetNumberSeparators(TNumberSeparators chosen) {
    separators() = std::move(chosen);
}

const TNumberSeparators& NumberSeparators() {
    return separators();
}

std::string FormatNumber(double value, int decimals) {
    // Reads the separators at each call, so a later SetNumberSeparators takes effect.
    return FormatNumber(value, decimals, separators().thousands, separators().decimal);
}

std::string FormatDecimal(double value, int decimals) {
    // An empty thousands separator leaves the digits ungrouped.
    return FormatNumber(value, decimals, "", separators().decimal);
}

namespace {

// "-1234.5" (as std::to_chars writes it) with the separators put in.
std::string grouped(std::string_view text, std::string_view thousandsSeparator,
                    std::string_view decimalSeparator) {
    // The sign is taken off first, so the grouping counts digits only: in "-1234.5" the digits are
    // "1234".
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    const std::string_view digits = text.substr(0, dot);
    std::string out = negative ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before the digit whose remaining count, itself included, is a multiple
        // of three. For "1234567" that is at i=1 (6 left) and at i=4 (3 left), giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += thousandsSeparator;
        out += digits[i];
    }
    // With 0 decimals std::to_chars writes no point, so no decimal separator is added.
    if (dot != std::string_view::npos) {
        out += decimalSeparator;
        out += text.substr(dot + 1);
    }
    return out;
}

} // namespace

std::string FormatNumber(double value, int decimals, std::string_view thousandsSeparator,
                         std::string_view decimalSeparator) {
    // std::to_chars writes "." and no grouping whatever the C library's locale: the window runs
    // under the user's (QApplication calls setlocale(LC_ALL, "")), where printf would already
    // write the locale's decimal comma.
    char raw[400];
    const auto [end, ec] = std::to_chars(raw, raw + sizeof raw, value, std::chars_format::fixed,
                                         std::clamp(decimals, 0, 20));
    if (ec != std::errc()) return {};
    return grouped(std::string_view(raw, end), thousandsSeparator, decimalSeparator);
}

std::string FormatSize(uint64_t size, const TSizeFormat& f) {
    using M = TDisplayUnitMode;
    const bool dynamic = f.mode == M::Dynamic;
    const double v = static_cast<double>(size); // unsigned: never negative
    const auto scaled = [&](double unit, const std::string& name) {
        return FormatNumber(v / unit, f.decimals, f.thousandsSeparator, f.decimalSeparator) + " " +
               name;
    };
    // The mode is tested alongside the size, so a fixed unit applies even to 0: MB mode writes 0
    // as "0.0 MB". In the dynamic mode the largest unit the size reaches wins, so 1536 gives 1.5
    // in KB.
    if ((size >= (uint64_t{1} << 40) && dynamic) || f.mode == M::TB)
        return scaled(1099511627776.0, f.tb);
    if ((size >= (uint64_t{1} << 30) && dynamic) || f.mode == M::GB)
        return scaled(1073741824.0, f.gb);
    if ((size >= (uint64_t{1} << 20) && dynamic) || f.mode == M::MB) return scaled(1048576.0, f.mb);
    if ((size >= 1024 && dynamic) || f.mode == M::KB) return scaled(1024.0, f.kb);
    if (size != 0) {
        // Every byte of the count, also beyond a double's 2^53.
        char raw[24];
        const char* end = std::to_chars(raw, raw + sizeof raw, size).ptr;
        const std::string count =
            grouped(std::string_view(raw, end), f.thousandsSeparator, f.decimalSeparator);
        // Only the dynamic mode adds the word; Bytes mode writes the bare grouped count.
        return dynamic ? count + " " + f.bytesWord : count;
    }
    return "0";
}

int64_t DateTimeToUnixSeconds(TDateTime value) {
    // TDateTime 25569 is 1970-01-01. The division below rounds toward minus infinity, so -1500 ms
    // gives -2 s, not -1.
    const auto ms = static_cast<int64_t>(std::llround((value - 25569.0) * 86400000.0));
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

TDateTime ToLocalDateTime(TDateTime utc) {
    const std::time_t seconds = DateTimeToUnixSeconds(utc);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    // tm_gmtoff is the local offset east of UTC in seconds at that instant, added here as a
    // fraction of a day. If localtime_r fails, the result is 0, the unset date.
    return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

std::string AttributesToStr(uint32_t attributes) {
    std::string letters;
    for (const auto& [bit, letter] : {std::pair{0x1u, 'R'},
                                      {0x2u, 'H'},
                                      {0x4u, 'S'},
                                      {0x20u, 'A'},
                                      {0x40u, 'D'},
                                      {0x800u, 'C'}}) {
        if (attributes & bit) letters += letter;
    }
    return letters;
}

std::string FormatExportDate(TDateTime utc) {
    if (utc == 0) return "1899/12/30 00:00:00";
    // Filesystems hold dates before the year 1 and after 9999, which "yyyy" cannot write and the
    // reader cannot take back: such a date is written as the nearest one that can be.
    constexpr const char* kFirst = "0001/01/01 00:00:00";
    constexpr const char* kLast = "9999/12/31 23:59:59";
    constexpr double kFirstDay = -693593.0;     // 0001-01-01
    constexpr double kEndDay = 2958466.0;       // 10000-01-01
    // The bounds reach a day past each end, since the local offset can still move such a date into
    // range. The year checks after localtime_r settle the exact edge. NaN fails every comparison
    // and lands on kFirst.
    if (!(utc >= kFirstDay - 1)) return kFirst; // NaN too
    if (!(utc < kEndDay + 1)) return kLast;
    const std::time_t seconds = DateTimeToUnixSeconds(utc);
    std::tm local{};
    // If the conversion fails, the sign of the date picks which end to write.
    if (!localtime_r(&seconds, &local)) return utc < 0 ? kFirst : kLast;
    if (local.tm_year + 1900 < 1) return kFirst;
    if (local.tm_year + 1900 > 9999) return kLast;
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string LocalTimeStamp(const char* strftimePattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // The pattern is expanded in the local time of this moment.
    std::strftime(text, sizeof text, strftimePattern, &local);
    return text;
}

} // namespace duskmap
