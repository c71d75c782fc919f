// SPDX-License-Identifier: MIT
#include "export/export_date.h"

#include <charconv>
#include <ctime>

#include "views/format.h"

namespace duskmap {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds the quotient toward negative infinity, so a second before 1970 lands on the day before:
// floorDiv(-1, 86400) is -1 where -1 / 86400 is 0.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Year, month and day of a day count since 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts days from March in 400-year eras of 146097 days, so a leap day falls at the end of a
    // year; mp 0 is March and mp 10 January. Day 0 gives era 4, dayOfEra 135080, yearOfEra 369,
    // dayOfYear 306, mp 10, hence 1970/01/01.
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Writes exactly width digits, zero-padded on the left; higher digits are dropped, so callers keep
// the year within 1 to 9999.
void putDigits(char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

// Memoised per UTC day. A day whose offset differs between its first and last second, or cannot be
// looked up, is stored as kOffsetChanges so that every date on it takes FormatExportDate.
int64_t TExportDateText::dayOffset(int64_t day) {
    if (const auto it = offsets_.find(day); it != offsets_.end()) return it->second;
    int64_t offset = kOffsetChanges;
    const std::time_t first = static_cast<std::time_t>(day * kSecondsPerDay);
    const std::time_t last = first + kSecondsPerDay - 1;
    std::tm a{}, b{};
    if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff) {
        offset = a.tm_gmtoff;
        // The offset alone must explain the local time (no leap seconds in the zone's data).
        const int64_t local = static_cast<int64_t>(first) + offset;
        const int64_t secondOfDay = local - floorDiv(local, kSecondsPerDay) * kSecondsPerDay;
        // A local time that the offset alone does not explain marks the day as kOffsetChanges too.
        if (a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec != secondOfDay) offset = kOffsetChanges;
    }
    offsets_.emplace(day, offset);
    return offset;
}

void TExportDateText::Append(std::string& out, TDateTime utc) {
    // The unset date and dates near the ends of the writable range take the general path.
    if (!(utc > -693000.0 && utc < 2958000.0) || utc == 0) {
        out += FormatExportDate(utc);
        return;
    }
    const int64_t seconds = DateTimeToUnixSeconds(utc);
    // Rows often share a second, so the text already in lastText_ is reused without any lookup.
    if (seconds != lastSecond_) {
        const int64_t offset = dayOffset(floorDiv(seconds, kSecondsPerDay));
        if (offset == kOffsetChanges) {
            out += FormatExportDate(utc);
            return;
        }
        const int64_t local = seconds + offset;
        const int64_t days = floorDiv(local, kSecondsPerDay);
        const auto secondOfDay = static_cast<unsigned>(local - days * kSecondsPerDay);
        int64_t year = 0;
        unsigned month = 0, day = 0;
        civilFromDays(days, year, month, day);
        // Only four-digit years fit the fixed text.
        if (year < 1 || year > 9999) {
            out += FormatExportDate(utc);
            return;
        }
        putDigits(lastText_, static_cast<unsigned>(year), 4);
        lastText_[4] = '/';
        putDigits(lastText_ + 5, month, 2);
        lastText_[7] = '/';
        putDigits(lastText_ + 8, day, 2);
        lastText_[10] = ' ';
        putDigits(lastText_ + 11, secondOfDay / 3600, 2);
        lastText_[13] = ':';
        putDigits(lastText_ + 14, secondOfDay / 60 % 60, 2);
        lastText_[16] = ':';
        putDigits(lastText_ + 17, secondOfDay % 60, 2);
        lastSecond_ = seconds;
    }
    // Always 19 characters, as "YYYY/MM/DD hh:mm:ss".
    out.append(lastText_, sizeof lastText_);
}

void AppendNumber(std::string& out, uint64_t value) {
    char text[24];
    // 24 characters hold the 20 digits of the largest uint64_t, or a sign and 19 digits.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendNumber(std::string& out, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

} // namespace duskmap
