// ask_user: reads answer letters one byte at a time, so that the rest of a
// line stays for the next question; a break while waiting raises message 24.
#include "commands/ask_user.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/break_handler.h"
#include "base/fd_io.h"
#include "base/safe_text.h"
#include "commands/run_state.h"

namespace zq {

namespace {

// The next byte of standard input, or -1 at its end or on a read error.
int read_answer_byte() {
    unsigned char c;
    return fd_read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

}  // namespace

bool ask_user(const char* question, const char* path, bool* no_input) {
    if (run_state.assume_yes) return true;
    // The question holds one "%s", where the path goes.
    std::string text = question;
    size_t mark = text.find("%s");
    if (mark != std::string::npos) text.replace(mark, 2, safe_text(path ? path : ""));
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    for (;;) {
        break_check();
        int c = read_answer_byte();
        switch (c) {
            case -1:
                if (no_input) *no_input = true;
                return false;
            case 'y':
            case 'Y': return true;
            case 'n':
            case 'N': return false;
            case 'a':
            case 'A': run_state.assume_yes = true; return true;
            default: break;
        }
    }
}

}  // namespace zq
