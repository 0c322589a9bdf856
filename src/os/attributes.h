// The DOS attribute byte of the current entry and its mapping to this
// host's permission bits and dot-names.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

constexpr uint8_t ATTR_READONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// The attribute byte of the current entry (0 at start).
extern uint8_t attributes;

// 0x20, plus 0x01 when the owner may not write, plus 0x02 for a dot-name.
// Failure: warning 16, attributes unchanged.
void get_attributes(const std::string& path);
// 0x01 clears every write bit (the caller applies it with switch a);
// failure: warning 15.
void set_attributes(int file);

// Five letters d h s a r, '-' for a bit that is not set.
std::string format_attributes(uint8_t byte);
void print_attribute_heading();  // "\n dhsar   "
void print_attributes();         // "\n %s" of attributes

}  // namespace zq
