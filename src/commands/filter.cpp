// Filter mode: + packs standard input to standard output, - expands it
// back, with the method at the end of the try-list and no archive at all.
#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "commands/drivers.h"
#include "commands/run_state.h"

namespace zq {

namespace {

const MethodEntry& filter_method() { return method_table[run_state.try_list[run_state.try_last]]; }

}  // namespace

void filter_pack() {
    FileSource in(0);
    FileSink out(1);
    filter_method().pack(in, out, {});
}

void filter_unpack() {
    FileSource in(0);
    FileSink out(1);
    filter_method().unpack(in, out, {});
}

}  // namespace zq
