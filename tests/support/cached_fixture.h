// Test inputs made by a script once per build tree and shared by every test
// process (ctest runs each test in a process of its own, several at a time).
// The result is kept under the build tree and made again when the script
// changes.
#pragma once

#include <string>

namespace qel::test {

// Runs `bash <script> <folder>` unless a previous run of the same script text
// already filled the folder; returns the folder. A failure of the script fails
// the calling test with the script's output and returns "".
std::string cached_fixture(const std::string& name, const std::string& script);

}  // namespace qel::test
