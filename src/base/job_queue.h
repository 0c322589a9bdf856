// Worker threads and an ordered, bounded queue of jobs: jobs start in the
// order they were queued, and the main thread takes their results in that
// same order, printing each job's console text when that job is the oldest.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console_log.h"

namespace zq {

// When a traced job was queued, started, ended and taken (steady clock,
// microseconds), the worker that ran it and the CPU time it used there.
struct JobTimes {
    int64_t queued = 0, started = 0, ended = 0, wait = 0, taken = 0, cpu = 0;
    unsigned worker = 0;
};

// The error a job that never ran because the queue was cancelled gives.
struct JobCancelled {};

class Job {
public:
    virtual ~Job() = default;

    // The work, on a worker thread, its console output going to console().
    // An exception it throws is kept and rethrown to the main thread when
    // the job's result is taken.
    virtual void run() = 0;

    ConsoleLog& console() { return console_; }
    // What run threw (null when it ended normally), once the job has ended.
    std::exception_ptr error() const { return error_; }
    // Set once the queue has been cancelled: a long job stops early (its
    // result will not be used).
    bool cancelled() const { return cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed); }
    // What the job trace names the job by (its kind and size).
    virtual std::string trace_label() const { return "job"; }

private:
    friend class JobQueue;
    ConsoleLog console_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::exception_ptr error_;
    bool started_ = false;
    std::unique_ptr<JobTimes> times_;  // made only while the job trace is on: thousands of jobs may wait
};

// What the main thread does while it waits for the oldest job: prints its
// console text, and looks at the break flag between prints.
class JobWaiter {
public:
    virtual ~JobWaiter() = default;
    virtual void show(const std::vector<ConsoleSegment>& segments) { console_replay(segments); }
    // Called at least every few milliseconds; may throw to stop the run
    // (the queue is then cancelled by its destructor).
    virtual void tick() {}
};

class JobQueue {
public:
    // threads workers, started with the first job; at most depth jobs
    // queued, waiting, running or done and not yet taken.
    JobQueue(unsigned threads, size_t depth);
    // Cancels what has not been taken and waits for every worker.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    size_t size() const { return jobs_.size(); }
    bool empty() const { return jobs_.empty(); }
    bool full() const { return jobs_.size() >= depth_; }
    size_t depth() const { return depth_; }

    // Queues job; the caller has taken results until the queue is not full.
    void push(std::unique_ptr<Job> job);

    // Waits for the oldest job to end, passing its console text to waiter
    // as it comes, and hands the job over. A job that threw has its
    // exception rethrown here instead (the job is dropped).
    std::unique_ptr<Job> pop(JobWaiter& waiter);
    // The same, but a job that threw is handed over too (see Job::error).
    std::unique_ptr<Job> pop_any(JobWaiter& waiter);

    // No job starts any more, and running ones see cancelled(). The jobs
    // stay queued (pop still waits for them to end).
    void cancel();

private:
    void start();
    void work(unsigned worker);
    void trace(const Job& job);

    const size_t depth_;
    const unsigned threads_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Job>> jobs_;  // taken from the front only by pop
    size_t next_ = 0;                        // index of the first job not started
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    // ZQ_JOB_TRACE names a file that gets a line per job as it is taken;
    // unset, no clock is read.
    FILE* trace_ = nullptr;
    uint64_t traced_ = 0;
};

}  // namespace zq
