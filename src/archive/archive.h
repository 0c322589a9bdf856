// The one open archive: open or create, find, append, delete, compact, close.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

// archive_find flags.
constexpr int FIND_FIRST = 1;   // restart at the first entry
constexpr int FIND_NEXT = 2;    // go on after the entry found last
constexpr int FIND_PATH = 4;    // compare the path even when the pattern path is empty
constexpr int FIND_DELETE = 8;  // mark the entry found as deleted
// Identity: path and name byte-for-byte equal, no wildcards, no case folding
// (replacement of an entry by add, and the lookups of freshen and update).
constexpr int FIND_EXACT = 16;

// How the entries of this run are stored and matched.
struct ArchiveOptions {
    // Switch e: entries are written without their path, and an entry added
    // replaces the ones of its name among those stored without a path.
    bool exclude_paths = false;
};

struct Archive {
    int file = -1;            // open descriptor, -1 when closed
    std::string name;         // with its extension, case as given
    bool updatable = false;   // magic good (or created) and no damage found
    bool written = false;     // something was written this run (fsync on close)
    bool closing = false;     // archive_close has begun
    uint16_t count = 0;           // live entries now
    uint16_t count_at_open = 0;   // live entries when opened
    uint32_t dead_count = 0;      // deleted this run, plus an unfinished placeholder
    uint64_t placeholder_pos = 0;
    uint64_t data_start = 0;
    uint64_t scan_pos = 0;
    uint64_t scan_entry_size = 0;
    uint16_t scan_left = 0;
    std::string scan_name_pattern;
    ArchiveOptions options;
};

extern Archive archive;

// Opens name (given the default extension when it has none) or creates it
// (not read_only); prints the "Archive" or "New archive" line. Fatal: 3, 4,
// and for a writable archive any damage found by checking its entries.
void archive_open(const std::string& name, bool read_only, const ArchiveOptions& options = {});

// Finds the next live entry whose name matches name_pattern and whose path
// matches path_pattern (an empty path_pattern without FIND_PATH matches any
// path). On true, entry_header holds the entry and, without FIND_DELETE, the
// archive stands at its packed data.
bool archive_find(const std::string& path_pattern, const std::string& name_pattern, int flags);

// Appends the placeholder for the file being added (path and name are set).
void archive_begin_entry();
// Back to the first byte of the new entry's data.
void archive_rewind_entry();
// Makes the new entry final: drops older copies, writes the final header
// over the placeholder, cuts the archive after the data.
void archive_end_entry();
// Marks deleted every live entry whose path and name equal the current
// header's exactly (with switch e: name alone, among entries without path).
void archive_drop_same();

// Writes the count back, compacts deleted space away, flushes to disk and
// closes; deletes an archive left with no entry. Harmless when closed.
void archive_close();
// Slides live entries down over deleted space, in place.
void archive_compact();

// Marks the open archive as damaged: nothing more is written to it.
void archive_mark_damaged();

}  // namespace zq
