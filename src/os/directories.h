// Existence tests, directory creation and truncation of an open file.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

bool file_exists(const std::string& path);
// True for the empty path; one trailing separator is ignored.
bool is_directory(const std::string& path);
// Creates the directory and every missing parent (mode 0777 less umask).
bool make_path(const std::string& path);
// Sets the length of an open file; returns 0 on success, -1 otherwise.
int file_truncate(int file, uint64_t length);

}  // namespace zq
