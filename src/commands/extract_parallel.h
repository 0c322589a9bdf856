// e, x and t on worker threads: the main thread walks the members in
// archive order, asks its questions and opens the output files; workers
// unpack; each member's line, check and file times come in archive order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/unique_fd.h"

namespace zq {

class ParallelUnpacker;

// What a member's unpack needs, taken from its header when it is queued.
struct QueuedMember {
    uint8_t method = 0;
    uint32_t original_size = 0;
    uint32_t compressed_size = 0;
    uint64_t data = 0;  // offset of the packed data in the archive
    std::string line;   // the progress line before the percentages ("\nTesting ...")
    bool show = true;   // percentages shown
    std::string output; // the path a write error names
};

// Bytes a member's unpack gave.
struct UnpackResult {
    uint32_t count, crc;
};

// With threads > 1: while run's walk runs, queue_unpack sends members to
// the workers instead of unpacking them in turn.
class ParallelUnpacking {
public:
    explicit ParallelUnpacking(unsigned threads);
    ~ParallelUnpacking();
    ParallelUnpacking(const ParallelUnpacking&) = delete;
    ParallelUnpacking& operator=(const ParallelUnpacking&) = delete;
    // Runs walk and finishes every member it queued, in order. What the
    // walk prints comes out in its place among the members; a fatal error
    // in the walk comes out after the members before it are done, as it
    // would in turn (a break stops at once).
    void run(const std::function<void()>& walk);

private:
    std::unique_ptr<ParallelUnpacker> unpacker_;
};

bool unpacking_in_parallel();

// Queues a member: file is its output (NO_FILE for t). finish runs in
// turn with what the unpack gave; fail runs in turn when it ended in a
// fatal error, which then stops the run. undo removes the output of a
// member that a fault before it means was never to be written.
void queue_unpack(const QueuedMember& member, UniqueFd file, std::function<void(UniqueFd, const UnpackResult&)> finish,
                  std::function<void(int code)> fail, std::function<void()> undo);

// For a member of at most a few hundred packed bytes, when nothing is
// queued before it (members whose jobs have ended are finished first):
// runs unpack at once on this thread and gives true. Otherwise gives false
// and the member is to be queued. undo runs when a member before it stops
// the run.
bool unpack_at_once(uint32_t compressed_size, uint32_t original_size, const std::function<void()>& unpack,
                    const std::function<void()>& undo);

// Everything queued is finished first: before a question, before a file
// that exists is written over, before a folder is made.
void settle_unpacking();

}  // namespace zq
