// The EINTR retry loops, in one place.
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

#include "base/break_handler.h"

namespace zq {

namespace {

// Calls io until it does not fail with EINTR, checking for the break in
// between (the break handler cuts blocking calls short on purpose).
template <typename Io>
long retry(Io io) {
    for (;;) {
        long result = io();
        // errno is looked at only after a negative result, because a call that succeeds need not
        // reset it.
        if (result >= 0 || errno != EINTR) return result;
        break_check();
    }
}

// put(done) may write fewer bytes than it was asked to, so the loop goes on from there: with n 10
// and a first write of 4, the next call gets done 4 and has 6 left.
template <typename Put>
size_t put_all(size_t n, Put put) {
    size_t done = 0;
    while (done < n) {
        long wrote = retry([&] { return put(done); });
        // Zero ends the loop too, since a write that makes no progress could repeat for ever.
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    return done;
}

}  // namespace

long fd_read(int file, void* buffer, size_t n) {
    return retry([&] { return static_cast<long>(::read(file, buffer, n)); });
}

long fd_pread(int file, void* buffer, size_t n, uint64_t at) {
    return retry([&] { return static_cast<long>(::pread(file, buffer, n, static_cast<off_t>(at))); });
}

size_t fd_write_all(int file, const void* buffer, size_t n) {
    const char* bytes = static_cast<const char*>(buffer);
    return put_all(n, [&](size_t done) { return static_cast<long>(::write(file, bytes + done, n - done)); });
}

size_t fd_pwrite_all(int file, const void* buffer, size_t n, uint64_t at) {
    const char* bytes = static_cast<const char*>(buffer);
    return put_all(n, [&](size_t done) {
        // The file offset advances by done along with the buffer, so a short write leaves no gap.
        return static_cast<long>(::pwrite(file, bytes + done, n - done, static_cast<off_t>(at + done)));
    });
}

long fd_copy_range(int from, uint64_t from_at, int to, uint64_t to_at, size_t n) {
#if defined(__linux__)
    return retry([&] {
        // The kernel advances the offsets it gets by pointer, so each try starts from fresh
        // copies.
        off_t in = static_cast<off_t>(from_at);
        off_t out = static_cast<off_t>(to_at);
        return static_cast<long>(::copy_file_range(from, &in, to, &out, n, 0));
    });
#else
    (void)from, (void)from_at, (void)to, (void)to_at, (void)n;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace zq
