// The disk side of the file search: one directory read at a time, names
// sorted in byte order so that the same tree always gives the same archive.
#include "os/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "os/paths.h"

namespace zq {

struct SubdirSearch {
    std::string parent;     // directory part being searched ("" or ".../")
    std::string name_part;  // the pattern's name part, carried down
    std::vector<std::string> names;
    size_t next = 0;
};

void SubdirSearchDelete::operator()(SubdirSearch* search) const { delete search; }

namespace {

// The program-wide file search.
struct FileSearchState {
    std::string directory;
    std::vector<std::string> names;
    size_t next = 0;
    std::string result;
} file_search;

size_t directory_end(const std::string& pattern) {
    size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

bool is_hidden(const char* name) { return name[0] == '.'; }

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names of directory (empty: the current one) that keep() accepts,
// sorted. An unreadable directory gives none.
template <typename Keep>
std::vector<std::string> read_directory(const std::string& directory, bool dot_names, Keep keep) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return names;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (is_dot_or_dotdot(entry->d_name)) continue;
            if (is_hidden(entry->d_name) && !dot_names) continue;
            if (keep(entry->d_name)) names.emplace_back(entry->d_name);
        }
        std::sort(names.begin(), names.end());
    } catch (const std::bad_alloc&) {
        ::closedir(dir);
        fatal(MSG_MEMORY);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

const char* find_file(const std::string& pattern, bool first, bool dot_names) {
    FileSearchState& s = file_search;
    if (first) {
        size_t cut = directory_end(pattern);
        s.directory = pattern.substr(0, cut);
        std::string name_part = pattern.substr(cut);
        s.names = read_directory(s.directory, dot_names, [&](const char* name) {
            if (!name_match(name_part, name)) return false;
            struct stat st {};
            // stat, not lstat: a link to a regular file is added as that file
            return ::stat((s.directory + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        });
        s.next = 0;
    }
    if (s.next >= s.names.size()) return nullptr;
    s.result = s.directory + s.names[s.next++];
    return s.result.c_str();
}

bool find_subdir(std::string& pattern, SubdirHandle& handle, bool dot_names) {
    if (!handle) {
        try {
            handle.reset(new SubdirSearch);
        } catch (const std::bad_alloc&) {
            fatal(MSG_MEMORY);
        }
        size_t cut = directory_end(pattern);
        handle->parent = pattern.substr(0, cut);
        handle->name_part = pattern.substr(cut);
        const std::string& parent = handle->parent;
        handle->names = read_directory(parent, dot_names, [&](const char* name) {
            struct stat st {};
            // lstat: a symbolic link to a directory is never descended into
            return ::lstat((parent + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        });
    }
    if (handle->next >= handle->names.size()) {
        handle.reset();
        return false;
    }
    pattern = handle->parent + handle->names[handle->next++] + "/" + handle->name_part;
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace zq
