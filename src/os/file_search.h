// File search on disk for the adding commands: the files that match a
// pattern in one directory, the subdirectories to carry a pattern down
// into, and the test that keeps the archive out of itself.
#pragma once
#include <memory>
#include <string>

namespace zq {

// Starts (first true) or continues the program-wide file search for
// pattern: a directory part (empty or ending with '/') and a name part with
// wildcards, matched by the archive's case-insensitive rule. Returns the
// directory part followed by the next matching name, in byte order, or
// nullptr when no more match. Only regular files are found (a symbolic link
// to one counts, under the link's name); names beginning with a dot only
// with dot_names. The text stays valid until the next call.
const char* find_file(const std::string& pattern, bool first, bool dot_names);

// The state of one subdirectory search (one per directory level).
struct SubdirSearch;
struct SubdirSearchDelete {
    void operator()(SubdirSearch* search) const;
};
using SubdirHandle = std::unique_ptr<SubdirSearch, SubdirSearchDelete>;

// With an empty handle, starts a search of the subdirectories of pattern's
// directory; otherwise continues it. When one is found, rewrites pattern to
// the same name part inside it and returns true; when none is left,
// releases the handle and returns false. Symbolic links to directories,
// "." and "..", and (without dot_names) names beginning with a dot are
// passed over; dot_names must not change during one search. Order: byte
// order of the names.
bool find_subdir(std::string& pattern, SubdirHandle& handle, bool dot_names);

// Each directory is read once per run and its listing kept; this drops the
// kept listings (for a new run in the same process).
void file_search_forget();

// Drops the kept listing of pattern's directory part, for a caller that
// knows no later search of the run comes back to it: a tree's listings then
// need not all stay to the end of the run.
void file_search_drop(const std::string& pattern);

// True when a and b name the same file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

}  // namespace zq
