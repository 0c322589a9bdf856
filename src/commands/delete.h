// The d command's driver and its per-pattern step.
#pragma once
#include <string>

namespace zq {

// Marks deleted every entry that matches pattern; message 12 if none does.
void delete_pattern(std::string& pattern);

}  // namespace zq
