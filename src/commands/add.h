// Adding, freshening and updating: the pattern walks and pack_file, which
// turns one disk file into one archive entry.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

// Packs path into a new entry if its time is later than limit (seconds
// since 1970, compared unsigned; NO_TIME_LIMIT packs it whatever its time):
// every method of the try-list from try_last down, the smallest output
// kept, CPY when none beats the file's size.
constexpr int64_t NO_TIME_LIMIT = -1;
void pack_file(const std::string& path, int64_t limit);

}  // namespace zq
