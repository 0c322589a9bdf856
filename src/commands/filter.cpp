// Filter mode: + packs standard input to standard output, - expands it
// back, with the method at the end of the try-list and no archive at all.
#include "archive/method_table.h"
#include "base/stream.h"
#include "commands/drivers.h"
#include "commands/run_state.h"

namespace zq {

namespace {

const MethodEntry& filter_method() { return method_table[run_state.try_list[run_state.try_last]]; }

void bind_console() {
    stream_set_input(0, 0);
    stream_set_output(1, 0);
}

}  // namespace

void filter_pack() {
    bind_console();
    filter_method().pack();
}

void filter_unpack() {
    bind_console();
    filter_method().unpack();
}

}  // namespace zq
