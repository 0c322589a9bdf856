// Console text of a job that runs on a worker thread: kept in order, with
// the stream it was meant for, until the main thread prints it in turn.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

enum class ConsoleStream : unsigned char { out, err };

struct ConsoleSegment {
    ConsoleStream stream;
    std::string text;
};

// Written by one job, read by the main thread while the job runs (so that
// the job at the head of the queue shows its progress as it goes).
class ConsoleLog {
public:
    void write(ConsoleStream stream, std::string_view text);
    // Ends the log: take_wait returns once everything written is taken.
    void close();

    // Moves the segments written since the last call into into (cleared
    // first), after waiting up to wait_ms for the log to close; returns
    // false once the log is closed and everything has been taken.
    bool take_wait(std::vector<ConsoleSegment>& into, int wait_ms);
    // Everything written so far, taken without waiting.
    std::vector<ConsoleSegment> take();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ConsoleSegment> pending_;
    bool closed_ = false;
};

// Console output of the calling thread goes to log while this lives (the
// job's console), and straight to standard output and error otherwise.
class ConsoleCapture {
public:
    explicit ConsoleCapture(ConsoleLog& log);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    ConsoleLog* outer_;
};

// Console output of the calling thread goes straight out again while this
// lives, inside a capture (text that must come out now, in its turn).
class ConsoleRelease {
public:
    ConsoleRelease();
    ~ConsoleRelease();
    ConsoleRelease(const ConsoleRelease&) = delete;
    ConsoleRelease& operator=(const ConsoleRelease&) = delete;

private:
    ConsoleLog* outer_;
};

// The calling thread's console: the job's log under a capture, else the
// process's standard output (flushed at once) and standard error.
bool console_captured();
void console_write(ConsoleStream stream, std::string_view text);
[[gnu::format(printf, 1, 2)]] void console_printf(const char* format, ...);

// Prints segments taken from a log the way the job would have printed
// them itself: standard output flushed before anything goes to standard
// error, both flushed afterwards.
void console_replay(const std::vector<ConsoleSegment>& segments);

}  // namespace zq
