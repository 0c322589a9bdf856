// Writing and reading one entry header at the archive's current position,
// byte for byte as the format fixes it.
#include "archive/format.h"

#include <unistd.h>

#include <algorithm>

#include "archive/archive.h"
#include "archive/block_reader.h"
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

// One header's bytes from a block reader; a header cut short or a text over
// its limit sets failed and reads as zeros from there on.
class HeaderBytes {
public:
    explicit HeaderBytes(BlockReader& in) : in_(in), start_(in.offset()) {}

    uint8_t byte() {
        uint8_t b = 0;
        if (!failed && !in_.next(b)) failed = true;
        return b;
    }

    // The four numbers after the type byte, from the buffer when it holds them.
    void numbers(uint32_t (&out)[4]) {
        if (!failed) {
            if (const uint8_t* p = in_.span(16)) {
                for (int i = 0; i < 4; ++i, p += 4)
                    out[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
                return;
            }
        }
        for (uint32_t& n : out) n = number();
    }

    uint32_t number() {
        uint8_t b[4] = {};
        if (!failed && !in_.read(b, 4)) failed = true;
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }

    // Bytes up to the terminating 0 (not kept).
    std::string text(size_t limit) {
        std::string out;
        if (!failed && in_.text(out, limit) != 1) failed = true;
        return out;
    }

    uint64_t consumed() const { return in_.offset() - start_; }

    bool failed = false;

private:
    BlockReader& in_;
    uint64_t start_;
};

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

HeaderRead header_parse(BlockReader& reader, EntryHeader& h) {
    HeaderRead r;
    HeaderBytes in(reader);
    uint8_t type = in.byte();
    if (in.failed) {
        r.error = MSG_CORRUPTED;
        return r;
    }
    bool check_method = false;
    if (type == ENTRY_DELETED) {
        h.method = ENTRY_DELETED;
    } else {
        h.version = static_cast<uint8_t>(type >> 4);
        h.method = static_cast<uint8_t>(type & 0x0F);
        if (h.version < FORMAT_VERSION) r.error = MSG_TEST_VERSION;
        else if (h.version > FORMAT_VERSION) r.error = MSG_NEWER_VERSION;
        if (r.error) return r;
        check_method = h.method >= METHOD_COUNT;
    }
    uint32_t numbers[4];
    in.numbers(numbers);
    h.compressed_size = numbers[0];
    h.original_size = numbers[1];
    h.crc = numbers[2];
    h.time = numbers[3];
    r.stored_path = in.text(PATH_LIMIT);
    h.name = in.text(NAME_LIMIT);
    uint8_t length = in.byte();
    uint8_t block[255];
    if (!in.failed && length > 0 && !reader.read(block, length)) in.failed = true;
    if (in.failed) {
        r.error = MSG_CORRUPTED;
        return r;
    }
    h.header_size = static_cast<int16_t>(in.consumed());
    h.name_safe = stored_name_safe(h.name);
    r.has_block = length > 0;
    if (r.has_block) {
        r.block_attributes = machine_info_attributes(std::string_view(reinterpret_cast<const char*>(block), length));
    }
    if (check_method) r.error = MSG_UNKNOWN_METHOD;
    r.path_unclosed =
        std::count(r.stored_path.begin(), r.stored_path.end(), static_cast<char>(STORED_SKIP)) % 2 != 0;
    return r;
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

uint8_t machine_info_attributes(std::string_view block) {
    if (static_cast<uint8_t>(block[0]) != MACHINE_DOS) return ATTR_ARCHIVE;
    if (block.size() >= 2) return static_cast<uint8_t>(block[1]);
    return ATTR_ARCHIVE;  // a DOS block without its attribute byte
}

}  // namespace zq
