// The ordered job queue: results and console text in queue order whatever
// order jobs end in, the bound on queued jobs, errors handed over in turn,
// and cancellation that leaves nothing running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/job_queue.h"

namespace {

using namespace zq;

// Records what the main thread would print.
struct RecordingWaiter : JobWaiter {
    std::string out, err;
    int ticks = 0;
    int stop_after_ticks = -1;
    void show(const std::vector<ConsoleSegment>& segments) override {
        for (const ConsoleSegment& s : segments) (s.stream == ConsoleStream::out ? out : err) += s.text;
    }
    void tick() override {
        if (stop_after_ticks >= 0 && ticks++ >= stop_after_ticks) throw std::string("stopped");
    }
};

// A gate a job can wait on until another opens it.
struct Gates {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> open;
    explicit Gates(size_t n) : open(n, false) {}
    void wait(size_t i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open[i]; });
    }
    void set(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        open[i] = true;
        changed.notify_all();
    }
};

// Job i ends only after job i + 1 has ended: the reverse of queue order.
struct ReverseJob : Job {
    Gates& gates;
    size_t index, count;
    int result = -1;
    ReverseJob(Gates& g, size_t i, size_t n) : gates(g), index(i), count(n) {}
    void run() override {
        console_printf("job %zu start\n", index);
        if (index + 1 < count) gates.wait(index + 1);
        console_write(ConsoleStream::err, "warn " + std::to_string(index) + "\n");
        console_printf("job %zu end\n", index);
        result = static_cast<int>(index * 10);
        gates.set(index);
    }
};

TEST(JobQueue, ResultsAndConsoleComeInQueueOrderWhenJobsEndInReverse) {
    const size_t n = 6;
    Gates gates(n);
    JobQueue queue(n, n);
    for (size_t i = 0; i < n; ++i) queue.push(std::make_unique<ReverseJob>(gates, i, n));
    EXPECT_TRUE(queue.full());
    RecordingWaiter waiter;
    std::string expected_out, expected_err;
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<Job> job = queue.pop(waiter);
        EXPECT_EQ(static_cast<ReverseJob&>(*job).result, static_cast<int>(i * 10));
        expected_out += "job " + std::to_string(i) + " start\njob " + std::to_string(i) + " end\n";
        expected_err += "warn " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(waiter.out, expected_out);
    EXPECT_EQ(waiter.err, expected_err);
}

// Counts how many jobs run at once.
struct CountingJob : Job {
    std::atomic<int>& running;
    std::atomic<int>& most;
    explicit CountingJob(std::atomic<int>& r, std::atomic<int>& m) : running(r), most(m) {}
    void run() override {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        volatile unsigned sink = 0;
        for (unsigned i = 0; i < 200000; ++i) sink = sink + i;
        --running;
    }
};

TEST(JobQueue, NoMoreJobsRunThanThreadsAndTheQueueKeepsItsDepth) {
    std::atomic<int> running{0}, most{0};
    JobQueue queue(3, 5);
    RecordingWaiter waiter;
    size_t taken = 0;
    for (int i = 0; i < 40; ++i) {
        while (queue.full()) {
            queue.pop(waiter);
            ++taken;
        }
        queue.push(std::make_unique<CountingJob>(running, most));
        EXPECT_LE(queue.size(), 5u);
    }
    while (!queue.empty()) {
        queue.pop(waiter);
        ++taken;
    }
    EXPECT_EQ(taken, 40u);
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 3);
}

// Job 2 throws; jobs 3 and 4 hold their thread until gate 0 opens.
struct FailingJob : Job {
    int index;
    std::atomic<int>& ran;
    Gates& gates;
    FailingJob(int i, std::atomic<int>& r, Gates& g) : index(i), ran(r), gates(g) {}
    void run() override {
        ++ran;
        console_printf("job %d\n", index);
        if (index == 3 || index == 4) gates.wait(0);
        if (index == 2) throw index;
    }
};

TEST(JobQueue, AnErrorComesOutAtItsJobAfterEveryEarlierResultAndItsText) {
    std::atomic<int> ran{0};
    Gates gates(1);
    JobQueue queue(2, 8);
    // Both threads are held in jobs 3 and 4 (or 4 is not yet taken) when the
    // queue is cancelled, so jobs 5 to 7 have not started then.
    for (int i = 0; i < 8; ++i) queue.push(std::make_unique<FailingJob>(i, ran, gates));
    RecordingWaiter waiter;
    queue.pop(waiter);
    queue.pop(waiter);
    try {
        queue.pop(waiter);
        FAIL() << "job 2 threw";
    } catch (int i) {
        EXPECT_EQ(i, 2);
    }
    EXPECT_EQ(waiter.out, "job 0\njob 1\njob 2\n");
    queue.cancel();
    gates.set(0);
    // Later jobs either ran to their end before the cancel (handed over) or
    // never start (JobCancelled): jobs 0 to 2 and the handed-over ones ran.
    int handed_over = 0;
    while (!queue.empty()) {
        try {
            queue.pop(waiter);
            ++handed_over;
        } catch (const JobCancelled&) {
        }
    }
    EXPECT_EQ(ran.load(), 3 + handed_over);
}

// Runs until the queue is cancelled.
struct EndlessJob : Job {
    std::atomic<int>& started;
    explicit EndlessJob(std::atomic<int>& s) : started(s) {}
    void run() override {
        ++started;
        while (!cancelled()) std::this_thread::yield();
    }
};

TEST(JobQueue, AStopWhileWaitingCancelsRunningJobsAndStartsNoOther) {
    std::atomic<int> started{0};
    RecordingWaiter waiter;
    waiter.stop_after_ticks = 3;
    {
        JobQueue queue(2, 10);
        for (int i = 0; i < 10; ++i) queue.push(std::make_unique<EndlessJob>(started));
        EXPECT_THROW(queue.pop(waiter), std::string);
        // The destructor cancels: the two running jobs end, the rest never run.
    }
    EXPECT_LE(started.load(), 2);
    EXPECT_GE(waiter.ticks, 3);
}

TEST(JobQueue, ConsoleOutsideAJobIsNotCaptured) {
    ConsoleLog log;
    EXPECT_FALSE(console_captured());
    {
        ConsoleCapture capture(log);
        EXPECT_TRUE(console_captured());
        console_printf("%s %d", "a", 1);
        console_write(ConsoleStream::err, "b");
        console_write(ConsoleStream::err, "c");
        console_printf("%s", std::string(1000, 'x').c_str());  // past the small buffer
    }
    EXPECT_FALSE(console_captured());
    log.close();
    std::vector<ConsoleSegment> segments;
    ASSERT_TRUE(log.take_wait(segments, 0));
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].text, "a 1");
    EXPECT_EQ(segments[1].stream, ConsoleStream::err);
    EXPECT_EQ(segments[1].text, "bc");
    EXPECT_EQ(segments[2].text, std::string(1000, 'x'));
    EXPECT_FALSE(log.take_wait(segments, 0));
}

}  // namespace
