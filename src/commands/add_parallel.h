// a, f and u on worker threads: every (file, method) trial packs into a
// buffer of its own, and the main thread appends the winners in file order,
// so archive and console come out as from the run that packs in turn.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zq {

class ParallelPacker;

// With threads > 1 and a method to try: while run's walk runs, pack_file
// queues its file instead of packing it in turn.
class ParallelPacking {
public:
    explicit ParallelPacking(unsigned threads);
    ~ParallelPacking();
    ParallelPacking(const ParallelPacking&) = delete;
    ParallelPacking& operator=(const ParallelPacking&) = delete;
    // Runs walk and appends every file it queued, in order. What the walk
    // prints comes out in its place among the files; a fatal error in the
    // walk comes out after the files queued before it have been appended,
    // as it would have in turn (a break stops at once).
    void run(const std::function<void()>& walk);

private:
    std::unique_ptr<ParallelPacker> packer_;
};

// True while a ParallelPacking is queuing files.
bool packing_in_parallel();
// pack_file's queued form.
void queue_pack_file(const std::string& path, int64_t limit);
// Before the archive is searched for the entry of this stored form:
// appends the queued files first when one of them would be stored under it
// (nothing while no files are queued). directory is ignored with switch e.
void settle_queued_name(const std::string& directory, const std::string& name);

}  // namespace zq
