// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace duskmap::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs program with args; env entries ("NAME=value") are added to (or replace in) the current
// environment. Waits for the end and collects both outputs. A program still running after
// timeoutSeconds is killed: exit code -1 and "timed out" in err, so that a hang fails the test
// instead of stopping the suite.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 120);

} // namespace duskmap::test
