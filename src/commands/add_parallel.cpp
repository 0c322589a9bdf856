// The parallel packer: the main thread walks the files, queues one trial
// job per method for each file, and appends each file's winner in order;
// anything out of the ordinary is left to pack_file_in_turn after the
// queue has been emptied, so faults stop the run where they always did.
#include "commands/add_parallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/console_log.h"
#include "base/fd_io.h"
#include "base/job_queue.h"
#include "base/messages.h"
#include "base/unique_fd.h"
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

// The window must hold what the other threads do while one packs a file of
// megabytes among files of kilobytes, so it grows with the threads beside
// that one: with 8 threads about 8,192 jobs, enough that the others stay
// busy. A waiting file holds one output (in small chunks, or in the shared
// spill file) and, once its trials are done, no descriptor: several hundred
// bytes in all. The outputs kept in memory are those the other threads
// made, so the budget grows the same way.
constexpr size_t JOBS_PER_EXTRA_THREAD = 1172;
constexpr size_t BUFFER_BYTES_PER_EXTRA_THREAD = 512 << 10;
// Up to this size a file packs in less time than a job's hand-over to a
// worker and back takes.
constexpr off_t TINY_FILE_BYTES = 512;

ParallelPacker* active_packer = nullptr;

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
    explicit TrialOutput(MemoryBudget& budget) : output(budget) {}
};

// A file's trial outputs, in try order: no more than there are methods
// to try (CPY is never a trial). Kept in place, without a heap block of
// their own, since thousands of files may wait.
class TrialOutputs {
public:
    static constexpr size_t MAX = 2;
    TrialOutput& add(MemoryBudget& budget) { return slots_[count_++].emplace(budget); }
    size_t size() const { return count_; }
    TrialOutput& operator[](size_t k) { return *slots_[k]; }
    const TrialOutput& operator[](size_t k) const { return *slots_[k]; }

private:
    std::optional<TrialOutput> slots_[MAX];
    size_t count_ = 0;
};
static_assert(sizeof(RunState::try_list) - 1 <= TrialOutputs::MAX, "a slot for every method tried");

