// The DOS attribute byte of an entry and its mapping to this host's
// permission bits and dot-names.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

constexpr uint8_t ATTR_READONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// Sets byte to 0x20, plus 0x01 when the owner may not write, plus 0x02 for
// a dot-name. Failure: warning 16, byte unchanged.
void get_attributes(const std::string& path, uint8_t& byte);
// 0x01 clears every write bit (the caller applies it with switch a);
// failure: warning 15.
void set_attributes(int file, uint8_t byte);

// Five letters d h s a r, '-' for a bit that is not set.
std::string format_attributes(uint8_t byte);
void print_attribute_heading();  // "\n dhsar   "
void print_attributes(uint8_t byte);  // "\n %s" of the letters

}  // namespace zq
