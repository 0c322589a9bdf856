// Arbitrary bytes as an archive for the l and t commands: listing every
// entry and unpacking every member without writing never crash, never run
// without bound, and never change the file.
#include <unistd.h>

#include <string>

#include "commands/drivers.h"
#include "commands/run_state.h"
#include "fuzz_support.h"

namespace {
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = zqfuzz::archive_fuzz_setup("archive_test_fuzz") + "/a.zq";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    zqfuzz::write_all(g_path, data, size);
    zqfuzz::run_command(g_path, {zq::CMD_LIST, zq::list_files});
    zqfuzz::run_command(g_path, {zq::CMD_TEST, zq::test_files});
    // l and t never write; only an archive whose count is 0 is removed.
    bool removed = ::access(g_path.c_str(), F_OK) != 0;
    bool count_zero = size >= 4 && data[0] == 'Z' && data[1] == 'Q' && data[2] == 0 && data[3] == 0;
    if (removed ? !count_zero : zqfuzz::read_all(g_path) != original) std::abort();
    ::unlink(g_path.c_str());
    return 0;
}
