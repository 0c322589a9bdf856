// A minimal terminal: \n starts a line, \r returns to column 0, \b steps
// back one column; every other byte overwrites the cell under the cursor.
#include "support/console_text.h"

namespace zqtest {

std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : out) {
        std::string& line = lines.back();
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else {
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    return lines;
}

std::string console_line_with(const std::string& out, const std::string& needle) {
    for (const std::string& line : console_lines(out))
        if (line.find(needle) != std::string::npos) return line;
    return "";
}

}  // namespace zqtest
