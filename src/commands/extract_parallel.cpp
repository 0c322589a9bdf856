// The parallel unpacker: one job per member, results taken in archive
// order; a fault at a member leaves nothing written for those after it.
#include "commands/extract_parallel.h"

#include <atomic>
#include <deque>
#include <vector>

#include "archive/archive.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/byte_sink.h"
#include "base/console_log.h"
#include "base/job_queue.h"
#include "base/messages.h"
#include "os/descriptor_room.h"
#include "os/positioned_source.h"

namespace zq {

namespace {

// Enough members per thread that the others stay busy while a large one is
// the oldest; each may hold its output file and its folder open.
constexpr size_t JOBS_PER_THREAD = 64;
constexpr size_t FILES_PER_MEMBER = 2;
// Up to these sizes a member unpacks in less time than a job's hand-over to
// a worker and back takes (the unpack's work follows both sizes).
constexpr uint32_t TINY_PACKED_BYTES = 512, TINY_ORIGINAL_BYTES = 8192;

size_t queue_depth(unsigned threads) {
    const size_t depth = threads * JOBS_PER_THREAD, room = spare_descriptors() / FILES_PER_MEMBER;
    return room < depth ? room : depth;
}

ParallelUnpacker* active_unpacker = nullptr;

struct UnpackJob : Job {
    QueuedMember member;
    UniqueFd file;
    std::function<void(UniqueFd, const UnpackResult&)> finish;
    std::function<void(int)> fail;
    std::function<void()> undo;
    std::vector<ConsoleSegment> before;  // what the walk printed before this member
    UnpackResult result{0, 0};
    std::atomic<bool> ended{false};  // run has returned or thrown

    void run() override {
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag.store(true, std::memory_order_release); }
        } ended_on_return{ended};
        console_write(ConsoleStream::out, member.line);
        const uint32_t size = member.original_size;
        // CPY data is the file itself: never read past the entry's own bytes.
        const uint64_t limit = member.method == METHOD_CPY ? member.compressed_size : PositionedSource::NO_LIMIT;
        PositionedSource in(archive.file, member.data, {}, limit, this);
        FileSink out(file.get(), {.crc = true, .progress = member.show, .progress_total = size}, member.output.c_str());
        if (size != 0) {
            method_table[member.method].unpack(in, out, {.out_limit = size, .copy_limit = size});
        } else if (member.show) {
            console_write(ConsoleStream::out, "100 %");
        }
        result = {out.count(), out.crc()};
    }
    std::string trace_label() const override {
        return "unpack" + std::to_string(member.method) + " " + std::to_string(member.original_size);
    }
};

struct MemberWaiter : JobWaiter {
    void tick() override { break_check(); }
};

}  // namespace

class ParallelUnpacker {
public:
    explicit ParallelUnpacker(unsigned threads) : jobs_(threads, queue_depth(threads)) {}

    ~ParallelUnpacker() {
        // Members after the one the run stopped at were never to be written:
        // the last first, so that the folders made for them are empty again.
        jobs_.cancel();
        for (size_t i = queued_.size(); i-- > 0;)
            if (i > 0 || !keep_head_) queued_[i]->undo();
    }

    void run(const std::function<void()>& walk) {
        try {
            {
                ConsoleCapture capture(walk_text_);
                walk();
            }
            settle();
        } catch (const FatalError& error) {
            // After a break the oldest member is the one being written: it
            // stays as far as it got.
            keep_head_ = error.code == MSG_INTERRUPTED;
            if (stopped_) throw;
            std::vector<ConsoleSegment> message = walk_text_.take();
            // A break stops at once; anything else stops after the members before it.
            while (error.code != MSG_INTERRUPTED && !queued_.empty()) {
                ConsoleRelease release;
                finish_oldest();
            }
            console_replay(message);
            throw;
        }
    }

    void queue(const QueuedMember& member, UniqueFd file, std::function<void(UniqueFd, const UnpackResult&)> finish,
               std::function<void(int)> fail, std::function<void()> undo) {
        while (jobs_.full()) {
            ConsoleRelease release;
            finish_oldest();
        }
        auto job = std::make_unique<UnpackJob>();
        job->member = member;
        job->file = std::move(file);
        job->finish = std::move(finish);
        job->fail = std::move(fail);
        job->undo = std::move(undo);
        job->before = walk_text_.take();
        queued_.push_back(job.get());
        jobs_.push(std::move(job));
    }

    bool at_once(const std::function<void()>& unpack, const std::function<void()>& undo) {
        try {
            while (!queued_.empty() && queued_.front()->ended.load(std::memory_order_acquire)) {
                ConsoleRelease release;
                finish_oldest();
            }
        } catch (...) {
            // The run stops at a member before this one.
            undo();
            throw;
        }
        if (!queued_.empty()) return false;
        ConsoleRelease release;
        console_replay(walk_text_.take());
        unpack();
        return true;
    }

    void settle() {
        ConsoleRelease release;
        while (!queued_.empty()) finish_oldest();
        console_replay(walk_text_.take());
    }

private:
    void finish_oldest() {
        try {
            console_replay(queued_.front()->before);
            MemberWaiter waiter;
            // A break while waiting leaves the member queued: its file stays
            // as far as it was written.
            std::unique_ptr<Job> done = jobs_.pop_any(waiter);
            queued_.pop_front();
            auto& job = static_cast<UnpackJob&>(*done);
            try {
                if (job.error()) std::rethrow_exception(job.error());
                job.finish(std::move(job.file), job.result);
            } catch (const FatalError& error) {
                job.fail(error.code);
                throw;
            }
        } catch (...) {
            stopped_ = true;
            throw;
        }
    }

    bool stopped_ = false;       // a member failed: nothing more is finished
    bool keep_head_ = false;  // the run ended in a break
    ConsoleLog walk_text_;
    std::deque<UnpackJob*> queued_;  // owned by jobs_, in the same order
    JobQueue jobs_;
};

ParallelUnpacking::ParallelUnpacking(unsigned threads) {
    if (threads > 1 && !active_unpacker) {
        unpacker_ = std::make_unique<ParallelUnpacker>(threads);
        active_unpacker = unpacker_.get();
    }
}

ParallelUnpacking::~ParallelUnpacking() {
    if (unpacker_) active_unpacker = nullptr;
}

void ParallelUnpacking::run(const std::function<void()>& walk) {
    if (unpacker_) unpacker_->run(walk);
    else walk();
}

bool unpacking_in_parallel() { return active_unpacker != nullptr; }

void queue_unpack(const QueuedMember& member, UniqueFd file, std::function<void(UniqueFd, const UnpackResult&)> finish,
                  std::function<void(int)> fail, std::function<void()> undo) {
    active_unpacker->queue(member, std::move(file), std::move(finish), std::move(fail), std::move(undo));
}

bool unpack_at_once(uint32_t compressed_size, uint32_t original_size, const std::function<void()>& unpack,
                    const std::function<void()>& undo) {
    if (compressed_size > TINY_PACKED_BYTES || original_size > TINY_ORIGINAL_BYTES) return false;
    return active_unpacker->at_once(unpack, undo);
}

void settle_unpacking() {
    if (active_unpacker) active_unpacker->settle();
}

}  // namespace zq
