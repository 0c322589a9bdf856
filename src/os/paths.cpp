// Path splitting, cleaning and stored-form conversion, and name_match.
#include "os/paths.h"

#include <vector>

#include "base/messages.h"

namespace zq {

namespace {

inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A component that climbs out of its directory, or names it.
bool is_dot_component(std::string_view c) { return c == "." || c == ".."; }

}  // namespace

PathParts path_parts(std::string_view path) {
    PathParts parts;
    size_t slash = path.rfind(PATH_SEPARATOR);
    size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    parts.directory.assign(path.substr(0, name_start));
    std::string_view last = path.substr(name_start);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name.assign(last);
    } else {
        parts.name.assign(last.substr(0, dot));
        parts.extension.assign(last.substr(dot));
    }
    return parts;
}

void lower_case(std::string& text) {
    for (char& c : text) c = fold(c);
}

bool equal_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string split_path(std::string& path) {
    size_t slash = path.rfind(PATH_SEPARATOR);
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(name_start);
    path.resize(name_start);
    return name;
}

std::string join_path(std::string_view a, std::string_view b) {
    PathParts pa = path_parts(a);
    PathParts pb = path_parts(b);
    std::string out = pa.directory;
    if (!out.empty() && out.back() != PATH_SEPARATOR) out.push_back(PATH_SEPARATOR);
    out += pb.name;
    if (!pb.extension.empty() && pb.extension.front() != '.') out.push_back('.');
    out += pb.extension;
    return out;
}

void strip_root(std::string& path) {
    // Only the directory part is stripped; the name itself (which may begin
    // with a dot on this host) always stays.
    size_t name_start = path.rfind(PATH_SEPARATOR);
    if (name_start == std::string::npos) return;
    ++name_start;
    size_t i = 0;
    while (i < name_start) {
        if (path[i] == PATH_SEPARATOR) {
            ++i;
            continue;
        }
        size_t end = path.find(PATH_SEPARATOR, i);  // < name_start: a directory component
        if (!is_dot_component(std::string_view(path).substr(i, end - i))) break;
        i = end + 1;
    }
    path.erase(0, i);
}

std::string add_archive_ext(std::string_view name) {
    std::string out(name);
    if (path_parts(name).extension.empty()) out += ".zq";
    return out;
}

std::string path_to_stored(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == PATH_SEPARATOR) c = static_cast<char>(STORED_SEPARATOR);
    }
    return out;
}

std::string clean_path(std::string_view path) {
    bool leaves = !path.empty() && path.front() == PATH_SEPARATOR;
    std::vector<std::string_view> components;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find(PATH_SEPARATOR, i);
        if (end == std::string_view::npos) end = path.size();
        components.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    long depth = 0;
    for (std::string_view c : components) {
        if (c == "..") {
            if (--depth < 0) leaves = true;
        } else if (!c.empty() && c != ".") {
            ++depth;
        }
    }
    if (!leaves) return std::string(path);

    // Drop the leading separators and every ".." component; the rest, and
    // the trailing separator, stay.
    size_t start = path.find_first_not_of(PATH_SEPARATOR);
    if (start == std::string_view::npos) return std::string();
    std::string out;
    std::string_view rest = path.substr(start);
    i = 0;
    while (i <= rest.size()) {
        size_t end = rest.find(PATH_SEPARATOR, i);
        bool last = end == std::string_view::npos;
        if (last) end = rest.size();
        std::string_view c = rest.substr(i, end - i);
        if (c != "..") {
            out.append(c);
            if (!last) out.push_back(PATH_SEPARATOR);
        }
        i = end + 1;
    }
    // A path that was all separators and climbs leaves them at the start.
    size_t keep = out.find_first_not_of(PATH_SEPARATOR);
    return keep == std::string::npos ? std::string() : out.substr(keep);
}

std::string path_from_stored(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(stored[i]);
        if (b == STORED_SKIP) {
            size_t close = stored.find(static_cast<char>(STORED_SKIP), i + 1);
            if (close == std::string_view::npos) {
                warn(MSG_STORED_PATH);
                return std::string();
            }
            i = close;
        } else if (b == STORED_SEPARATOR) {
            out.push_back(PATH_SEPARATOR);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return clean_path(out);
}

namespace {

// The match state of name_match: a star met before any dot of the pattern
// has been matched may stop at any dot of the name (the nearest first), so
// that long names with several dots still reach their last extension.
struct Matcher {
    std::string_view pattern;
    std::string_view name;
    std::vector<bool> failed;  // (p, s) already shown not to match, before a dot matched

    // step() with memory of failures, so that many stars against many dots
    // stay polynomial. Only a star that has a choice of dots comes here.
    bool run(size_t p, size_t s, bool dot_matched) {
        size_t width = name.size() + 1;
        if (failed.empty()) failed.assign((pattern.size() + 1) * width, false);
        if (!dot_matched && failed[p * width + s]) return false;
        bool ok = step(p, s, dot_matched);
        if (!ok && !dot_matched) failed[p * width + s] = true;
        return ok;
    }

    bool step(size_t p, size_t s, bool dot_matched) {
        while (p < pattern.size()) {
            char c = pattern[p];
            if (c == '*') {
                ++p;
                if (dot_matched) {
                    s = name.size();
                    continue;
                }
                size_t dot = name.find('.', s);
                if (dot == std::string_view::npos) {
                    s = name.size();
                    continue;
                }
                // Try each dot in turn; a stop at a later dot skips dots,
                // which only names with two or more dots have.
                while (dot != std::string_view::npos) {
                    if (run(p, dot, false)) return true;
                    dot = name.find('.', dot + 1);
                }
                return false;
            }
            if (c == '.') {
                if (s < name.size()) {
                    if (name[s] != '.') return false;
                    ++p;
                    ++s;
                    dot_matched = true;
                    continue;
                }
                ++p;
                while (p < pattern.size() && pattern[p] == '?') ++p;
                if (p == pattern.size() || pattern[p] == '*') return true;
                continue;
            }
            if (c == '?') {
                if (s < name.size() && name[s] != '.') ++s;
                ++p;
                continue;
            }
            if (s >= name.size() || fold(c) != fold(name[s])) return false;
            ++p;
            ++s;
        }
        return s == name.size();
    }
};

}  // namespace

bool name_match(std::string_view pattern, std::string_view name) {
    Matcher m{pattern, name, {}};
    return m.step(0, 0, false);
}

NameMatcher::NameMatcher(std::string_view pattern) : pattern_(pattern) {
    literal_ = pattern.find_first_of("*?") == std::string_view::npos;
    if (!literal_) return;
    folded_ = pattern_;
    lower_case(folded_);
    shortest_ = folded_.size();
    while (shortest_ > 0 && folded_[shortest_ - 1] == '.') --shortest_;
}

}  // namespace zq