// A file's descriptor and trial outputs, kept by its QueuedFile (which
// outlives every worker's use of them). The trial that ends last frees the
// losers' output and, unless the main thread is to read the file again,
// closes it: what waits for its turn is one output per file, and no
// descriptor, so the queue can reach far ahead of a long file.
struct TrialSet {
    TrialOutputs outputs;
    std::atomic<size_t> running{0};
    uint64_t size = 0;
    int file = -1;                              // open until no longer needed
    uint32_t time = 0;                          // the file's time, taken as it was closed
    std::atomic<size_t>* open_files = nullptr;  // the packer's count of open files
    void close_file() {
        if (file < 0) return;
        ::close(file);
        file = -1;
        open_files->fetch_sub(1, std::memory_order_relaxed);
    }
    void ended() {
        if (running.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        const int best = winner_of(outputs.size(), size, [this](size_t k) { return outputs[k].out_count; });
        for (size_t k = 0; k < outputs.size(); ++k)
            if (static_cast<int>(k) != best) outputs[k].output.clear();
        // CPY and a lost output are packed from the file on the main thread.
        if (best >= 0 && !outputs[static_cast<size_t>(best)].lost) {
            time = file_get_time(file);
            close_file();
        }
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
    // The stored form and the shown path follow from path (the run's base
    // folder does not change): formed again when needed, not kept while
    // thousands of files wait.
    std::string path;
    std::string shown;   // kept only while progress is shown (a job shows it)
    std::string prefix;  // as the Packing line shows it
    uint64_t size = 0;
    QueuedFile(std::string p, int file, std::atomic<size_t>& open_files) : path(std::move(p)) {
        set->file = file;
        set->open_files = &open_files;
        open_files.fetch_add(1, std::memory_order_relaxed);
    }
    QueuedFile(QueuedFile&& other) noexcept = default;
    QueuedFile(const QueuedFile&) = delete;
    QueuedFile& operator=(const QueuedFile&) = delete;
    ~QueuedFile() {
        if (set) set->close_file();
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
        : budget_((threads - 1) * BUFFER_BYTES_PER_EXTRA_THREAD), jobs_(threads, (threads - 1) * JOBS_PER_EXTRA_THREAD) {}

    void run(const std::function<void()>& walk);
    void queue(const std::string& path, int64_t limit);
    void settle(const std::string& directory, const std::string& name);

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
            std::string directory, name;
            stored_form(files_.front().path, directory, name);
            append_file(files_.front(), directory, name);
            forget_name(name);
            files_.pop_front();
        } catch (...) {
            stopped_ = true;
            throw;
        }
    }
    void append_file(QueuedFile& f, const std::string& directory, const std::string& name);

    void forget_name(const std::string& name) {
        auto it = queued_names_.find(name);
        if (--it->second == 0) queued_names_.erase(it);
    }

    bool stopped_ = false;  // a file failed: nothing more is appended
    // The names of the queued files, counted: most lookups of f and u find
    // none of them without a walk over the queue.
    std::unordered_map<std::string, size_t> queued_names_;
    // Queued files still open, and how many may be (the spill file needs one).
    std::atomic<size_t> open_files_{0};
    const size_t file_room_ = spare_descriptors() > 2 ? spare_descriptors() - 1 : 1;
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
    const off_t length = ::lseek(file, 0, SEEK_END);
    if (length >= 0 && length <= TINY_FILE_BYTES) {
        // Packed at once, as a job would cost more than the packing; the
        // files before it whose trials are done go first.
        while (!files_.empty() && files_.front().set->running.load(std::memory_order_acquire) == 0) {
            ConsoleRelease release;
            append_oldest();
        }
        if (files_.empty()) {
            drain();
            ConsoleRelease release;
            return pack_open_file_in_turn(UniqueFd(file), length, path, limit);
        }
    }
    QueuedFile queued(path, file, open_files_);
    // A file dated 1970-01-01 00:00:00 (time 0) is still added by a and u.
    if (limit != NO_TIME_LIMIT && file_get_time(file) <= static_cast<uint32_t>(limit)) return;
    queued.size = length < 0 ? 0 : static_cast<uint64_t>(length);
    // Near a limit, the entry count and the checks are those of the moment.
    if (queued.size > SIZE_LIMIT || archive.count + files_.size() + 1 >= ENTRY_LIMIT) {
        queued.set->close_file();
        return in_turn(path, limit);
    }
    std::string directory, name;
    stored_form(path, directory, name);

    const size_t tries = static_cast<size_t>(run_state.try_last);
    while (!files_.empty() && (jobs_.size() + tries > jobs_.depth() ||
                               open_files_.load(std::memory_order_relaxed) > file_room_)) {
        ConsoleRelease release;
        append_oldest();
    }
    const bool show = progress_shown();
    if (show) queued.shown = shown_path(path);
    queued.prefix = overall_prefix();
    queued.before = walk_text_.take();
    ++queued_names_[name];
    files_.push_back(std::move(queued));
    // std::deque keeps its elements in place as it grows at the ends.
    const QueuedFile& f = files_.back();
    TrialSet& set = *f.set;
    set.size = f.size;
    std::vector<std::unique_ptr<TrialJob>> trials;
    for (int i = run_state.try_last; i >= 1; --i) {
        TrialOutput& result = set.outputs.add(budget_);
        trials.push_back(std::make_unique<TrialJob>(set, result, file, f.size, run_state.try_list[i], f.shown,
                                                    f.prefix, show));
    }
    set.running.store(trials.size(), std::memory_order_relaxed);
    for (std::unique_ptr<TrialJob>& trial : trials) jobs_.push(std::move(trial));
}

void ParallelPacker::settle(const std::string& directory, const std::string& name) {
    if (queued_names_.find(name) == queued_names_.end()) return;
    std::string queued_directory, queued_name;
    for (const QueuedFile& f : files_) {
        stored_form(f.path, queued_directory, queued_name);
        if (queued_name == name && (run_state.exclude_paths || queued_directory == directory)) {
            drain();
            return;
        }
    }
}

void ParallelPacker::append_file(QueuedFile& f, const std::string& directory, const std::string& name) {
    console_replay(f.before);
    const bool show = progress_shown();
    const std::string shown = show ? f.shown : shown_path(f.path);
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
    entry_header.path = directory;
    entry_header.name = name;
    archive_begin_entry();
    Trial last{};
    if (best == 0) {
        last = pack_trial(set.file, f.size, shown, run_state.try_list[0], f.prefix);
    } else {
        const size_t w = static_cast<size_t>(k);
        const TrialOutput& winner = set.outputs[w];
        // The second run of a winner tried early prints what its trial did.
        if (best != 1) console_write(ConsoleStream::out, trials[w]->text);
        if (winner.lost) {
            ConsoleLog quiet;
            ConsoleCapture capture(quiet);
            last = pack_trial(set.file, f.size, shown, trials[w]->method, f.prefix);
        } else {
            archive_rewind_entry();
            if (!winner.output.read_out(write_to_archive)) fatal(MSG_WRITE);
            last = {winner.out_count, winner.in_count, static_cast<uint32_t>(winner.out_count), winner.crc};
        }
    }
    finish_entry_dated(set.file >= 0 ? file_get_time(set.file) : set.time, f.path, last, run_state.try_list[best]);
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
void settle_queued_name(const std::string& directory, const std::string& name) {
    if (active_packer) active_packer->settle(directory, name);
}

}  // namespace zq
