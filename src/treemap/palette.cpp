// SPDX-License-Identifier: MIT
#include "treemap/palette.h"

#include <algorithm>

#include "engine/file_extension.h"
#include "filetypes/file_type_stats.h"

namespace duskmap {

namespace {

// Returns the part between the first and last character that is neither a space nor a tab, so "
// mp3 " gives "mp3"; a string of only blanks, or an empty one, gives an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Only the 26 ASCII capitals are lowered; any other byte, including those of UTF-8 letters, is
// copied unchanged.
std::string lowerAscii(std::string_view s) {
    std::string lower(s);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

TTM_PALLETE DefaultPalette() {
    static constexpr std::pair<TColor, double> kBase[12] = {
        {0x1272DC, 0.7}, {0x06CBC6, 0.7}, {0x27931B, 0.8}, {0xA5286D, 1.0},
        {0x562B97, 0.9}, {0xDC7C12, 0.9}, {0xCB060B, 1.6}, {0x871B93, 1.1},
        {0x0D0DC4, 0.9}, {0x28966C, 0.7}, {0xB3E216, 0.7}, {0x153E60, 1.0},
    };
    // Each of the twelve type colours has its luminance scaled by its paired factor; entry 12, the
    // background and unmatched types, is set directly without scaling.
    TTM_PALLETE palette{};
    for (size_t i = 0; i < 12; ++i)
        palette[i] = ScaleLuminance(kBase[i].first, kBase[i].second);
    palette[12] = 0x484848;
    return palette;
}

// Entries 9 to 12 hold the same value, so groups from the tenth on look like the background.
TTM_PALLETE ColorBlindPalette() {
    return {0xEECC88, 0x99AA44, 0x882233, 0x337711, 0x339999, 0x77CCDD, 0x7766CC,
            0x9944AA, 0x552288, 0x202020, 0x202020, 0x202020, 0x202020};
}

TTM_FILEEXTENSIONS DefaultExtensionGroups() {
    // Types a Linux system and its users' files hold, so that /usr and a home folder are
    // coloured, with the Windows types of an NTFS drive beside them. The most common groups
    // come first: the colour-blind palette tells only the first nine apart.
    return {"aac,flac,m4a,mid,midi,mp3,oga,ogg,opus,wav,wma",                           // audio
            "avi,flv,m4v,mkv,mov,mp4,mpeg,mpg,ogm,ogv,swf,webm,wmv",                    // video
            "bmp,gif,ico,jpeg,jpg,pcx,png,svg,svgz,tga,tif,tiff,webp,xpm",              // pictures
            "7z,ace,arj,bz2,cab,gz,gzip,lz,lz4,lzma,rar,tar,tbz2,tgz,txz,xz,z,zip,zst", // archives
            "so,a,o,ko,bin,run,appimage,elf,exe,dll,sys,efi", // executables and libraries
            "deb,rpm,snap,flatpak,apk,msi,msix,jar,whl,gem",  // packages
            "c,cc,cpp,cxx,h,hh,hpp,hxx,inc,py,rs,go,java,js,pl,pm,rb,sh,lua,php,cs,pas,pp,m4,"
            "cmake,el,vala,s", // source code
            "pdf,doc,docx,dot,wbk,odt,ods,odp,xls,xlsx,ppt,pptx,pub,rtf,txt,md,html,htm,epub,ps,"
            "dvi,tex",                                                      // documents
            "iso,img,nrg,qcow,qcow2,vdi,vhd,vhdx,vmdk,dmg,squashfs",        // disk images
            "log,journal",                                                  // logs
            "cache,pyc,pyo,tmp,temp,swp,bak,old,part",                      // caches
            "ttf,otf,woff,woff2,pcf,pfb,mo,db,sqlite,json,xml,csv,tsv,dat", // fonts, data, other
            ""};
}

size_t TTreemapColors::GetFileColorSlot(std::string_view fileName) {
    // Most lookups repeat the last extension: compare before making the lower-case copy.
    const std::string_view raw = ExtensionOf(fileName);
    const auto sameLetter = [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    };
    // The cached extension is already lower case, so only the file's letter is lowered in
    // sameLetter; a match returns without building a string.
    if (raw.size() == GFC_LastExt.size() &&
        std::equal(raw.begin(), raw.end(), GFC_LastExt.begin(), sameLetter)) {
        return GFC_LastSlot;
    }
    const std::string extension = FileExtension(fileName);
    // Reached when the raw text differed only in a form the fast compare misses, but FileExtension
    // gives the cached value.
    if (extension == GFC_LastExt) return GFC_LastSlot;
    size_t slot = 12;
    // In size mode only the first twelve entries count, and the index found is the slot; a type
    // outside them, or any type when the list is shorter, stays at 12.
    if (bColorBySize) {
        for (size_t i = 0; i < 12 && i < ExtSizesTop12.size(); ++i) {
            if (ExtSizesTop12[i] == extension) {
                slot = i;
                break;
            }
        }
    } else if (const auto it = extColorsFixed_.find(extension); it != extColorsFixed_.end()) {
        slot = static_cast<size_t>(it->second);
    }
    // Cached for both modes, so SetExtSizesTop12 and RebuildExtensionColors reset GFC_LastExt to
    // keep a slot of the old choice from being returned.
    GFC_LastExt = extension;
    GFC_LastSlot = slot;
    return slot;
}

uint64_t TTreemapColors::SlotKey() const {
    // FNV-1a over everything the choice reads, each string closed by a NUL.
    uint64_t hash = 0xcbf29ce484222325u;
    const auto add = [&](std::string_view bytes) {
        for (const char c : bytes)
            hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
        hash = (hash ^ 0u) * 0x100000001b3u;
    };
    add(bColorBySize ? "size" : "groups");
    if (bColorBySize) {
        for (const std::string& extension : ExtSizesTop12)
            add(extension);
    } else {
        for (const auto& [extension, group] : extColorsFixed_) {
            add(extension);
            // The group number, 0 to 12, becomes one character, so each group adds a single byte
            // before its closing NUL.
            add(std::string_view(&"0123456789abc"[group], 1));
        }
    }
    return hash;
}

void TTreemapColors::RebuildExtensionColors() {
    extColorsFixed_.clear();
    // Group 12 is read as well, so an extension listed only there maps to slot 12, the same as an
    // unlisted one.
    for (int i = 0; i <= 12; ++i) {
        std::string_view text = tm_fileextensions[static_cast<size_t>(i)];
        while (!text.empty()) {
            const size_t comma = text.find(',');
            const std::string_view piece = trim(text.substr(0, comma));
            text =
                comma == std::string_view::npos ? std::string_view() : trim(text.substr(comma + 1));
            // Empty pieces, as from "mp3,,wav" or a trailing comma, are dropped; keys get a dot
            // prefix and lower case, e.g. " MP3" becomes ".mp3".
            if (!piece.empty()) extColorsFixed_.try_emplace("." + lowerAscii(piece), i);
        }
    }
    // "*" as the cached extension makes the next lookup miss the cache and search the freshly
    // built map.
    GFC_LastExt = "*";
    GFC_LastSlot = 12;
}

} // namespace duskmap
