// The one abort path: what a command cut short by a fatal message leaves
// behind is released the same way by the program and by the fuzz targets.
#pragma once

namespace zq {

// Releases every method's tables (whichever was running) and, outside
// filter mode, closes the archive as far as that is still safe. A second
// fatal message on the way is dropped: the first one's code stands.
void abort_command();

}  // namespace zq
