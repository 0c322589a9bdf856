// The entry point: break handler, MAKEINFO, command line, one driver,
// archive close, and the abort path that every fatal message unwinds to.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "base/break_handler.h"
#include "commands/command_line.h"
#include "commands/drivers.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "commands/run_tally.h"
#include "os/heap_reuse.h"

using namespace zq;

namespace {

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

[[noreturn]] void abort_path(int code) {
    if (run_state.abort_code != 0) finish(run_state.abort_code);
    run_state.abort_code = static_cast<int16_t>(code);
    try {
        if (!run_state.filter_mode) archive_close();
    } catch (const FatalError&) {
        // a second fatal message while aborting: the first code stands
    }
    finish(code);
}

void run_driver() {
    bool filter = run_state.filter_mode;
    switch (run_state.command) {
        case CMD_ADD: filter ? filter_pack() : add_files(); break;
        case CMD_EXTRACT: filter ? filter_unpack() : extract_files(); break;
        case CMD_LIST: list_files(); break;
        case CMD_DELETE: delete_files(); break;
        case CMD_FRESHEN: freshen_files(); break;
        case CMD_UPDATE: update_files(); break;
        case CMD_TEST: test_files(); break;
        default: break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    install_break_handler();
    keep_freed_memory();
    try {
        if (argc == 4 && std::strcmp(argv[1], "MAKEINFO") == 0) make_info(argv[2], argv[3]);
        if (!parse_command_line(argc - 1, argv + 1)) {
            print_usage();
            finish(EXIT_USAGE);
        }
        run_driver();
        if (!run_state.filter_mode) archive_close();
        move_files_finish();
        print_run_summary();
    } catch (const FatalError& fatal) {
        abort_path(fatal.code);
    }
    finish(run_exit_code());
}
