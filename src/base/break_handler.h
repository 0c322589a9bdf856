// The break key (SIGINT, and SIGTERM and SIGHUP alike). The signal handler
// only sets a flag; the stream layer and the question loop test it at safe
// points and raise message 24 from ordinary code.
#pragma once
#include <csignal>

namespace zq {

extern volatile std::sig_atomic_t break_pending;
// Per thread: worker threads hold breaks for good, the main thread takes them.
extern constinit thread_local int break_hold_depth;

void install_break_handler();

// Raises message 24 when a break has arrived and nothing holds it back.
[[noreturn]] void break_raise();
inline void break_check() {
    if (break_hold_depth == 0 && break_pending) break_raise();
}

// Holds breaks back while a step that must not be cut runs (compaction);
// a break that arrived meanwhile is raised when the hold ends.
struct BreakHold {
    BreakHold() { ++break_hold_depth; }
    ~BreakHold() { --break_hold_depth; }
    BreakHold(const BreakHold&) = delete;
    BreakHold& operator=(const BreakHold&) = delete;
};

}  // namespace zq
