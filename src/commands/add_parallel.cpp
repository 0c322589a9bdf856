// The parallel packer: the main thread walks the files, queues one trial
// job per method for each file, and appends each file's winner in order;
// anything out of the ordinary is left to pack_file_in_turn after the
// queue has been emptied, so faults stop the run where they always did.
#include "commands/add_parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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
#include "os/descriptor_room.h"
#include "os/positioned_source.h"
#include "os/spill_buffer.h"
#include "os/times.h"

namespace zq {

namespace {

// Enough jobs per thread that the others stay busy while a file of
// megabytes among files of kilobytes is the oldest (outputs wait in small
// chunks, one per file once its trials are done); each thread's share of
// buffered output.
constexpr size_t JOBS_PER_THREAD = 64;
constexpr size_t BUFFER_BYTES_PER_THREAD = 1 << 20;

ParallelPacker* active_packer = nullptr;

// Jobs that may wait, run or be done ahead of the oldest file. Every queued
// file holds its descriptor and every trial may hold a temporary file, so
// the window stays well inside the descriptor limit.
size_t queue_depth(unsigned threads) {
    const size_t trials = static_cast<size_t>(run_state.try_last);
    const size_t files = spare_descriptors() / (trials + 1);
    size_t depth = threads * JOBS_PER_THREAD;
    if (files < depth / trials) depth = files * trials;
    return depth < trials ? trials : depth;
}

// As in turn: the first output smaller than the file and than those before
// it wins; -1 (CPY) when none is. counts in try order.
template <typename Count>
int winner_of(size_t n, uint64_t size, Count count) {
    uint64_t best_size = size;
    int best = -1;
    for (size_t k = 0; k < n; ++k) {
        if (count(k) < best_size) {
            best = static_cast<int>(k);
            best_size = count(k);
        }
    }
    return best;
}

// What one trial gave.
struct TrialOutput {
    SpillBuffer output;
    bool lost = false;  // the buffer failed: a winner is packed again
    uint64_t out_count = 0;
    uint32_t in_count = 0;
    uint32_t crc = 0;
    explicit TrialOutput(MemoryBudget& budget) : output(budget, temp_folder()) {}
};

// A file's trial outputs, kept by its QueuedFile (which outlives every
// worker's use of it): the trial that ends last frees the losers' output at
// once, so that what waits for its turn is one output per file.
struct TrialSet {
    std::deque<TrialOutput> outputs;  // in try order
    std::atomic<size_t> running{0};
    uint64_t size = 0;
    void ended() {
        if (running.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        const int best = winner_of(outputs.size(), size, [this](size_t k) { return outputs[k].out_count; });
        for (size_t k = 0; k < outputs.size(); ++k)
            if (static_cast<int>(k) != best) outputs[k].output.clear();
    }
};

// One method over one file into a buffer of its own.
struct TrialJob : Job {
    TrialSet& set;
    TrialOutput& result;
    int file;
    uint64_t size;
    uint8_t method;
    const std::string& shown;   // the queued file's, which outlives the job
    const std::string& prefix;
    bool show;
    std::string text;  // its console text, shown again when it wins late

    TrialJob(TrialSet& t, TrialOutput& r, int f, uint64_t n, uint8_t m, const std::string& s, const std::string& p,
             bool progress)
        : set(t), result(r), file(f), size(n), method(m), shown(s), prefix(p), show(progress) {}

    void run() override {
        if (show) show_packing_line(prefix, method, shown);
        const uint32_t total = static_cast<uint32_t>(size);
        PositionedSource in(file, 0, {.crc = true, .progress = show, .progress_total = total}, size, this);
        SpillSink out(result.output);
        method_table[method].pack(in, out, {.copy_limit = total});
        result.in_count = in.count();
        result.crc = in.crc();
        result.out_count = out.count();
        result.lost = out.lost();
        set.ended();
    }
    std::string trace_label() const override {
        return "pack" + std::to_string(method) + " " + std::to_string(size) + " " + std::to_string(result.out_count);
    }
};

// A file whose trials are queued, with what its entry needs.
struct QueuedFile {
    std::unique_ptr<TrialSet> set = std::make_unique<TrialSet>();
    std::vector<ConsoleSegment> before;  // what the walk printed before this file
    std::string path, directory, name;
    std::string shown, prefix;  // as the Packing line shows them
    int file;
    uint64_t size;
    QueuedFile(std::string p, std::string d, std::string n, int f, uint64_t s)
        : path(std::move(p)), directory(std::move(d)), name(std::move(n)), file(f), size(s) {}
    QueuedFile(QueuedFile&& other) noexcept
        : set(std::move(other.set)),
          before(std::move(other.before)),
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
        : budget_(threads * BUFFER_BYTES_PER_THREAD), jobs_(threads, queue_depth(threads)) {}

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

    const size_t tries = static_cast<size_t>(run_state.try_last);
    while (!files_.empty() && jobs_.size() + tries > jobs_.depth()) {
        ConsoleRelease release;
        append_oldest();
    }
    queued.shown = shown_path(path);
    queued.prefix = overall_prefix();
    queued.before = walk_text_.take();
    files_.push_back(std::move(queued));
    // std::deque keeps its elements in place as it grows at the ends.
    const QueuedFile& f = files_.back();
    TrialSet& set = *f.set;
    set.size = f.size;
    std::vector<std::unique_ptr<TrialJob>> trials;
    for (int i = run_state.try_last; i >= 1; --i) {
        TrialOutput& result = set.outputs.emplace_back(budget_);
        trials.push_back(std::make_unique<TrialJob>(set, result, file, f.size, run_state.try_list[i], f.shown,
                                                    f.prefix, progress_shown()));
    }
    set.running.store(trials.size(), std::memory_order_relaxed);
    for (std::unique_ptr<TrialJob>& trial : trials) jobs_.push(std::move(trial));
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

    // Try-list position of the winner (0: CPY).
    const TrialSet& set = *f.set;
    const int k = winner_of(set.outputs.size(), f.size, [&set](size_t j) { return set.outputs[j].out_count; });
    const int best = k < 0 ? 0 : run_state.try_last - k;
    entry_header.path = f.directory;
    entry_header.name = f.name;
    archive_begin_entry();
    Trial last{};
    if (best == 0) {
        last = pack_trial(f.file, f.size, f.shown, run_state.try_list[0], f.prefix);
    } else {
        const size_t w = static_cast<size_t>(k);
        const TrialOutput& winner = set.outputs[w];
        // The second run of a winner tried early prints what its trial did.
        if (best != 1) console_write(ConsoleStream::out, trials[w]->text);
        if (winner.lost) {
            ConsoleLog quiet;
            ConsoleCapture capture(quiet);
            last = pack_trial(f.file, f.size, f.shown, trials[w]->method, f.prefix);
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
