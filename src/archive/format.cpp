// Writing one entry header byte for byte as the format fixes it, and the
// stored path's forms a reader meets.
#include "archive/format.h"

#include <unistd.h>

#include <algorithm>

#include "archive/archive.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/fd_io.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/paths.h"

namespace zq {

EntryHeader entry_header;

namespace {

EntryHeader save_slot;

void put_number(std::string& out, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// At offset at, or at the current position when at is negative.
void write_bytes(const std::string& bytes, int64_t at) {
    BreakHold hold;  // a break cannot leave half a header
    size_t put = at < 0 ? fd_write_all(archive.file, bytes.data(), bytes.size())
                        : fd_pwrite_all(archive.file, bytes.data(), bytes.size(), static_cast<uint64_t>(at));
    if (put < bytes.size()) fatal(MSG_WRITE);
}

}  // namespace

bool stored_name_safe(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

size_t header_write(int64_t at) {
    const EntryHeader& h = entry_header;
    std::string out;
    out.push_back(static_cast<char>(((h.version & 0x0F) << 4) | (h.method & 0x0F)));
    put_number(out, h.compressed_size, 4);
    put_number(out, h.original_size, 4);
    put_number(out, h.crc, 4);
    put_number(out, h.time, 4);
    if (!archive.options.exclude_paths) out += path_to_stored(h.path);
    out.push_back('\0');
    out += h.name;
    out.push_back('\0');
    std::string block = machine_info_build(h.attributes);
    out.push_back(static_cast<char>(block.size()));
    out += block;
    write_bytes(out, at);
    return out.size();
}

bool stored_path_unclosed(std::string_view stored) {
    size_t n = 0;
    for (size_t at = stored.find(static_cast<char>(STORED_SKIP)); at != std::string_view::npos;
         at = stored.find(static_cast<char>(STORED_SKIP), at + 1))
        ++n;
    return n % 2 != 0;
}

std::string header_local_path(const std::string& stored, bool unclosed) {
    // Unclosed: path_from_stored warns; callers that must not warn take it as empty.
    if (stored.empty()) return std::string();
    std::string path = unclosed ? std::string() : path_from_stored(stored);
    // A directory part always ends with a separator, also from other writers.
    if (!path.empty() && path.back() != PATH_SEPARATOR) path.push_back(PATH_SEPARATOR);
    return path;
}

void header_save() { save_slot = entry_header; }

void header_restore() { entry_header = save_slot; }

std::string machine_info_build(uint8_t attributes) {
    return std::string{static_cast<char>(MACHINE_DOS), static_cast<char>(attributes)};
}

}  // namespace zq
