// The entry point: break handler, MAKEINFO, command line, one driver,
// archive close, and the abort path that every fatal message unwinds to.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "base/break_handler.h"
#include "base/crc32.h"
#include "base/messages.h"
#include "commands/abort_command.h"
#include "commands/command_line.h"
#include "commands/drivers.h"
#include "commands/run_state.h"
#include "commands/run_tally.h"
#include "os/heap_reuse.h"

using namespace zq;

namespace {

// Ends the process from inside main: code after a call is not reached and the locals of main are
// not unwound, though std::exit still runs atexit handlers and static destructors.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// Filter mode picks another driver for adding and extracting alone; the other commands run the
// same driver either way.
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
    } catch (const FatalError& error) {
        // The message is already printed when FatalError arrives, so only the cleanup and the exit
        // are left. error.code is positive here, such as 14 for a CRC error.
        abort_command();
        finish(error.code);
    }
    finish(run_exit_code());
}
