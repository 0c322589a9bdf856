// Cleanup after a fatal message.
#include "commands/abort_command.h"

#include "archive/archive.h"
#include "base/messages.h"
#include "commands/run_state.h"

namespace zq {

void abort_command() {
    try {
        if (!run_state.filter_mode) archive_close();
    } catch (const FatalError&) {
        // a second fatal message while aborting: the first code stands
    }
}

}  // namespace zq
