// Reads back the source text that MAKEINFO writes and checks its layout:
// the fixed header, tab-indented lines of "0x%02X" values separated by
// commas, each line but the last ending with one, and the trailer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

// The header ends with the newline before the first value line, so the text right after it must
// begin with a tab.
inline const std::string kSourceHeader = "#include <stdio.h>\n#include \"machine.h\"\n\nU8B infodat[]={\n";

// After a failed parse ok is false, error holds the reason, and values and per_line may hold what
// was read up to that point.
struct SourceLayout {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> values;
    std::vector<int> per_line;  // values on each line
    long infolen = -1;
};

inline SourceLayout parse_source(const std::string& source) {
    SourceLayout r;
    auto fail = [&r](const std::string& why) {
        r.error = why;
        return r;
    };
    if (source.compare(0, kSourceHeader.size(), kSourceHeader) != 0) return fail("header");
    // The trailer begins with the newline that ends the last value line, so that line reaches the
    // loop below without one.
    const std::string trailer_start = "\n};\n\nU16B infolen=";
    size_t t = source.rfind(trailer_start);
    // If nothing lies between header and trailer, the header's own final newline can serve as the
    // trailer's first character. The match then starts inside the header and is refused.
    if (t == std::string::npos || t < kSourceHeader.size()) return fail("trailer");
    std::string number = source.substr(t + trailer_start.size());
    // Three characters are the least possible: one digit, the semicolon and the newline.
    if (number.size() < 3 || number.substr(number.size() - 2) != ";\n") return fail("trailer end");
    number.resize(number.size() - 2);
    if (number.find_first_not_of("0123456789") != std::string::npos) return fail("infolen digits");
    r.infolen = std::stol(number);

    std::string body = source.substr(kSourceHeader.size(), t - kSourceHeader.size());
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        bool last = end == std::string::npos;
        std::string line = body.substr(at, last ? std::string::npos : end - at);
        at = last ? body.size() : end + 1;
        if (line.empty() || line[0] != '\t') return fail("line without tab: " + line);
        line.erase(0, 1);
        if (!last) {
            // The comma that joins this line to the next is removed, so each line is then plain
            // values with commas between them.
            if (line.empty() || line.back() != ',') return fail("line without final comma: " + line);
            line.pop_back();
        }
        int count = 0;
        // A value takes four characters and its comma one, so values start at 0, 5, 10 and so on;
        // a line of 15 is 15 * 5 - 1 = 74 characters long.
        for (size_t p = 0;; p += 5) {
            if (line.size() < p + 4 || line[p] != '0' || line[p + 1] != 'x') return fail("value: " + line);
            // Lower-case digits give -1 and are refused, since the layout calls for upper case.
            // "AB" gives 10 * 16 + 11 = 171.
            auto hex = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1; };
            int hi = hex(line[p + 2]), lo = hex(line[p + 3]);
            if (hi < 0 || lo < 0) return fail("hex digits: " + line.substr(p, 4));
            r.values.push_back(static_cast<uint8_t>(hi * 16 + lo));
            ++count;
            // A line may end only right after a value. Past this test line[p + 4] exists and must
            // be a comma.
            if (line.size() == p + 4) break;
            if (line[p + 4] != ',') return fail("separator: " + line);
        }
        r.per_line.push_back(count);
    }
    if (r.infolen != static_cast<long>(r.values.size())) return fail("infolen is not the number of values");
    r.ok = true;
    return r;
}

// True when the lines hold 15 values, then 16 each, the last 1 to 16.
inline bool lines_are_15_then_16(const std::vector<int>& per_line) {
    for (size_t i = 0; i < per_line.size(); ++i) {
        // For example, 31 values give lines of 15 and 16, and 32 give 15, 16 and 1. An empty list
        // passes.
        int want = i == 0 ? 15 : 16;
        bool last = i + 1 == per_line.size();
        if (last ? (per_line[i] < 1 || per_line[i] > want) : per_line[i] != want) return false;
    }
    return true;
}

}  // namespace zqtest
