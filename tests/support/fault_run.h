// Runs of zq under the preloaded fault library: the settings it reads, and
// the calls it counted as a run's log lists them.
#pragma once
#include <string>
#include <vector>

#include "support/run_zq.h"

namespace zqtest {

// One counted call: its number from 1, its kind ("read", "write",
// "create", ...) and the path it was on.
struct CountedCall {
    long number = 0;
    std::string call;
    std::string path;
};

// Options for a run in cwd with the library preloaded: calls on files below
// root are counted; settings are FAULT_...=value words; threads is ZQ_THREADS.
RunOptions with_faults(const std::string& cwd, const std::string& root, const std::vector<std::string>& settings,
                       int threads = 1);

// The calls a run logged to log (FAULT_LOG).
std::vector<CountedCall> counted_calls(const std::string& log);

}  // namespace zqtest
