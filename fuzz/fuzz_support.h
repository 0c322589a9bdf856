// Shared pieces of the fuzz targets: a run of one method's pack or unpack
// over memory that turns fatal messages into a result, and command runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zqfuzz {

// Runs method_table[method].pack or .unpack from the bytes into *out (at
// most limit bytes from an unpack); returns the fatal message code, or 0
// when the run finished. The run's tables go with it either way.
int run_method(int method, bool pack, const uint8_t* data, size_t size, std::string* out, uint64_t limit);

// Packs then unpacks the bytes with the method and aborts on any difference.
void round_trip(int method, const uint8_t* data, size_t size);

// --- Archive targets -------------------------------------------------------

// Sends the program's console output to /dev/null, makes a fresh work folder
// named after tag (removed at exit) and returns its path.
std::string archive_fuzz_setup(const char* tag);

std::string read_all(const std::string& path);
void write_all(const std::string& path, const uint8_t* data, size_t size);

struct CommandRun {
    uint8_t command;
    void (*driver)();
    bool with_paths = false;
    bool assume_yes = false;
};

// Runs one command on the archive as main does (open, driver, close; on a
// fatal message the program's own abort_command). A run that takes more
// than a second of CPU is ended as the break key ends it: a member may claim
// 4 GiB, and a few crafted bytes can decode to many megabytes.
void run_command(const std::string& archive, const CommandRun& run);

}  // namespace zqfuzz
