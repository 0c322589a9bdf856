// Replacing a file whole and durably: a temporary beside it, whole-file
// locks, the identity of an open file against its path, and the flush of a
// directory after a rename.
#pragma once
#include <sys/types.h>

#include <string>

namespace zq {

// The directory part of path ("." when it has none).
std::string directory_of(const std::string& path);

// Creates a new, empty file with a unique hidden name in the directory of
// path (read and write, close-on-exec, exclusive). Returns its descriptor
// and sets name, or -1 with errno set.
int create_temporary_beside(const std::string& path, mode_t mode, std::string& name);

// Removes the temporaries of path that a killed run left: files named as
// create_temporary_beside names them that nobody holds a lock on. Only for
// a caller that holds the exclusive lock of the file at path, whose own
// temporaries are locked from their start.
void remove_stale_temporaries(const std::string& path);

// Renames from to to unless to exists (false with errno EEXIST then).
bool rename_no_replace(const std::string& from, const std::string& to);

// Waits for a whole-file lock (flock); false when a signal cut the wait
// short. A file system that cannot lock counts as locked.
bool lock_whole_file(int file, bool exclusive);

// True when path names the file open as file (same device and inode) and
// that file still has at least one name.
bool path_names_file(const std::string& path, int file);

// Gives to the file open as to the mode, and where allowed the owner and
// group, of the file open as from.
void copy_mode_and_owner(int from, int to);

// Flushes the directory that holds path, so that a name made or changed in
// it survives a crash. False on an error; a file system that cannot flush a
// directory is not one.
bool sync_directory_of(const std::string& path);

}  // namespace zq
