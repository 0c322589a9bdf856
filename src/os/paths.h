// Path names and the archive's wildcard rule: splitting and joining paths,
// cleaning stored directory parts, the stored path form, the default
// archive extension, and name_match.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zq {

// Longest name and path this host stores and reads back; a longer one read
// from an archive means the archive is damaged.
constexpr std::size_t NAME_LIMIT = 255;
constexpr std::size_t PATH_LIMIT = 4095;

constexpr char PATH_SEPARATOR = '/';
constexpr unsigned char STORED_SEPARATOR = 0xFF;
constexpr unsigned char STORED_SKIP = 0xFE;

// The four parts of a path. There are no drives here: drive is always empty.
struct PathParts {
    std::string drive;
    std::string directory;  // up to and including the last separator
    std::string name;       // up to the last dot of the last component
    std::string extension;  // from that dot on, dot included
};
PathParts path_parts(std::string_view path);

// Changes A..Z to a..z in place; every other byte stays.
void lower_case(std::string& text);
// ASCII case-insensitive equality, the host's stand-in for lower-casing both.
bool equal_no_case(std::string_view a, std::string_view b);

// Cuts path in place to its directory part; returns name and extension.
std::string split_path(std::string& path);
// The directory part of a followed by the name and extension of b.
std::string join_path(std::string_view a, std::string_view b);
// Drops leading separators and leading "." and ".." components in place.
void strip_root(std::string& path);
// name with ".zq" added when its last component has no extension part.
std::string add_archive_ext(std::string_view name);
// Local separators become 0xFF; every other byte is copied.
std::string path_to_stored(std::string_view path);
// The local form of a stored path: 0xFF becomes '/', 0xFE..0xFE parts are
// dropped (an unclosed one reports warning 27 and gives the empty text), and
// a path that would leave its starting directory is cleaned.
std::string path_from_stored(std::string_view stored);
// The cleaning step of path_from_stored on a local path.
std::string clean_path(std::string_view path);

// The archive's wildcard rule (* ? and the dot), ASCII case-insensitive.
bool name_match(std::string_view pattern, std::string_view name);

// name_match of one pattern against many names. A pattern without * and ?
// matches a name that equals it, or equals it less some of its trailing
// dots, without case: that is compared directly.
class NameMatcher {
public:
    explicit NameMatcher(std::string_view pattern = {});
    bool operator()(std::string_view name) const {
        if (!literal_) return name_match(pattern_, name);
        if (name.size() < shortest_ || name.size() > folded_.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != folded_[i]) return false;
        }
        return true;
    }

private:
    std::string pattern_;
    std::string folded_;  // the pattern lower-cased, when literal
    bool literal_ = false;
    size_t shortest_ = 0;  // the pattern's length less its trailing dots
};

}  // namespace zq
