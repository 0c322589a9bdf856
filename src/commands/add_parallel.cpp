// The parallel packer: the main thread walks the files, queues one trial
// job per method for each file, and appends each file's winner in order;
// anything out of the ordinary is left to pack_file_in_turn after the
// queue has been emptied, so faults stop the run where they always did.
#include "commands/add_parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/console_log.h"
#include "base/fd_io.h"
#include "base/job_queue.h"
#include "base/messages.h"
#include "base/safe_text.h"
#include "commands/add.h"
#include "commands/pack_steps.h"
#include "commands/progress_line.h"
#include "commands/run_state.h"
#include "os/attributes.h"
#include "os/positioned_source.h"
#include "os/spill_buffer.h"
#include "os/times.h"

namespace zq {

namespace {

// A few jobs per thread keep every thread busy behind a slow head, and
// bound what waits in memory; each thread's share of buffered output (most
// trials' output fits; a longer one goes on in a temporary file, which costs
// little beside packing it, while all of the budget stays resident once used).
constexpr size_t JOBS_PER_THREAD = 4;
constexpr size_t BUFFER_BYTES_PER_THREAD = 512 << 10;

ParallelPacker* active_packer = nullptr;

// One method over one file into a buffer of its own.
struct TrialJob : Job {
    int file;
    uint64_t size;
    uint8_t method;
    const std::string& shown;   // the queued file's, which outlives the job
    const std::string& prefix;
    bool show;
    SpillBuffer output;
    bool output_lost = false;  // the buffer failed: a winner is packed again
    uint64_t out_count = 0;
    uint32_t in_count = 0;
    uint32_t crc = 0;
    std::string text;  // its console text, shown again when it wins late

    TrialJob(int f, uint64_t n, uint8_t m, const std::string& s, const std::string& p, bool progress,
             MemoryBudget& budget)
        : file(f), size(n), method(m), shown(s), prefix(p), show(progress), output(budget, temp_folder()) {}

    void run() override {
        if (show) show_packing_line(prefix, method, shown);
        const uint32_t total = static_cast<uint32_t>(size);
        PositionedSource in(file, 0, {.crc = true, .progress = show, .progress_total = total}, size, this);
        SpillSink out(output);
        method_table[method].pack(in, out, {.copy_limit = total});
        in_count = in.count();
        crc = in.crc();
        out_count = out.count();
        output_lost = out.lost();
    }
};

// A file whose trials are queued, with what its entry needs.
struct QueuedFile {
    std::vector<ConsoleSegment> before;  // what the walk printed before this file
    std::string path, directory, name;
    std::string shown, prefix;  // as the Packing line shows them
    int file;
    uint64_t size;
    QueuedFile(std::string p, std::string d, std::string n, int f, uint64_t s)
        : path(std::move(p)), directory(std::move(d)), name(std::move(n)), file(f), size(s) {}
    QueuedFile(QueuedFile&& other) noexcept
        : before(std::move(other.before)),
          path(std::move(other.path)),
          directory(std::move(other.directory)),
          name(std::move(other.name)),
          shown(std::move(other.shown)),
          prefix(std::move(other.prefix)),
          file(other.file),
          size(other.size) {
        other.file = -1;
    }
    QueuedFile(const QueuedFile&) = delete;
    QueuedFile& operator=(const QueuedFile&) = delete;
    ~QueuedFile() {
        if (file >= 0) ::close(file);
    }
};

// Shows the head job's console text as it comes and keeps a copy.
struct TrialWaiter : JobWaiter {
    std::string text;
    void show(const std::vector<ConsoleSegment>& segments) override {
        console_replay(segments);
        for (const ConsoleSegment& s : segments)
            if (s.stream == ConsoleStream::out) text += s.text;
    }
    void tick() override { break_check(); }
};

bool write_to_archive(const uint8_t* data, size_t n) { return fd_write_all(archive.file, data, n) == n; }

}  // namespace

class ParallelPacker {
public:
    explicit ParallelPacker(unsigned threads)
        : budget_(threads * BUFFER_BYTES_PER_THREAD), jobs_(threads, threads * JOBS_PER_THREAD) {}

    void run(const std::function<void()>& walk);
    void queue(const std::string& path, int64_t limit);
    void settle(const std::string& name);

private:
    // Appends the queued files; what the walk printed since comes after.
    void drain() {
        ConsoleRelease release;
        while (!files_.empty()) append_oldest();
        console_replay(walk_text_.take());
    }
    void in_turn(const std::string& path, int64_t limit) {
        drain();
        ConsoleRelease release;
        pack_file_in_turn(path, limit);
    }
    // Appends the oldest file; a fault there ends the run at that file.
    void append_oldest() {
        try {
            append_file(files_.front());
            files_.pop_front();
        } catch (...) {
            stopped_ = true;
            throw;
        }
    }
    void append_file(QueuedFile& f);

