/*
 * Saves a TBitmap24 as an 8-bit RGB PNG through libpng, writing its rows top to bottom; any
 * failure to open, encode or close the file throws std::runtime_error naming the path.
 */
#include <cstdio>
#include <png.h>
#include <stdexcept>
#include <string>

#include "treemap/treemap.h"

namespace duskmap {

void WritePng(const TBitmap24& bitmap, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("Cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back here on any later write error, so this one branch frees the structs,
    // closes the file and throws both for failed creation and for errors while writing.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("Cannot write " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width),
                 static_cast<png_uint_32>(bitmap.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The bitmap's rows are blue first, so libpng is told to swap them to RGB while writing.
    png_set_bgr(png);
    for (int y = 0; y < bitmap.height; ++y)
        png_write_row(png, const_cast<png_bytep>(bitmap.Row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a failure here still means an incomplete file.
    if (std::fclose(file) != 0) throw std::runtime_error("Cannot write " + path);
}

} // namespace duskmap
