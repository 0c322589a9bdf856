// Installs the break handler and turns a pending break into message 24.
#include "base/break_handler.h"

#include <signal.h>

#include "base/messages.h"

namespace zq {

volatile std::sig_atomic_t break_pending = 0;
constinit thread_local int break_hold_depth = 0;

namespace {
void on_break(int) { break_pending = 1; }
}  // namespace

void install_break_handler() {
    struct sigaction action {};
    action.sa_handler = on_break;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader of the output that goes away (zq l arc | head) must not kill
    // a run half way through changing the archive: writes to it fail instead.
    ::signal(SIGPIPE, SIG_IGN);
}

void break_raise() {
    break_pending = 0;
    fatal(MSG_INTERRUPTED);
}

}  // namespace zq
