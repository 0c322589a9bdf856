// The progress lines of a run: none with --quiet; on a terminal each
// member's line also shows the member's number, the count, and the bytes
// done of the total. Into a file or a pipe the lines stay as they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/console_log.h"

namespace zq {

// False with --quiet: no progress line and no percentage is printed.
bool progress_shown();

// True when the overall count is worth gathering: progress is shown and
// standard output is a terminal.
bool overall_wanted();
// Starts the overall count of a run: members to go and their bytes.
void overall_begin(uint32_t members, uint64_t bytes);
// The next member begins; bytes is its size, added once it is done.
void overall_next(uint64_t bytes);
// "[n/m, x of y] " while an overall count runs, else "".
std::string overall_prefix();

// Writes n backspace characters to standard output (the percentage is
// printed in front of the name).
inline void print_backspaces(size_t n) { console_write(ConsoleStream::out, std::string(n, '\b')); }

// Byte counts in the units a person reads: "512 B", "12.3 kB", "4.5 MB".
std::string readable_size(uint64_t bytes);

}  // namespace zq
