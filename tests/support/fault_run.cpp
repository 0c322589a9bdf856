// Settings for the preloaded fault library and its log.
#include "support/fault_run.h"

#include <sstream>

namespace zqtest {

// Sets up a run with the fault library preloaded, passing its settings through environment
// variables, and turns the log such a run leaves behind into CountedCall records, one for each
// line.
RunOptions with_faults(const std::string& cwd, const std::string& root, const std::vector<std::string>& settings,
                       int threads) {
    RunOptions options;
    options.cwd = cwd;
    options.environment = {std::string("LD_PRELOAD=") + ZQ_FAULT_PRELOAD, "FAULT_ROOT=" + root,
                           "ZQ_THREADS=" + std::to_string(threads),
                           // a sanitizer build takes the preloaded library first
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return options;
}

std::vector<CountedCall> counted_calls(const std::string& log) {
    std::vector<CountedCall> calls;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        CountedCall c;
        words >> c.number >> c.call;
        // Skips the blanks after the call and takes the rest of the line, so a path with spaces
        // stays whole.
        std::getline(words >> std::ws, c.path);
        calls.push_back(c);
    }
    return calls;
}

}  // namespace zqtest
