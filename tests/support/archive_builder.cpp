// Archive bytes for tests, laid out field by field as the format fixes them.
#include "support/archive_builder.h"

#include <fstream>
#include <stdexcept>

#include "base/crc32.h"

namespace zqtest {

namespace {

// Turns BuiltEntry records into archive bytes and back. Building goes from cpy_entry, or an entry
// filled in by hand, through entry_bytes and archive_bytes to write_archive; parse_archive walks
// the same layout in reverse. Both directions share one number format, lowest byte first, so
// 0x0102 in two bytes is 02 01. The building side writes the fields as they are set, without
// checking that they agree, while the parser checks lengths before it reads.
void put_number(std::string& out, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t get_number(const std::string& in, size_t at, int n) {
    uint32_t value = 0;
    // The cast to uint8_t must come first: where char is signed, a byte of 0xFF would otherwise
    // widen to 0xFFFFFFFF and spoil the higher bytes. The caller makes sure that n bytes exist at
    // this position.
    for (int i = 0; i < n; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return value;
}

}  // namespace

uint32_t crc32_of(const std::string& data) {
    return ~zq::crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

BuiltEntry cpy_entry(const std::string& name, const std::string& data, const std::string& stored_path,
                     uint8_t attribute, uint32_t time) {
    BuiltEntry e;
    // Version 2 in the high half, method 0 in the low half: the data is stored unpacked, so both
    // sizes are the same.
    e.type = 0x20;
    e.compressed_size = static_cast<uint32_t>(data.size());
    e.original_size = static_cast<uint32_t>(data.size());
    e.crc = crc32_of(data);
    e.time = time;
    e.path = stored_path;
    e.name = name;
    e.machine = std::string{'\x01', static_cast<char>(attribute)};
    e.data = data;
    return e;
}

std::string entry_bytes(const BuiltEntry& e) {
    std::string out;
    out.push_back(static_cast<char>(e.type));
    // Taken from the field, not from data.size(); an entry whose two values differ is written that
    // way.
    put_number(out, e.compressed_size, 4);
    put_number(out, e.original_size, 4);
    put_number(out, e.crc, 4);
    put_number(out, e.time, 4);
    out += e.path;
    out.push_back('\0');
    out += e.name;
    out.push_back('\0');
    out.push_back(static_cast<char>(e.machine.size()));
    out += e.machine;
    out += e.data;
    return out;
}

std::string archive_bytes(const std::vector<BuiltEntry>& entries, int count) {
    if (count < 0) {
        count = 0;
        // The comparison adds 1 for a live entry and 0 for a deleted one. A count of 0 or more
        // passed by the caller is used as given, even if it does not match the entries.
        for (const BuiltEntry& e : entries) count += e.type != 0xFF;
    }
    std::string out = "ZQ";
    put_number(out, static_cast<uint32_t>(count), 2);
    for (const BuiltEntry& e : entries) out += entry_bytes(e);
    return out;
}

void write_archive(const std::string& path, const std::vector<BuiltEntry>& entries, int count) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string bytes = archive_bytes(entries, count);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool parse_archive(const std::string& in, std::vector<BuiltEntry>& entries, uint16_t& count) {
    entries.clear();
    if (in.size() < 4 || in[0] != 'Z' || in[1] != 'Q') return false;
    count = static_cast<uint16_t>(get_number(in, 2, 2));
    size_t at = 4;
    int live = 0;
    // Deleted entries are stored in the result but do not count, so the walk ends at the last
    // counted live entry and ignores what follows it. A count of 0 succeeds with no entries. After
    // a false return, entries may still hold those parsed before the damage.
    while (live < count) {
        BuiltEntry e;
        // The fixed part is the type byte and four 4-byte numbers, 1 + 16 = 17.
        if (at + 17 > in.size()) return false;
        e.type = static_cast<uint8_t>(in[at]);
        e.compressed_size = get_number(in, at + 1, 4);
        e.original_size = get_number(in, at + 5, 4);
        e.crc = get_number(in, at + 9, 4);
        e.time = get_number(in, at + 13, 4);
        at += 17;
        size_t end = in.find('\0', at);
        if (end == std::string::npos) return false;
        e.path = in.substr(at, end - at);
        at = end + 1;
        end = in.find('\0', at);
        if (end == std::string::npos) return false;
        e.name = in.substr(at, end - at);
        at = end + 1;
        if (at >= in.size()) return false;
        size_t l = static_cast<uint8_t>(in[at++]);
        if (at + l + e.compressed_size > in.size()) return false;
        e.machine = in.substr(at, l);
        at += l;
        e.data = in.substr(at, e.compressed_size);
        at += e.compressed_size;
        if (e.type != 0xFF) ++live;
        entries.push_back(std::move(e));
    }
    return true;
}

}  // namespace zqtest
