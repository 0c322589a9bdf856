// The one open archive: open or create, find, append, delete, compact, close.
#pragma once
#include <cstddef>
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
    // Print the "Archive" or "New archive" line (not with --quiet).
    bool announce = true;
};

struct Archive {
    int file = -1;            // descriptor that entries are read from and written to, -1 when closed
    int at_path = -1;         // the locked file at the archive's name (file, unless building)
    std::string name;         // with its extension, case as given
    std::string target;       // the file that a rename replaces: name, with a symbolic link followed
    std::string temporary;    // name of the temporary file while one exists
    bool read_only = false;
    bool updatable = false;   // magic good (or created) and no damage found
    bool building = false;    // count 0 when opened: the archive is made in the temporary
    bool closing = false;     // archive_close has begun
    uint16_t count = 0;           // live entries now
    uint16_t count_at_open = 0;   // live entries when opened
    uint32_t dead_count = 0;      // deleted this run, plus an unfinished placeholder
    uint64_t end = 0;             // offset after the last finished entry (writers)
    uint64_t placeholder_pos = 0;
    uint64_t data_start = 0;
    uint64_t length = 0;          // writers: the working file's length, as far as this run has made it
    uint32_t entry_runs = 0;      // pack runs into the entry being added
    size_t scan_index = 0;         // index entry the scan stands on
    uint16_t scan_left = 0;        // live entries the scan has not yet read
    bool scan_left_known = true;   // false after an exact lookup by hash
    std::string scan_name_pattern;
    // Writers: the index's entries when opened, and how many live ones this
    // run deleted. A deletion is never written into the archive: closing
    // leaves the entries out.
    size_t entries_at_open = 0;
    uint32_t dropped = 0;
    ArchiveOptions options;
};

extern Archive archive;

// Opens name (given the default extension when it has none) or creates it
// (not read_only); prints the "Archive" or "New archive" line. Readers take
// a shared lock on it, writers an exclusive one. Fatal: 3, 4; 23 for a count
// of 0 with bytes behind it, and for a writable archive any damage found by
// checking its entries. Whatever lies past the counted entries (what a run
// that was cut short left) is never read, and cut off by the next writer
// that writes.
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

// Readers: closes. Writers: commits what the run did, so that the archive
// is durable on disk as it was or as it is now and nothing between: new
// entries are flushed before the count that takes them in; deletions are
// made by writing the kept entries into a temporary file that replaces the
// archive. An archive left with no entry is deleted. Fatal 3 when the
// archive's name no longer leads to the file that was written. Harmless
// when closed.
void archive_close();

// True when path names the open archive or its temporary file.
bool archive_is_own_file(const std::string& path);

// Marks the open archive as damaged: nothing more is written to it.
void archive_mark_damaged();

}  // namespace zq
