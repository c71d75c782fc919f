// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/mft_record.h"

namespace duskmap {

// Writes dates exactly as FormatExportDate does, without a time-zone lookup per row: the UTC
// offset is looked up once per day (and kept when it is the same at both ends of the day), the
// calendar date is computed by hand, and the text of the last second is kept.
class TExportDateText {
  public:
    void Append(std::string& out, TDateTime utc);

  private:
    static constexpr int64_t kOffsetChanges = INT64_MIN; // the day holds a change of offset
    int64_t dayOffset(int64_t day);

    std::unordered_map<int64_t, int64_t> offsets_; // UTC day -> seconds east of UTC
    int64_t lastSecond_ = INT64_MIN;
    char lastText_[19] = {};
};

// Appends the decimal digits of value.
void AppendNumber(std::string& out, uint64_t value);
void AppendNumber(std::string& out, int64_t value);

} // namespace duskmap
