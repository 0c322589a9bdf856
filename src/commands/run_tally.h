// What went wrong in a run that still finished: the members that were not
// written or failed their check, the file arguments that matched nothing;
// the summary line and the exit code that follow from them.
#pragma once
#include <cstdint>

namespace zq {

struct RunTally {
    uint32_t members = 0;        // e, x, t: members that matched
    uint32_t crc_errors = 0;     // failed the CRC check (the file stays, as written)
    uint32_t unsafe = 0;         // skipped: stored name or path unsafe to use
    uint32_t unanswered = 0;     // skipped: a question met the end of input
    uint32_t arguments = 0;      // a, f, u: file arguments
    uint32_t unmatched = 0;      //   that matched no file
};

extern RunTally run_tally;

// The exit codes of a finished run with failures, most serious first.
constexpr int EXIT_UNANSWERED = 1;

// One line on standard error counting the failures; nothing when none.
void print_run_summary();

// 0, or: 14 a CRC error, 27 a member skipped as unsafe, 1 a member left
// unwritten for want of an answer, 20 a file argument that matched nothing.
int run_exit_code();

}  // namespace zq
