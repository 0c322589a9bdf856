// The one RunState of the process.
#include "commands/run_state.h"

namespace zq {

RunState run_state;

void run_state_reset() { run_state = RunState{}; }

}  // namespace zq
