// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mft_record.h"

namespace duskmap {

enum class TDisplayUnitMode { Dynamic, Bytes, KB, MB, GB, TB };

// The separators numbers are shown with: the user's locale's in the window (set once at its
// start, before any thread reads them), "," and "." until then. UTF-8, as a locale may group
// with a narrow no-break space.
struct TNumberSeparators {
    std::string thousands = ",";
    std::string decimal = ".";
};
void SetNumberSeparators(TNumberSeparators separators);
const TNumberSeparators& NumberSeparators();

// How sizes and numbers are written: the unit mode, the decimals, the locale's separators and
// the (translated) unit names.
struct TSizeFormat {
    TDisplayUnitMode mode = TDisplayUnitMode::Dynamic;
    int decimals = 1; // 0 to 4
    std::string thousandsSeparator = NumberSeparators().thousands;
    std::string decimalSeparator = NumberSeparators().decimal;
    std::string bytesWord = "Bytes";
    std::string kb = "KB", mb = "MB", gb = "GB", tb = "TB";
};

// A byte count in the format's unit: 1536 gives "1.5 KB" in the dynamic mode, 0 gives "0".
std::string FormatSize(uint64_t size, const TSizeFormat& format = {});

// value rounded to decimals with thousands separators ("%1.Nn").
std::string FormatNumber(double value, int decimals, std::string_view thousandsSeparator,
                         std::string_view decimalSeparator);
// The same with the separators of NumberSeparators().
std::string FormatNumber(double value, int decimals);
// value rounded to decimals with the decimal separator of NumberSeparators() and no grouping
// ("%1.Nf"): percentages and seconds.
std::string FormatDecimal(double value, int decimals);

// A stored UTC date as local time.
TDateTime ToLocalDateTime(TDateTime utc);

// The letters R, H, S, A, D, C for the attribute bits 0x1, 0x2, 0x4, 0x20, 0x40, 0x800.
std::string AttributesToStr(uint32_t attributes);

// Seconds since 1970 of a TDateTime, rounded to the millisecond first so that whole seconds
// stored as days come back whole.
int64_t DateTimeToUnixSeconds(TDateTime value);

// "yyyy/mm/dd HH:nn:ss" of a UTC date in local time, as the file-data CSV writes dates; an unset
// date (0) is written as 1899/12/30 00:00:00, which the CSV reader takes back as unset. A date
// before the year 1 is written as 0001/01/01 00:00:00 and one after 9999 as 9999/12/31 23:59:59,
// so that every row stays readable.
std::string FormatExportDate(TDateTime utc);

// "yyyymmddhhnnss", "yyyymmdd" and "HHnnss" of the current local time, for file names.
std::string LocalTimeStamp(const char* strftimePattern);

} // namespace duskmap
