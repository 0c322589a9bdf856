// Printing of names that come from archives: control bytes become '?', so an
// archive cannot send escape sequences to the terminal.
#pragma once
#include <string>
#include <string_view>

namespace zq {

inline std::string safe_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace zq
