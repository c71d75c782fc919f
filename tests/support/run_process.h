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
// environment. Waits for the end and collects both outputs.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

} // namespace duskmap::test
