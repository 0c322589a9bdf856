// Builds archive files byte by byte for tests, without the add command.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

// One entry as it lies in the file. path is in stored form (0xFF
// separators); machine is the whole machine-specific block (its length
// byte is written from its size).
struct BuiltEntry {
    uint8_t type = 0x20;            // (version << 4) | method, 0xFF deleted
    uint32_t compressed_size = 0;
    uint32_t original_size = 0;
    uint32_t crc = 0;
    uint32_t time = 0;
    std::string path;               // stored bytes, without the closing 0
    std::string name;               // without the closing 0
    std::string machine = std::string("\x01\x20", 2);
    std::string data;               // packed data, compressed_size bytes
};

// A CPY entry holding data: sizes and CRC-32 filled in.
BuiltEntry cpy_entry(const std::string& name, const std::string& data, const std::string& stored_path = "",
                     uint8_t attribute = 0x20, uint32_t time = 738000000u);

uint32_t crc32_of(const std::string& data);

// The bytes of one entry: header and data.
std::string entry_bytes(const BuiltEntry& entry);
// "ZQ", the count, then the entries; count defaults to the live entries.
std::string archive_bytes(const std::vector<BuiltEntry>& entries, int count = -1);
// Writes archive_bytes to path.
void write_archive(const std::string& path, const std::vector<BuiltEntry>& entries, int count = -1);

// Parses the entries of archive bytes (the count-th live entry ends the
// walk); returns false when the bytes are not a well-formed archive.
bool parse_archive(const std::string& bytes, std::vector<BuiltEntry>& entries, uint16_t& count);

}  // namespace zqtest
