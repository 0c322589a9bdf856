// The one open archive: open or create, find, append, delete, compact, close.
#pragma once
#include <string>

namespace zq {

// Opens name (given the default extension when it has none) or creates it;
// prints the "Archive" or "New archive" line.
void archive_open(const std::string& name, bool read_only);

// Writes the count back, compacts deleted space away, closes; harmless when
// no archive is open.
void archive_close();

}  // namespace zq
