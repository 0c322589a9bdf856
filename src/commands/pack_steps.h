// The steps of pack_file that the parallel packer shares with the run that
// packs file after file.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

constexpr uint16_t ENTRY_LIMIT = 65535;
constexpr uint64_t SIZE_LIMIT = 0xFFFFFFFFu;

// The stored form of a disk path: directory part (root and leading dots
// dropped) and name.
void stored_form(const std::string& path, std::string& directory, std::string& name);
// The entry that a file of this stored form would replace, if any (left
// in entry_header).
bool entry_exists(const std::string& directory, const std::string& name);
// One run of method over the whole file straight into the entry's data;
// returns the bytes it wrote.
uint64_t pack_trial(int file, uint64_t size, const std::string& shown, uint8_t method);
// "%3d.%d %%": out as a percentage of in.
void print_rate(uint32_t in, uint32_t out);
// pack_file, packing the file now.
void pack_file_in_turn(const std::string& path, int64_t limit);
// A file added with switch m, to remove once the archive is closed.
void note_moved_file(const std::string& path);

}  // namespace zq