    bool stopped_ = false;  // a file failed: nothing more is appended
    ConsoleLog walk_text_;  // the walk's console output, kept for its turn
    MemoryBudget budget_;
    std::deque<QueuedFile> files_;
    // Last, so that it goes first: no worker runs once the files close.
    JobQueue jobs_;
};

void ParallelPacker::run(const std::function<void()>& walk) {
    try {
        {
            ConsoleCapture capture(walk_text_);
            walk();
        }
        drain();
    } catch (const FatalError& error) {
        if (stopped_) throw;
        std::vector<ConsoleSegment> message = walk_text_.take();
        // A break stops at once; anything else stops after the files before it.
        while (error.code != MSG_INTERRUPTED && !files_.empty()) {
            ConsoleRelease release;
            append_oldest();
        }
        console_replay(message);
        throw;
    }
}

void ParallelPacker::queue(const std::string& path, int64_t limit) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return in_turn(path, limit);  // message 8 in its turn
    QueuedFile queued(path, std::string(), std::string(), file, 0);
    // A file dated 1970-01-01 00:00:00 (time 0) is still added by a and u.
    if (limit != NO_TIME_LIMIT && file_get_time(file) <= static_cast<uint32_t>(limit)) return;
    off_t length = ::lseek(file, 0, SEEK_END);
    queued.size = length < 0 ? 0 : static_cast<uint64_t>(length);
    // Near a limit, the entry count and the checks are those of the moment.
    if (queued.size > SIZE_LIMIT || archive.count + files_.size() + 1 >= ENTRY_LIMIT) {
        ::close(queued.file);
        queued.file = -1;
        return in_turn(path, limit);
    }
    stored_form(path, queued.directory, queued.name);

    size_t trials = static_cast<size_t>(run_state.try_last);
    while (!files_.empty() && jobs_.size() + trials > jobs_.depth()) {
        ConsoleRelease release;
        append_oldest();
    }
    queued.shown = shown_path(path);
    queued.prefix = overall_prefix();
    queued.before = walk_text_.take();
    files_.push_back(std::move(queued));
    // std::deque keeps its elements in place as it grows at the ends.
    const QueuedFile& f = files_.back();
    for (int i = run_state.try_last; i >= 1; --i)
        jobs_.push(std::make_unique<TrialJob>(file, f.size, run_state.try_list[i], f.shown, f.prefix, progress_shown(),
                                              budget_));
}

void ParallelPacker::settle(const std::string& name) {
    for (const QueuedFile& f : files_) {
        if (f.name == name) {
            drain();
            return;
        }
    }
}

void ParallelPacker::append_file(QueuedFile& f) {
    console_replay(f.before);
    const bool show = progress_shown();
    if (show) std::printf("\n");
    std::fflush(stdout);
    std::vector<std::unique_ptr<TrialJob>> trials;
    for (int i = run_state.try_last; i >= 1; --i) {
        TrialWaiter waiter;
        std::unique_ptr<Job> job = jobs_.pop(waiter);
        trials.emplace_back(static_cast<TrialJob*>(job.release()));
        trials.back()->text = std::move(waiter.text);
    }

    // As in turn: the first smallest output wins, CPY when none beats the size.
    uint64_t best_size = f.size;
    int best = 0;
    for (int i = run_state.try_last, k = 0; i >= 1; --i, ++k) {
        if (trials[k]->out_count < best_size) {
            best = i;
            best_size = trials[k]->out_count;
        }
    }
    entry_header.path = f.directory;
    entry_header.name = f.name;
    archive_begin_entry();
    Trial last{};
    if (best == 0) {
        last = pack_trial(f.file, f.size, f.shown, run_state.try_list[0], f.prefix);
    } else {
        TrialJob& winner = *trials[static_cast<size_t>(run_state.try_last - best)];
        // The second run of a winner tried early prints what its trial did.
        if (best != 1) console_write(ConsoleStream::out, winner.text);
        if (winner.output_lost) {
            ConsoleLog quiet;
            ConsoleCapture capture(quiet);
            last = pack_trial(f.file, f.size, f.shown, winner.method, f.prefix);
        } else {
            archive_rewind_entry();
            if (!winner.output.read_out(write_to_archive)) fatal(MSG_WRITE);
            last = {winner.out_count, winner.in_count, static_cast<uint32_t>(winner.out_count), winner.crc};
        }
    }
    finish_entry(f.file, f.path, last, run_state.try_list[best]);
}

ParallelPacking::ParallelPacking(unsigned threads) {
    if (threads > 1 && run_state.try_last >= 1 && !active_packer) {
        packer_ = std::make_unique<ParallelPacker>(threads);
        active_packer = packer_.get();
    }
}

ParallelPacking::~ParallelPacking() {
    if (packer_) active_packer = nullptr;
}

void ParallelPacking::run(const std::function<void()>& walk) {
    if (packer_) packer_->run(walk);
    else walk();
}

bool packing_in_parallel() { return active_packer != nullptr; }
void queue_pack_file(const std::string& path, int64_t limit) { active_packer->queue(path, limit); }
void settle_queued_name(const std::string& name) {
    if (active_packer) active_packer->settle(name);
}

}  // namespace zq
