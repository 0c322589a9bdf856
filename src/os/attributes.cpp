// The attribute byte: derived from permissions and dot-names when a file is
// added, applied as write permission on extraction, and printed as letters.
#include "os/attributes.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/messages.h"

namespace zq {

namespace {
bool name_is_hidden(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return start < path.size() && path[start] == '.';
}
}  // namespace

void get_attributes(const std::string& path, uint8_t& byte) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        warn(MSG_GET_ATTRIBUTE);
        return;
    }
    byte = ATTR_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) byte |= ATTR_READONLY;
    if (name_is_hidden(path)) byte |= ATTR_HIDDEN;
}

void set_attributes(int file, uint8_t byte) {
    if (!(byte & ATTR_READONLY)) return;  // the other bits change nothing here
    struct stat info {};
    if (::fstat(file, &info) != 0 ||
        ::fchmod(file, info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
        warn(MSG_SET_ATTRIBUTE);
    }
}

std::string format_attributes(uint8_t byte) {
    std::string text(5, '-');
    if (byte & ATTR_DIRECTORY) text[0] = 'd';
    if (byte & ATTR_HIDDEN) text[1] = 'h';
    if (byte & ATTR_SYSTEM) text[2] = 's';
    if (byte & ATTR_ARCHIVE) text[3] = 'a';
    if (byte & ATTR_READONLY) text[4] = 'r';
    return text;
}

void print_attribute_heading() { std::fputs("\n dhsar   ", stdout); }

void print_attributes(uint8_t byte) { std::printf("\n %s", format_attributes(byte).c_str()); }

}  // namespace zq
