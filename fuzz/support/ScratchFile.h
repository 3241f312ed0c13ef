#pragma once

// For entry points that read files: the fuzz input written to a file in a
// folder private to this process (made once, under TMPDIR or /tmp), and fresh
// empty folders beside it. Everything is removed when the process exits.
//
// Threads: the fuzzing thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace fuzz {

// The input as the file `name` in the scratch folder (replaced each call).
std::filesystem::path writeInput(const uint8_t* data, size_t size, const char* name);
// An empty folder `name` in the scratch folder (emptied each call).
std::filesystem::path emptyFolder(const char* name);

}  // namespace fuzz
