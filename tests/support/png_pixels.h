// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <png.h>
#include <string>
#include <vector>

namespace duskmap::test {

// The pixels of a PNG file as blue, green, red rows, decoded by libpng; empty when it cannot be
// read.
inline std::vector<uint8_t> ReadPngBgr(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

} // namespace duskmap::test
