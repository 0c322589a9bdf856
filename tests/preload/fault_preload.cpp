// Fault injection for end-to-end runs, preloaded into zq (LD_PRELOAD). It
// counts the calls that change files below FAULT_ROOT (or, with
// FAULT_OPS=read, the reads of such files; with FAULT_OPS=open, every open
// of one; with FAULT_OPS=stdin, the reads of standard input) and at call
// FAULT_AT, before the call is made, does FAULT_DO:
//   kill    end the process with SIGKILL
//   sigint, sigterm, sighup
//           send that signal to the process (whichever thread makes the
//           call, a thread that does not block it takes it), then go on;
//           with FAULT_CUT=1 the call is not made but fails with EINTR, as
//           a blocking call does that the signal cuts short
//   eio     fail this one call with EIO
//   enospc  fail this call, and every later write, with ENOSPC (a write of
//           more than one byte first writes half: the short write of a disk
//           that fills)
//   remove  remove FAULT_TARGET (a file, or a folder and the files in it),
//           then go on
// FAULT_LOG names a file that gets one line per counted call ("n call path";
// for a call on a descriptor, the path the descriptor has).
// Counted calls: open and openat that create, write, pwrite, copy_file_range, ftruncate,
// fsync, fdatasync, rename, renameat, renameat2, link, linkat, unlink, unlinkat, remove;
// with FAULT_CLOSE=1 also the close of a file below the root open for
// writing (a failed one is closed all the same, as the kernel does). Paths relative to a folder
// descriptor are placed through /proc/self/fd.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

enum class Action { none, kill, eio, enospc, remove, signal };

constexpr int MAX_FILES = 1024;
constexpr size_t PATH_SIZE = 4096;

struct State {
    bool ready = false;
    char root[PATH_SIZE] = {0};
    size_t root_length = 0;
    bool count_reads = false;
    bool count_opens = false;
    bool count_close = false;
    bool count_stdin = false;
    long at = 0;
    Action action = Action::none;
    int signal = 0;
    bool cut = false;
    char target[PATH_SIZE] = {0};
    int log = -1;
    std::atomic<long> calls{0};  // worker threads read too
    bool disk_full = false;
    bool tracked[MAX_FILES] = {false};
    bool writable[MAX_FILES] = {false};  // tracked and open for writing
};

State state;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define REAL(name) static auto real_##name = next<decltype(&::name)>(#name)

