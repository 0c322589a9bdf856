// The disk side of the file search: each directory read once per run, names
// sorted in byte order so that the same tree always gives the same archive.
#include "os/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <unordered_map>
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

// One directory as read once in this run: names in byte order with the
// type readdir gave, and (for names without wildcards) a lookup by the
// case-folded name.
struct Listing {
    struct Item {
        uint32_t offset;     // of the name in names
        uint16_t length;
        unsigned char type;  // DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN, ...
    };
    std::string names;  // back to back
    std::vector<Item> items;
    std::string_view name(const Item& item) const { return std::string_view(names).substr(item.offset, item.length); }
    std::string_view name(uint32_t i) const { return name(items[i]); }
    std::unordered_map<std::string, std::vector<uint32_t>> by_folded;  // built when first asked
};

std::unordered_map<std::string, Listing> listings;

// The program-wide file search.
struct FileSearchState {
    std::string directory;
    std::vector<uint32_t> found;  // items of its listing, in order
    const Listing* listing = nullptr;
    size_t next = 0;
    std::string result;
} file_search;

size_t directory_end(const std::string& pattern) {
    size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

bool is_hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The listing of directory (empty: the current one), read on first use.
// An unreadable directory lists nothing.
Listing& listing_of(const std::string& directory) {
    auto it = listings.find(directory);
    if (it != listings.end()) return it->second;
    Listing listing;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir) {
        try {
            while (const dirent* entry = ::readdir(dir)) {
                if (is_dot_or_dotdot(entry->d_name)) continue;
                const std::string_view name(entry->d_name);
                listing.items.push_back({static_cast<uint32_t>(listing.names.size()), static_cast<uint16_t>(name.size()),
                                         entry->d_type});
                listing.names += name;
            }
            listing.names.shrink_to_fit();
            listing.items.shrink_to_fit();
            std::sort(listing.items.begin(), listing.items.end(),
                      [&](const Listing::Item& a, const Listing::Item& b) { return listing.name(a) < listing.name(b); });
        } catch (const std::bad_alloc&) {
            ::closedir(dir);
            fatal(MSG_MEMORY);
        }
        ::closedir(dir);
    }
    return listings.emplace(directory, std::move(listing)).first->second;
}

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// Items whose names may match pattern, in order: all of them, or for a
// pattern without wildcards those equal to it without case, less any of its
// trailing dots (which also match the end of a name).
template <typename Each>
void candidates(Listing& listing, std::string_view pattern, Each each) {
    if (has_wildcard(pattern) || pattern.empty()) {
        for (uint32_t i = 0; i < listing.items.size(); ++i) each(i);
        return;
    }
    if (listing.by_folded.empty() && !listing.items.empty()) {
        listing.by_folded.reserve(listing.items.size());
        for (uint32_t i = 0; i < listing.items.size(); ++i) listing.by_folded[folded(listing.name(i))].push_back(i);
    }
    std::vector<uint32_t> found;
    std::string key = folded(pattern);
    for (;;) {
        auto it = listing.by_folded.find(key);
        if (it != listing.by_folded.end()) found.insert(found.end(), it->second.begin(), it->second.end());
        if (key.empty() || key.back() != '.') break;
        key.pop_back();
    }
    std::sort(found.begin(), found.end());
    for (uint32_t i : found) each(i);
}

bool hidden_passed_over(std::string_view name, bool dot_names) { return is_hidden(name) && !dot_names; }

}  // namespace

void file_search_forget() {
    listings.clear();
    file_search.listing = nullptr;
}

void file_search_drop(const std::string& pattern) {
    auto it = listings.find(pattern.substr(0, directory_end(pattern)));
    if (it == listings.end()) return;
    if (file_search.listing == &it->second) {
        file_search.listing = nullptr;
        file_search.found.clear();
        file_search.next = 0;
    }
    listings.erase(it);
}

const char* find_file(const std::string& pattern, bool first, bool dot_names) {
    FileSearchState& s = file_search;
    if (first) {
        size_t cut = directory_end(pattern);
        s.directory = pattern.substr(0, cut);
        std::string_view name_part = std::string_view(pattern).substr(cut);
        Listing& listing = listing_of(s.directory);
        s.listing = &listing;
        s.found.clear();
        s.next = 0;
        candidates(listing, name_part, [&](uint32_t i) {
            const Listing::Item& item = listing.items[i];
            const std::string_view name = listing.name(item);
            if (hidden_passed_over(name, dot_names) || !name_match(name_part, name)) return;
            bool regular = item.type == DT_REG;
            if (item.type == DT_LNK || item.type == DT_UNKNOWN) {
                struct stat st {};
                // stat, not lstat: a link to a regular file is added as that file
                regular = ::stat(std::string(s.directory).append(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
            if (regular) s.found.push_back(i);
        });
    }
    if (s.next >= s.found.size()) return nullptr;
    s.result = s.directory;
    s.result += s.listing->name(s.found[s.next++]);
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
        const Listing& listing = listing_of(parent);
        for (const Listing::Item& item : listing.items) {
            const std::string_view name = listing.name(item);
            if (hidden_passed_over(name, dot_names)) continue;
            bool directory = item.type == DT_DIR;
            if (item.type == DT_UNKNOWN) {
                struct stat st {};
                // lstat: a symbolic link to a directory is never descended into
                directory = ::lstat(std::string(parent).append(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (directory) handle->names.emplace_back(name);
        }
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
