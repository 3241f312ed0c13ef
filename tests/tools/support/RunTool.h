#pragma once

// Runs a program as a real child process and waits for it: its exit status
// 0-255, or -1 when it could not start or a signal ended it. Standard output
// and error go to the test's own streams.

#include <string>
#include <vector>

namespace tools_test {

int runTool(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tools_test
