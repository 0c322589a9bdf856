// The workers' loop and the ordered hand-over of finished jobs.
#include "base/job_queue.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>

#include "base/break_handler.h"

namespace zq {

namespace {
// The console poll: often enough for a smooth percentage and a prompt
// reaction to the break key, rare enough to cost nothing.
constexpr int WAIT_MS = 20;

int64_t micros(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
int64_t now() { return micros(CLOCK_MONOTONIC); }
}  // namespace

JobQueue::JobQueue(unsigned threads, size_t depth) : depth_(depth < 1 ? 1 : depth), threads_(threads < 1 ? 1 : threads) {
    if (const char* path = std::getenv("ZQ_JOB_TRACE"); path && *path) {
        trace_ = std::fopen(path, "ae");
        if (trace_) std::fprintf(trace_, "# queue threads %u depth %zu at %lld\n", threads_, depth_, static_cast<long long>(now()));
    }
}

void JobQueue::start() {
    // Signals go to the main thread only: workers start with all blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this, i] { work(i); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

JobQueue::~JobQueue() {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    if (trace_) std::fclose(trace_);
}

void JobQueue::push(std::unique_ptr<Job> job) {
    // Started with the first job: a run that queues none stays one thread,
    // whose file calls the kernel serves faster.
    if (workers_.empty()) start();
    job->cancelled_ = &cancelled_;
    if (trace_) {
        job->times_ = std::make_unique<JobTimes>();
        job->times_->queued = now();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void JobQueue::cancel() {
    cancelled_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    // Jobs that never started end here, so that nothing waits for them.
    for (; next_ < jobs_.size(); ++next_) {
        Job& job = *jobs_[next_];
        job.started_ = true;
        job.error_ = std::make_exception_ptr(JobCancelled{});
        job.console_.close();
    }
}

void JobQueue::work(unsigned worker) {
    // The break key is the main thread's to act on.
    BreakHold hold;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
        if (next_ >= jobs_.size()) return;  // stopping, nothing left to start
        Job* job = jobs_[next_++].get();
        job->started_ = true;
        if (cancelled_.load(std::memory_order_relaxed)) {
            job->error_ = std::make_exception_ptr(JobCancelled{});
            job->console_.close();
            continue;
        }
        lock.unlock();
        const bool traced = trace_ != nullptr;
        int64_t cpu = 0;
        if (traced) {
            job->times_->worker = worker;
            job->times_->started = now();
            cpu = micros(CLOCK_THREAD_CPUTIME_ID);
        }
        {
            ConsoleCapture capture(job->console_);
            try {
                job->run();
            } catch (...) {
                job->error_ = std::current_exception();
            }
        }
        if (traced) {
            job->times_->cpu = micros(CLOCK_THREAD_CPUTIME_ID) - cpu;
            job->times_->ended = now();
        }
        job->console_.close();
        lock.lock();
    }
}

std::unique_ptr<Job> JobQueue::pop(JobWaiter& waiter) {
    std::unique_ptr<Job> done = pop_any(waiter);
    if (done->error_) std::rethrow_exception(done->error_);
    return done;
}

std::unique_ptr<Job> JobQueue::pop_any(JobWaiter& waiter) {
    Job* job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = jobs_.front().get();
    }
    if (trace_) job->times_->wait = now();
    std::vector<ConsoleSegment> segments;
    for (;;) {
        waiter.tick();
        bool more = job->console_.take_wait(segments, WAIT_MS);
        if (!segments.empty()) waiter.show(segments);
        if (!more) break;
    }
    waiter.tick();  // a break seen while the job ended stops before its result is used
    std::unique_ptr<Job> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = std::move(jobs_.front());
        jobs_.pop_front();
        --next_;
    }
    if (trace_) trace(*done);
    return done;
}

void JobQueue::trace(const Job& job) {
    JobTimes t = *job.times_;
    t.taken = now();
    // seq worker queued started ended wait taken cpu label
    std::fprintf(trace_, "%llu %u %lld %lld %lld %lld %lld %lld %s\n", static_cast<unsigned long long>(traced_++),
                 t.worker, static_cast<long long>(t.queued), static_cast<long long>(t.started),
                 static_cast<long long>(t.ended), static_cast<long long>(t.wait), static_cast<long long>(t.taken),
                 static_cast<long long>(t.cpu), job.trace_label().c_str());
}

}  // namespace zq
