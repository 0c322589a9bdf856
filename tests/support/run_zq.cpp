// fork/exec with three pipes, pumped with poll so that large inputs and
// outputs cannot dead-lock the child.
#include "support/run_zq.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zqtest {

const char* zq_binary() { return ZQ_BINARY; }

namespace {

// The program may be linked statically; a run with a preloaded library takes
// its twin on the shared C library.
bool preloads(const std::vector<std::string>& environment) {
    // Searching backwards from position 0 can match at the start alone, so "MY_LD_PRELOAD=x" does
    // not count.
    for (const std::string& setting : environment)
        if (setting.rfind("LD_PRELOAD=", 0) == 0) return true;
    return false;
}

[[noreturn]] void exec_binary(const char* binary, const std::vector<std::string>& args) {
    // execv takes pointers to mutable characters, so the arguments are copied; argv[0] is the
    // binary's path and a null pointer ends the list.
    std::vector<std::string> copies(args);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary, argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers that a forked
    // child inherited from its parent.
    _exit(127);
}

}  // namespace

void exec_zq(const std::vector<std::string>& args) { exec_binary(zq_binary(), args); }

RunResult run_zq(const std::vector<std::string>& args, const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    // With terminal, standard output is the slave side of a pseudo-terminal
    // whose master side takes the pipe's place here. This side holds a slave
    // open too, so that the master never reads as hung up before the child
    // has written; it is drained once the child is gone.
    int slave = -1;
    if (options.terminal) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) throw std::runtime_error("pty slave");
        struct termios raw {};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // bytes as written: no \n to \r\n
        tcsetattr(slave, TCSANOW, &raw);
        close(out_pipe[0]);
        close(out_pipe[1]);
        out_pipe[0] = master;
        // A duplicate, so that the parent can close out_pipe[1] as it does for a pipe and still
        // hold the slave open.
        out_pipe[1] = dup(slave);
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (slave >= 0) close(slave);
        // The child must drop its copy of in_pipe[1] above all: while it held a write end, its own
        // standard input would never reach end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with an
            // error instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.open_file_limit >= 0) {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.open_file_limit);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // putenv keeps the pointer it is given, hence the heap copy. This runs after the fork, so
        // the parent's environment stays as it was.
        for (const std::string& setting : options.environment) putenv(strdup(setting.c_str()));
        exec_binary(preloads(options.environment) ? ZQ_PRELOADABLE_BINARY : zq_binary(), args);
    }
    // The parent gives up the child's ends. While it held a write end, reading output or errors
    // would never report end of file and the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Writable means room for some bytes, not for the whole input. A blocking write could wait on
    // a child that is itself waiting for its output to be read.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    // A child may exit before it has read its input; the write then fails with an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    // With a terminal the end of standard error ends the loop, because the slave held here keeps
    // the master from hanging up.
    while (err_open || (out_open && slave < 0)) {
        struct pollfd fds[3];
        int n = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        // Streams already closed get no slot and keep index -1. With output closed, errors take
        // slot 0 and input slot 1.
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_index = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_index = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_index = n++; }
        if (poll(fds, n, -1) < 0) continue;
        if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Writes may be partial: if the pipe takes 65536 of 100000 bytes, the next round
            // offers the remaining 34464.
            ssize_t put = write(in_fd, options.input.data() + written, options.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 || written == options.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (out_index >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
            if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
            else out_open = false;
        }
        if (err_index >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
            if (got > 0) result.err.append(buffer, static_cast<size_t>(got));
            else err_open = false;
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(err_pipe[0]);
    int status = 0;
    // Waiting comes after the pumping, since a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    if (slave >= 0) {
        // The child is gone: what it wrote waits in the terminal.
        fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        for (ssize_t got; (got = read(out_pipe[0], buffer, sizeof buffer)) > 0;)
            result.out.append(buffer, static_cast<size_t>(got));
        close(slave);
    }
    close(out_pipe[0]);
    // An exit with 2 gives 2; death by SIGKILL, signal 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zqtest-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back write permission that a test took away, so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory gets its permissions back before the increment descends into it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, the same as an empty file; file_exists
    // tells them apart.
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    // stat follows symbolic links: a dangling link counts as absent, and a directory counts as
    // present.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zqtest
