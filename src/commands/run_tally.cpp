// The failure counts of a run, its summary line and its exit code.
#include "commands/run_tally.h"

#include <cstdio>
#include <string>

#include "base/messages.h"

namespace zq {

RunTally run_tally;

namespace {

// An empty line marks the first part, which gets a colon; later ones get a comma. A zero count
// adds nothing, so the separators stay right.
void add_part(std::string& line, uint32_t count, const char* what) {
    if (count == 0) return;
    line += line.empty() ? ": " : ", ";
    line += std::to_string(count) + " " + what;
}

}  // namespace

// Unmatched arguments are reported only when no member failed. Two CRC errors and one unsafe
// member out of 10 give "3 of 10 members failed: 2 CRC errors, 1 skipped as unsafe".
void print_run_summary() {
    const RunTally& t = run_tally;
    std::string line;
    uint32_t failed = t.crc_errors + t.unsafe + t.unanswered;
    if (failed != 0) {
        std::string parts;
        add_part(parts, t.crc_errors, t.crc_errors == 1 ? "CRC error" : "CRC errors");
        add_part(parts, t.unsafe, "skipped as unsafe");
        add_part(parts, t.unanswered, "not written for want of an answer");
        line = std::to_string(failed) + " of " + std::to_string(t.members) + " members failed" + parts;
    } else if (t.unmatched != 0) {
        line = std::to_string(t.unmatched) + " of " + std::to_string(t.arguments) + " file arguments matched no file";
    } else {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s\n", line.c_str());
    std::fflush(stderr);
}

// The first nonzero count decides: a run with both CRC errors and unsafe members returns MSG_CRC.
int run_exit_code() {
    const RunTally& t = run_tally;
    if (t.crc_errors) return MSG_CRC;
    if (t.unsafe) return MSG_STORED_PATH;
    if (t.unanswered) return EXIT_UNANSWERED;
    if (t.unmatched) return MSG_NO_FILES;
    return 0;
}

}  // namespace zq
