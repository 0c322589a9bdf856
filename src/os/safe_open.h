// Opening directories and output files below a root directory without ever
// following a symbolic link, so that links planted in the tree cannot send
// a write anywhere else.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace zq {

enum class Descent {
    found,          // the directory is open
    missing,        // a component does not exist
    not_directory,  // a component is a file or other non-directory
    link,           // a component is a symbolic link
    outside,        // ".." would climb above the root
    failed          // any other error (errno tells)
};

// Opens the directory that relative names below root, one component at a
// time with O_NOFOLLOW: empty and "." components are skipped, ".." goes
// back to the parent already held (never above root), and a link anywhere
// on the way stops the walk. With create, missing directories are made
// (mode 0777 less the umask) and then opened the same way; made_paths, when
// given, gets the path below root of each one made, outermost first.
Descent open_directory_below(int root, std::string_view relative, bool create, UniqueFd& result,
                             std::vector<std::string>* made_paths = nullptr);

// lstat of name in dir: a link is reported as itself. False when nothing
// of that name exists (or it cannot be looked at).
bool entry_status(int dir, const std::string& name, struct stat& info);

// Opens name in dir as a regular file for writing, never through a link.
// existing is what entry_status found there (nullptr: nothing): a regular
// file is emptied in place; a link, FIFO, socket or device is removed and
// a new file made in its place; a directory fails. A new file is made with
// O_EXCL, so anything that appears there meanwhile fails the call. Returns
// the descriptor, or -1 with errno set.
int create_output_file(int dir, const std::string& name, const struct stat* existing);

}  // namespace zq
