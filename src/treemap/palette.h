// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "treemap/colors.h"

namespace duskmap {

using TTM_PALLETE = std::array<TColor, 13>;
using TTM_FILEEXTENSIONS = std::array<std::string, 13>;

// The twelve type colours and the background, as shipped.
TTM_PALLETE DefaultPalette();
TTM_PALLETE ColorBlindPalette();
TTM_FILEEXTENSIONS DefaultExtensionGroups();

// The colour of a file by its extension: by size rank (the twelve largest types) or by the
// user's extension groups; everything else, and the background, is entry 12.
class TTreemapColors {
  public:
    TTM_PALLETE tm_pallete = DefaultPalette();
    TTM_FILEEXTENSIONS tm_fileextensions = DefaultExtensionGroups();
    bool bColorBySize = true;

    // The twelve largest extensions (with dot, lower case), padded with "*".
    void SetExtSizesTop12(std::vector<std::string> top12) {
        ExtSizesTop12 = std::move(top12);
        GFC_LastExt = "*";
    }
    // fileName: a file name or a bare extension with its dot.
    TColor GetFileColor(std::string_view fileName) {
        return tm_pallete[GetFileColorSlot(fileName)];
    }
    // The palette entry GetFileColor takes, 0 to 12.
    size_t GetFileColorSlot(std::string_view fileName);
    // Changes when the choice of palette entries does (the mode, the twelve largest types, the
    // groups); the same for the same choice.
    uint64_t SlotKey() const;
    // Rebuilds the extension-group lookup and empties the cache.
    void RebuildExtensionColors();
    const std::map<std::string, int>& ExtColorsFixed() const { return extColorsFixed_; }

  private:
    std::vector<std::string> ExtSizesTop12;
    std::map<std::string, int> extColorsFixed_; // ".ext" -> group; the first group listing it wins
    std::string GFC_LastExt = "*";
    size_t GFC_LastSlot = 12;
};

} // namespace duskmap
