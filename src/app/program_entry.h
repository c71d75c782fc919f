// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace duskmap {

// The program's entry for both programs: loads the upcase table, runs the start sequence with the
// headless run and runWindow, and turns an escaping error into one line on stderr and exit 1.
int RunProgram(int argc, char** argv, std::function<int()> runWindow);

} // namespace duskmap
