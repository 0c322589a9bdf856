// Existence tests, creation of a directory with its parents, truncation.
#include "os/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/paths.h"

namespace zq {

// Turns stat, mkdir and ftruncate results into plain success or failure; make_path recurses up to
// the nearest existing parent, then creates the directories downward as the calls return.
bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    if (path.empty()) return true;
    std::string copy = path;
    // The root "/" stays whole, because stat fails on an empty string.
    if (copy.size() > 1 && copy.back() == PATH_SEPARATOR) copy.pop_back();
    struct stat info {};
    return ::stat(copy.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool make_path(const std::string& path) {
    std::string copy = path;
    if (!copy.empty() && copy.back() == PATH_SEPARATOR) copy.pop_back();
    if (copy.empty()) return true;  // the root, or nothing to create
    std::string parent = copy;
    split_path(parent);
    if (!is_directory(parent) && !make_path(parent)) return false;
    // EEXIST counts as success only if a directory is there, perhaps one another process just
    // made; a regular file of that name gives false.
    return ::mkdir(copy.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(copy));
}

int file_truncate(int file, uint64_t length) {
    return ::ftruncate(file, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace zq
