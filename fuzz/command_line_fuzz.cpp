// SPDX-License-Identifier: MIT
// Any arguments (separated by NUL bytes) through the switch reader, its checks and the options.
#include <cstdint>
#include <string>
#include <vector>

#include "base/clparameters.h"
#include "base/program_options.h"

// Splits the input at each NUL byte into arguments and runs them through the switch reader, its
// checks, the export options and the image-size parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    // The loop runs while start <= size, so an empty input gives one empty argument and a trailing
    // NUL gives a last empty one: "a\0" becomes "a" and "".
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const TCommandLine commandLine(std::move(args), SwitchTakesValue);
    (void)CommandLineProblem(commandLine);
    (void)commandLine.GetSwitchParams();
    TProgramOptions options;
    ReadExportSwitches(commandLine, options);
    int32_t width = 1, height = 1;
    // The image-size parser gets the whole raw text. Any size it accepts must fit
    // kMaxTreemapImageBytes at 3 bytes a pixel. The 64-bit product keeps int32 sizes from
    // overflowing.
    if (ParseImageSize(text, width, height) &&
        uint64_t(width) * uint64_t(height) * 3 > kMaxTreemapImageBytes) {
        __builtin_trap();
    }
    return 0;
}
