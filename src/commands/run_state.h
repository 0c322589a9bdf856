// RunState: the run-wide record that the command line fills and every
// command driver reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zq {

enum Command : uint8_t {
    CMD_ADD = 1,
    CMD_EXTRACT = 2,
    CMD_LIST = 3,
    CMD_DELETE = 4,
    CMD_FRESHEN = 5,
    CMD_UPDATE = 6,
    CMD_TEST = 7,
    CMD_NONE = 0xFF
};

constexpr int EXIT_USAGE = 99;

struct RunState {
    uint8_t command = CMD_NONE;
    bool filter_mode = false;
    bool with_paths = false;
    bool assume_yes = false;
    bool exclude_paths = false;
    bool recurse = false;
    bool full_listing = false;
    bool use_attributes = false;
    bool touch = false;
    bool move_files = false;
    uint8_t try_list[3] = {0, 1, 2};
    uint8_t try_last = 1;
    std::vector<std::string> file_args;
    uint16_t file_count = 0;
    // Long options before the command word.
    std::string directory;              // -C DIR: "" or DIR ending in '/'
    bool quiet = false;                 // -q: no banner, archive or progress lines
    bool bare = false;                  // --bare: l prints one stored path per line
    std::vector<std::string> excludes;  // --exclude patterns of a, f and u
};

extern RunState run_state;

// Puts run_state back to its start values (for tests that run several
// command lines in one process).
void run_state_reset();

}  // namespace zq
