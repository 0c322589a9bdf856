// What a terminal would show for raw console output: carriage returns and
// backspaces move the cursor, later characters overwrite earlier ones.
#pragma once
#include <string>
#include <vector>

namespace zqtest {

// The lines of out as drawn, with trailing blanks kept.
std::vector<std::string> console_lines(const std::string& out);

// The drawn line that contains needle, or "" when none does.
std::string console_line_with(const std::string& out, const std::string& needle);

}  // namespace zqtest