void setup() {
    if (state.ready) return;
    state.ready = true;
    const char* root = getenv("FAULT_ROOT");
    if (root && *root && strlen(root) < PATH_SIZE) {
        strcpy(state.root, root);
        state.root_length = strlen(root);
        while (state.root_length > 1 && state.root[state.root_length - 1] == '/') state.root[--state.root_length] = 0;
    }
    const char* ops = getenv("FAULT_OPS");
    state.count_reads = ops && strcmp(ops, "read") == 0;
    state.count_opens = ops && strcmp(ops, "open") == 0;
    state.count_stdin = ops && strcmp(ops, "stdin") == 0;
    const char* close_too = getenv("FAULT_CLOSE");
    state.count_close = close_too && strcmp(close_too, "1") == 0;
    const char* at = getenv("FAULT_AT");
    state.at = at ? atol(at) : 0;
    const char* action = getenv("FAULT_DO");
    if (action) {
        if (!strcmp(action, "kill")) state.action = Action::kill;
        else if (!strcmp(action, "eio")) state.action = Action::eio;
        else if (!strcmp(action, "enospc")) state.action = Action::enospc;
        else if (!strcmp(action, "remove")) state.action = Action::remove;
        else if (!strcmp(action, "sigint")) state.action = Action::signal, state.signal = SIGINT;
        else if (!strcmp(action, "sigterm")) state.action = Action::signal, state.signal = SIGTERM;
        else if (!strcmp(action, "sighup")) state.action = Action::signal, state.signal = SIGHUP;
    }
    const char* cut = getenv("FAULT_CUT");
    state.cut = cut && strcmp(cut, "1") == 0;
    const char* target = getenv("FAULT_TARGET");
    if (target && strlen(target) < PATH_SIZE) strcpy(state.target, target);
    const char* log = getenv("FAULT_LOG");
    if (log && *log) {
        REAL(open);
        state.log = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
}

// Drops "." and ".." parts from an absolute path in place, so that
// root/../elsewhere is not taken for a path below root.
void normalize(char* full) {
    char* out = full;  // full[0] is '/'
    const char* in = full;
    while (*in) {
        while (*in == '/') ++in;
        const char* end = in;
        while (*end && *end != '/') ++end;
        size_t n = static_cast<size_t>(end - in);
        if (n == 0 || (n == 1 && in[0] == '.')) {
        } else if (n == 2 && in[0] == '.' && in[1] == '.') {
            while (out > full && *--out != '/') {
            }
        } else {
            *out++ = '/';
            memmove(out, in, n);
            out += n;
        }
        in = end;
    }
    if (out == full) *out++ = '/';
    *out = 0;
}

// path (made absolute with the working folder) lies below the root.
bool below_root(const char* path, int dir = AT_FDCWD) {
    setup();
    if (!path || state.root_length == 0) return false;
    char full[PATH_SIZE];
    if (path[0] == '/') {
        if (strlen(path) >= PATH_SIZE) return false;
        strcpy(full, path);
    } else {
        if (dir == AT_FDCWD) {
            if (!getcwd(full, sizeof full)) return false;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
            ssize_t got = readlink(link, full, sizeof full - 1);
            if (got <= 0) return false;
            full[got] = 0;
        }
        size_t n = strlen(full);
        if (n + 1 + strlen(path) >= PATH_SIZE) return false;
        full[n] = '/';
        strcpy(full + n + 1, path);
    }
    normalize(full);
    return strncmp(full, state.root, state.root_length) == 0 &&
           (full[state.root_length] == '/' || full[state.root_length] == 0);
}

bool tracked(int file) { return file >= 0 && file < MAX_FILES && state.tracked[file]; }

void remove_target() {
    REAL(unlink);
    REAL(rmdir);
    if (!state.target[0]) return;
    struct stat info {};
    if (lstat(state.target, &info) == 0 && !S_ISDIR(info.st_mode)) {
        real_unlink(state.target);
        return;
    }
    if (DIR* d = opendir(state.target)) {
        while (dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            char path[PATH_SIZE + sizeof e->d_name + 1];
            snprintf(path, sizeof path, "%s/%s", state.target, e->d_name);
            real_unlink(path);
        }
        closedir(d);
    }
    real_rmdir(state.target);
}

void log_call(long number, const char* call, const char* path, int file) {
    if (state.log < 0) return;
    REAL(write);
    char named[PATH_SIZE] = {0};
    if (!path && file >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", file);
        ssize_t got = readlink(link, named, sizeof named - 1);
        if (got > 0) named[got] = 0;
        path = named;
    }
    char line[PATH_SIZE + 64];
    int n = snprintf(line, sizeof line, "%ld %s %s\n", number, call, path ? path : "");
    if (n > 0) (void)!real_write(state.log, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Counts one call; returns the errno the call must fail with, or 0 to go on.
// A write of more than one byte that must fail short returns -1 through
// half: the caller writes that many bytes, then reports them.
// file: the descriptor the call is on, for the log (-1: none).
int count(const char* call, const char* path, bool is_write, size_t* half = nullptr, int file = -1) {
    const long number = ++state.calls;
    log_call(number, call, path, file);
    if (number == state.at) {
        switch (state.action) {
            case Action::kill: kill(getpid(), SIGKILL); break;
            case Action::signal:
                // The process, not this thread: raise() would leave it pending
                // on a worker that blocks signals.
                kill(getpid(), state.signal);
                if (state.cut) return EINTR;
                break;
            case Action::eio: return EIO;
            case Action::enospc:
                state.disk_full = true;
                if (half && *half > 1) {
                    *half /= 2;
                    return 0;
                }
                return ENOSPC;
            case Action::remove: remove_target(); break;
            case Action::none: break;
        }
    }
    if (state.disk_full && is_write) return ENOSPC;
    return 0;
}

int fail(int error) {
    errno = error;
    return -1;
}

int track(int file, const char* path, int flags, int dir = AT_FDCWD) {
    if (file >= 0 && file < MAX_FILES) {
        state.tracked[file] = below_root(path, dir);
        state.writable[file] = state.tracked[file] && (flags & O_ACCMODE) != O_RDONLY;
    }
    return file;
}

bool counts_writes() { return !state.count_reads && !state.count_opens && !state.count_stdin; }

bool stdin_counted() {
    setup();
    return state.count_stdin;
}

// Counts an open of a file below the root under FAULT_OPS=open, or one that
// creates a file otherwise; the errno it must fail with, or 0.
int count_open(const char* path, int flags, int dir = AT_FDCWD) {
    setup();
    if (state.count_opens ? !below_root(path, dir) : !((flags & O_CREAT) && counts_writes() && below_root(path, dir)))
        return 0;
    return count(state.count_opens ? "open" : "create", path, false);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    REAL(open);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list list;
        va_start(list, flags);
        mode = va_arg(list, mode_t);
        va_end(list);
    }
    if (int error = count_open(path, flags)) return fail(error);
    return track(real_open(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list list;
        va_start(list, flags);
        mode = va_arg(list, mode_t);
        va_end(list);
    }
    return open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    REAL(openat);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list list;
        va_start(list, flags);
        mode = va_arg(list, mode_t);
        va_end(list);
    }
    if (int error = count_open(path, flags, dir)) return fail(error);
    return track(real_openat(dir, path, flags, mode), path, flags, dir);
}

int close(int file) {
    REAL(close);
    const bool counted = state.count_close && tracked(file) && state.writable[file] && counts_writes();
    if (file >= 0 && file < MAX_FILES) state.tracked[file] = state.writable[file] = false;
    if (counted) {
        if (int error = count("close", nullptr, false, nullptr, file)) {
            real_close(file);
            return fail(error);
        }
    }
    return real_close(file);
}

ssize_t write(int file, const void* bytes, size_t n) {
    REAL(write);
    if (tracked(file) && counts_writes()) {
        size_t allowed = n;
        if (int error = count("write", nullptr, true, &allowed, file)) return fail(error);
        return real_write(file, bytes, allowed);
    }
    return real_write(file, bytes, n);
}

ssize_t pwrite(int file, const void* bytes, size_t n, off_t at) {
    REAL(pwrite);
    if (tracked(file) && counts_writes()) {
        size_t allowed = n;
        if (int error = count("pwrite", nullptr, true, &allowed, file)) return fail(error);
        return real_pwrite(file, bytes, allowed, at);
    }
    return real_pwrite(file, bytes, n, at);
}

ssize_t pwrite64(int file, const void* bytes, size_t n, off_t at) { return pwrite(file, bytes, n, at); }

ssize_t read(int file, void* bytes, size_t n) {
    REAL(read);
    if ((tracked(file) && state.count_reads) || (file == STDIN_FILENO && stdin_counted())) {
        if (int error = count("read", nullptr, false, nullptr, file)) return fail(error);
    }
    return real_read(file, bytes, n);
}

ssize_t pread(int file, void* bytes, size_t n, off_t at) {
    REAL(pread);
    if (tracked(file) && state.count_reads) {
        if (int error = count("pread", nullptr, false, nullptr, file)) return fail(error);
    }
    return real_pread(file, bytes, n, at);
}

ssize_t pread64(int file, void* bytes, size_t n, off_t at) { return pread(file, bytes, n, at); }

// A copy inside the kernel is a write of its target and, under
// FAULT_OPS=read, a read of its source.
ssize_t copy_file_range(int from, off_t* from_at, int to, off_t* to_at, size_t n, unsigned int flags) {
    REAL(copy_file_range);
    if (tracked(to) && counts_writes()) {
        size_t allowed = n;
        if (int error = count("copy_file_range", nullptr, true, &allowed, to)) return fail(error);
        return real_copy_file_range(from, from_at, to, to_at, allowed, flags);
    }
    if (tracked(from) && state.count_reads) {
        if (int error = count("copy_file_range", nullptr, false, nullptr, from)) return fail(error);
    }
    return real_copy_file_range(from, from_at, to, to_at, n, flags);
}

int ftruncate(int file, off_t length) {
    REAL(ftruncate);
    if (tracked(file) && counts_writes()) {
        if (int error = count("ftruncate", nullptr, false, nullptr, file)) return fail(error);
    }
    return real_ftruncate(file, length);
}

int ftruncate64(int file, off_t length) { return ftruncate(file, length); }

int fsync(int file) {
    REAL(fsync);
    if (tracked(file) && counts_writes()) {
        if (int error = count("fsync", nullptr, false, nullptr, file)) return fail(error);
    }
    return real_fsync(file);
}

int fdatasync(int file) {
    REAL(fdatasync);
    if (tracked(file) && counts_writes()) {
        if (int error = count("fdatasync", nullptr, false, nullptr, file)) return fail(error);
    }
    return real_fdatasync(file);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    if (counts_writes() && (below_root(from) || below_root(to))) {
        if (int error = count("rename", to, false)) return fail(error);
    }
    return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    REAL(renameat);
    if (counts_writes() && (below_root(from, from_dir) || below_root(to, to_dir))) {
        if (int error = count("renameat", to, false)) return fail(error);
    }
    return real_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    REAL(renameat2);
    if (counts_writes() && (below_root(from, from_dir) || below_root(to, to_dir))) {
        if (int error = count("renameat2", to, false)) return fail(error);
    }
    return real_renameat2(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    if (counts_writes() && below_root(to)) {
        if (int error = count("link", to, false)) return fail(error);
    }
    return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    REAL(linkat);
    if (counts_writes() && below_root(to, to_dir)) {
        if (int error = count("linkat", to, false)) return fail(error);
    }
    return real_linkat(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
    REAL(unlink);
    if (counts_writes() && below_root(path)) {
        if (int error = count("unlink", path, false)) return fail(error);
    }
    return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    if (counts_writes() && below_root(path, dir)) {
        if (int error = count("unlinkat", path, false)) return fail(error);
    }
    return real_unlinkat(dir, path, flags);
}

int remove(const char* path) {
    REAL(remove);
    if (counts_writes() && below_root(path)) {
        if (int error = count("remove", path, false)) return fail(error);
    }
    return real_remove(path);
}

}  // extern "C"
