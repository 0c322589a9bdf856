// The archive's bytes: the current entry header, writing one header, and
// what reading one needs beside the parse itself (archive/header_scan.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "os/attributes.h"

namespace zq {

constexpr uint8_t FORMAT_VERSION = 2;
constexpr uint8_t ENTRY_DELETED = 0xFF;
constexpr uint8_t MACHINE_DOS = 1;
constexpr int MACHINE_INFO_SIZE = 2;
constexpr uint16_t ARCHIVE_HEADER_SIZE = 4;  // "ZQ" and the count

// The one current entry header. path is the directory part in local form
// ('/' separators, ending with '/' or empty); name is the file name.
struct EntryHeader {
    uint8_t method = 0;
    uint8_t version = 0;
    uint32_t compressed_size = 0;
    uint32_t original_size = 0;
    uint32_t time = 0;
    std::string path;
    std::string name;
    int16_t header_size = 0;  // bytes the header took in the file
    uint32_t crc = 0;
    // Set by reading: false when the stored name is empty, "." or "..",
    // or holds '/'. Such an entry must not be extracted (warning 27).
    bool name_safe = true;
    // The DOS attribute byte of the machine block. A header read without a
    // block leaves the byte as it was (the one of the header before).
    uint8_t attributes = 0;
};

extern EntryHeader entry_header;

// True unless name is empty, "." or "..", or contains '/'.
bool stored_name_safe(std::string_view name);

// Writes entry_header at offset at (the archive's position unchanged), or
// at the current position when at is negative; returns the header's size.
size_t header_write(int64_t at = -1);
// True when a stored path has an unclosed 0xFE part (warning 27 when read).
bool stored_path_unclosed(std::string_view stored);
// The local form of a stored path, the empty path for an unclosed 0xFE part
// (without the warning).
std::string header_local_path(const std::string& stored, bool unclosed);

// Copy entry_header to the save slot and back.
void header_save();
void header_restore();

// The machine-specific block: {MACHINE_DOS, attribute byte}.
std::string machine_info_build(uint8_t attributes);
// The attribute byte a block of length > 0 gives.
inline uint8_t machine_info_attributes(std::string_view block) {
    if (static_cast<uint8_t>(block[0]) != MACHINE_DOS) return ATTR_ARCHIVE;
    if (block.size() >= 2) return static_cast<uint8_t>(block[1]);
    return ATTR_ARCHIVE;  // a DOS block without its attribute byte
}

}  // namespace zq
