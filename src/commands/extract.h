// Extracting (e, x) and testing (t) the archive members that match a pattern.
#pragma once
#include <string>

namespace zq {

void extract_pattern(const std::string& pattern);
void test_pattern(const std::string& pattern);

}  // namespace zq
