// The steps of pack_file that the parallel packer shares with the run that
// packs file after file.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/unique_fd.h"

namespace zq {

constexpr uint16_t ENTRY_LIMIT = 65535;
constexpr uint64_t SIZE_LIMIT = 0xFFFFFFFFu;

// The stored form of a disk path: directory part (root and leading dots
// dropped) and name.
void stored_form(const std::string& path, std::string& directory, std::string& name);
// The entry that a file of this stored form would replace, if any (left
// in entry_header).
bool entry_exists(const std::string& directory, const std::string& name);
struct Trial {
    uint64_t written;  // bytes in the entry's data (64-bit, so that an output past 4 GiB never wins)
    uint32_t in_count, out_count, crc;
};

// One run of method over the whole file (no more than its measured size)
// straight into the entry's data; prefix goes before "Packing".
Trial pack_trial(int file, uint64_t size, const std::string& shown, uint8_t method, const std::string& prefix);
// The path as the Packing line shows it.
std::string shown_path(const std::string& path);
// The Packing line of one trial, the cursor left before the name.
void show_packing_line(const std::string& prefix, uint8_t method, const std::string& shown);
// pack_file, packing the file now.
void pack_file_in_turn(const std::string& path, int64_t limit);
// The same for a file already open (closed on every way out), length its
// lseek to the end.
void pack_open_file_in_turn(UniqueFd file, off_t length, const std::string& path, int64_t limit);
// Ends the entry with the data of last, made by method: prints the rate,
// fills in the header and, with switch m, notes the file for removal.
void finish_entry(int file, const std::string& path, const Trial& last, uint8_t method);
// The same with the file's time taken before (its descriptor since closed).
void finish_entry_dated(uint32_t time, const std::string& path, const Trial& last, uint8_t method);

}  // namespace zq
