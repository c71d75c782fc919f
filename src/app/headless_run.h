// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/start_sequence.h"
#include "base/program_options.h"

namespace duskmap {

// The headless run: scans the source named by the first plain argument, writes the requested
// exports and returns the exit code: 0 when everything asked for was written, 1 when the source
// is missing or unreadable, the scan failed or an output file could not be written (one line on
// stderr says which). Progress goes to stderr when it is a terminal.
int RunHeadless(const TProgramOptions& options);

} // namespace duskmap
