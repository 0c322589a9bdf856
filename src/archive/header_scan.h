// Parsing one entry header in place from bytes already read: a few loads
// per field and a word-at-a-time search for the ends of the texts, so that
// walking the headers of a large archive costs tens of ns per entry.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/format.h"
#include "archive/method_table.h"
#include "base/messages.h"
#include "os/paths.h"

namespace zq {

// One header as stored: the texts point into the bytes it was read from.
// header_scan sets every field when it succeeds, and the name always.
struct HeaderView {
    uint8_t type;  // version << 4 | method, or ENTRY_DELETED
    uint32_t compressed_size;
    uint32_t original_size;
    uint32_t crc;
    uint32_t time;
    std::string_view stored_path;
    std::string_view name;
    std::string_view block;  // the machine-specific block, empty when none
    size_t size;             // bytes the header takes
    bool name_safe;          // stored_name_safe(name)
};

// The longest header a reader accepts.
constexpr size_t HEADER_MAX = 1 + 16 + PATH_LIMIT + 1 + NAME_LIMIT + 1 + 1 + 255;

namespace header_scan_detail {

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The offset of the first 0 byte in p[0, n) (n when there is none), and in
// slash whether a '/' comes before it.
inline size_t text_end(const uint8_t* p, size_t n, bool& slash) {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ONES = 0x0101010101010101u;
        constexpr uint64_t HIGHS = 0x8080808080808080u;
        constexpr uint64_t SLASHES = ONES * '/';
        // The lowest flagged byte of each mask is exact: a false flag only
        // ever sits above a true one.
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            const uint64_t zeros = (w - ONES) & ~w & HIGHS;
            const uint64_t x = w ^ SLASHES;
            const uint64_t slashes = (x - ONES) & ~x & HIGHS;
            if (zeros) {
                if (slashes && std::countr_zero(slashes) < std::countr_zero(zeros)) slash = true;
                return i + static_cast<size_t>(std::countr_zero(zeros)) / 8;
            }
            if (slashes) slash = true;
        }
    }
    for (; i < n; ++i) {
        if (p[i] == 0) return i;
        if (p[i] == '/') slash = true;
    }
    return n;
}

// The text from at up to its 0 (not kept), of at most limit bytes; false
// when the bytes end first or the text is longer.
inline bool text_at(const uint8_t* bytes, size_t n, size_t& at, size_t limit, std::string_view& out, bool& slash) {
    if (at < n && bytes[at] == 0) {  // an empty text, as most paths are
        out = std::string_view(reinterpret_cast<const char*>(bytes + at), 0);
        ++at;
        return true;
    }
    const size_t span = n - at < limit + 1 ? n - at : limit + 1;
    const size_t length = text_end(bytes + at, span, slash);
    if (length == span) return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes + at), length);
    at += length + 1;
    return true;
}

}  // namespace header_scan_detail

// Parses the header at bytes[0, n), where n is at least HEADER_MAX or all
// the file holds from there. Returns the fatal message reading it meets, in
// the order reading field by field meets them: 5 or 6 for a version not
// handled (nothing after the type byte read), 23 for a header cut short or
// a text over its limit, 18 for an unknown method; MSG_NONE when sound.
[[gnu::always_inline]] inline Message header_scan(const uint8_t* bytes, size_t n, HeaderView& out) {
    using namespace header_scan_detail;
    out.name = std::string_view();
    if (n == 0) return MSG_CORRUPTED;
    const uint8_t type = bytes[0];
    out.type = type;
    bool unknown_method = false;
    if (type != ENTRY_DELETED) {
        const uint8_t version = static_cast<uint8_t>(type >> 4);
        if (version < FORMAT_VERSION) return MSG_TEST_VERSION;
        if (version > FORMAT_VERSION) return MSG_NEWER_VERSION;
        unknown_method = (type & 0x0F) >= METHOD_COUNT;
    }
    if (n < 17) return MSG_CORRUPTED;
    out.compressed_size = le32(bytes + 1);
    out.original_size = le32(bytes + 5);
    out.crc = le32(bytes + 9);
    out.time = le32(bytes + 13);
    size_t at = 17;
    bool slash = false;
    if (!text_at(bytes, n, at, PATH_LIMIT, out.stored_path, slash)) return MSG_CORRUPTED;
    slash = false;
    std::string_view name;
    if (!text_at(bytes, n, at, NAME_LIMIT, name, slash)) return MSG_CORRUPTED;
    out.name = name;
    if (at == n) return MSG_CORRUPTED;
    const size_t length = bytes[at++];
    if (n - at < length) return MSG_CORRUPTED;
    out.block = std::string_view(reinterpret_cast<const char*>(bytes + at), length);
    out.size = at + length;
    out.name_safe = !slash && !name.empty() && name != "." && name != "..";
    return unknown_method ? MSG_UNKNOWN_METHOD : MSG_NONE;
}

}  // namespace zq
