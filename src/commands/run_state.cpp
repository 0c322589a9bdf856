// The one RunState of the process.
#include "commands/run_state.h"

#include "os/file_search.h"

namespace zq {

RunState run_state;

void run_state_reset() {
    run_state = RunState{};
    file_search_forget();  // a new run reads the directories afresh
}

}  // namespace zq
