// Quiet runs and the overall count on a terminal.
#include "commands/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "commands/run_state.h"

namespace zq {

namespace {

struct Overall {
    bool active = false;
    uint32_t members = 0;
    uint32_t index = 0;       // the member under way, from 1
    uint64_t bytes = 0;
    uint64_t done = 0;        // bytes of the members before it
    uint64_t current = 0;     // bytes of the member under way
} overall;

}  // namespace

bool progress_shown() { return !run_state.quiet; }
bool overall_wanted() { return progress_shown() && ::isatty(STDOUT_FILENO) == 1; }

// Starting from a fresh Overall drops the counts of an earlier run. With no members the count
// stays inactive, so overall_next does nothing and the prefix is empty.
void overall_begin(uint32_t members, uint64_t bytes) {
    overall = Overall{};
    overall.active = overall_wanted() && members > 0;
    overall.members = members;
    overall.bytes = bytes;
}

void overall_next(uint64_t bytes) {
    if (!overall.active) return;
    // A member's bytes join done only when the next one begins. With members of 300 and 500 bytes,
    // the second call leaves done at 300 and index at 2, and the prefix reads [2/2, 300 B of 800
    // B].
    overall.done += overall.current;
    overall.current = bytes;
    ++overall.index;
}

std::string overall_prefix() {
    if (!overall.active || overall.index == 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, "[%u/%u, %s of %s] ", static_cast<unsigned>(overall.index),
                  static_cast<unsigned>(overall.members), readable_size(overall.done).c_str(),
                  readable_size(overall.bytes).c_str());
    return text;
}

std::string readable_size(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // From 999.95 on, %.1f would round up to 1000.0, so 999950 bytes become 1.0 MB. The bound on
    // unit keeps the index inside units; larger values stay in TB.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace zq
