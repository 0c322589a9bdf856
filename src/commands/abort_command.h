// The one abort path: what a command cut short by a fatal message leaves
// behind is released the same way by the program and by the fuzz targets.
#pragma once

namespace zq {

// Outside filter mode, closes the archive as far as that is still safe (a
// method's tables went with its run). A second fatal message on the way is
// dropped: the first one's code stands.
void abort_command();

}  // namespace zq
