// The one coder state of the process.
#include "coder/coder_state.h"

namespace zq {

CoderState coder;

}  // namespace zq
