// The job console: segments under a mutex, and the thread's capture.
#include "base/console_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace zq {

namespace {
// Routes console text either into a job's log or straight to the process's streams, depending on a
// per-thread pointer. ConsoleCapture sets that pointer and ConsoleRelease clears it, each
// restoring the earlier value when destroyed, so they must end in reverse order of creation. A
// worker's text gathers in the log under its mutex until another thread takes it and prints it
// with console_replay.
thread_local ConsoleLog* captured_log = nullptr;
}  // namespace

void ConsoleLog::write(ConsoleStream stream, std::string_view text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Joining neighbours of the same stream keeps the list short without losing the order between
    // output and error text.
    if (!pending_.empty() && pending_.back().stream == stream) pending_.back().text.append(text);
    else pending_.push_back({stream, std::string(text)});
    // No wake-up: the reader looks every few milliseconds, and a wake-up per
    // percentage would keep the main thread switching instead of working.
}

void ConsoleLog::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_one();
}

bool ConsoleLog::take_wait(std::vector<ConsoleSegment>& into, int wait_ms) {
    into.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    // Only closing ends the wait early; new text does not, so an open log costs the caller the
    // full wait_ms.
    if (!closed_) changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return closed_; });
    into.swap(pending_);
    // The call that takes the last text of a closed log still returns true, and the next one
    // returns false.
    return !(closed_ && into.empty());
}

std::vector<ConsoleSegment> ConsoleLog::take() {
    std::vector<ConsoleSegment> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(pending_);
    return out;
}

ConsoleRelease::ConsoleRelease() : outer_(captured_log) { captured_log = nullptr; }
ConsoleRelease::~ConsoleRelease() { captured_log = outer_; }

ConsoleCapture::ConsoleCapture(ConsoleLog& log) : outer_(captured_log) { captured_log = &log; }
ConsoleCapture::~ConsoleCapture() { captured_log = outer_; }

bool console_captured() { return captured_log != nullptr; }

void console_write(ConsoleStream stream, std::string_view text) {
    if (captured_log) {
        captured_log->write(stream, text);
        return;
    }
    if (stream == ConsoleStream::out) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    } else {
        // Buffered output must leave first, or the error text could appear ahead of what was
        // written before it.
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void console_printf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass for long text needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminating zero: 255 characters still fit in small, while 256 take the
    // second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        console_write(ConsoleStream::out, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    // Drops the terminator that vsnprintf needed room for, so that it is not printed.
    big.pop_back();
    console_write(ConsoleStream::out, big);
}

// Writes directly to the streams, so a capture on the calling thread does not catch replayed text.
void console_replay(const std::vector<ConsoleSegment>& segments) {
    for (const ConsoleSegment& s : segments) {
        if (s.stream == ConsoleStream::out) {
            std::fwrite(s.text.data(), 1, s.text.size(), stdout);
        } else {
            std::fflush(stdout);
            std::fwrite(s.text.data(), 1, s.text.size(), stderr);
            std::fflush(stderr);
        }
    }
    std::fflush(stdout);
}

}  // namespace zq
