// File time stamps as seconds since 1970 UTC, and their listing form.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

// Modification time of an open file; 0 if it cannot be read.
uint32_t file_get_time(int file);
uint32_t time_now();
// Sets the modification time of an open file; failures are ignored.
void file_set_time(int file, uint32_t seconds);
// Local time as "%04d-%02d-%02d  %02d:%02d".
std::string format_time(uint32_t seconds);

}  // namespace zq
