// End-to-end harness: runs the built zq as a child process with arguments,
// standard input and a working directory, and captures what it printed.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zqtest {

struct RunResult {
    int exit_code = -1;   // the exit status, or 128 + signal number
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::string input;             // written to standard input, then closed
    std::string cwd;               // working directory; empty: the current one
    long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
    long open_file_limit = -1;     // RLIMIT_NOFILE
    std::vector<std::string> environment;  // NAME=VALUE settings added for the run
    bool terminal = false;         // standard output is a pseudo-terminal (raw mode)
};

RunResult run_zq(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs a filter command word (such as "+2") with input on standard input.
inline RunResult run_filter(const std::string& word, const std::string& input) {
    RunOptions options;
    options.input = input;
    return run_zq({word}, options);
}

// The path of the zq binary under test.
const char* zq_binary();

// In a forked child: replaces the process with zq and the arguments; exits
// with 127 when that fails. For tests that set the child up themselves.
[[noreturn]] void exec_zq(const std::vector<std::string>& args);

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace zqtest
