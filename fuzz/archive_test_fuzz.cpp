// Arbitrary bytes as an archive for the l and t commands: listing every
// entry and unpacking every member without writing never crash, never run
// without bound, and never change the file.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/method_table.h"
#include "archive/stream.h"
#include "front/break_handler.h"
#include "front/drivers.h"
#include "front/messages.h"
#include "front/run_state.h"
#include "machine/attributes.h"

namespace {

std::string g_dir;
std::string g_path;

void remove_work_dir() {
    ::unlink(g_path.c_str());
    ::rmdir(g_dir.c_str());
}

std::string read_all(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void write_all(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// A member may claim 4 GiB, and a few crafted bytes can decode to many
// megabytes: a run that takes more CPU time than this is ended the way the
// break key ends it (message 24), which keeps every input quick.
constexpr long RUN_BUDGET_MS = 1000;

extern "C" void budget_spent(int) { zq::break_pending = 1; }

void arm_budget(long ms) {
    struct itimerval timer {};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    ::setitimer(ITIMER_VIRTUAL, &timer, nullptr);  // libFuzzer keeps SIGALRM for itself
}

// One command run as main runs it: open, the driver, close; on a fatal
// message the abort path's method cleanup and close.
void run_command(uint8_t command, void (*driver)()) {
    zq::run_state_reset();
    zq::run_state.command = command;
    zq::run_state.file_args = {"*.*"};
    zq::run_state.file_count = 1;
    zq::run_state.try_last = 2;  // the abort path then cleans up HSC
    zq::write_enabled = command != zq::CMD_TEST;
    zq::attributes = 0;
    zq::break_pending = 0;
    arm_budget(RUN_BUDGET_MS);
    try {
        zq::archive_open(g_path, true);
        driver();
        zq::archive_close();
    } catch (const zq::FatalError&) {
        // A fatal message can leave any method's tables held: release all.
        for (int m = 0; m < zq::METHOD_COUNT; ++m) zq::method_table[m].method_cleanup();
        try {
            zq::archive_close();
        } catch (const zq::FatalError&) {
        }
    }
    arm_budget(0);
    zq::break_pending = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program's own console output would drown the fuzzer's.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    char dir[] = "/tmp/zq_archive_test_fuzz_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_dir = dir;
    g_path = g_dir + "/a.zq";
    std::atexit(remove_work_dir);
    zq::crc32_build_table();
    ::signal(SIGVTALRM, budget_spent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    write_all(g_path, data, size);
    run_command(zq::CMD_LIST, zq::list_files);
    run_command(zq::CMD_TEST, zq::test_files);
    // l and t never write; only an archive whose count is 0 is removed.
    bool removed = ::access(g_path.c_str(), F_OK) != 0;
    bool count_zero = size >= 4 && data[0] == 'Z' && data[1] == 'Q' && data[2] == 0 && data[3] == 0;
    if (removed ? !count_zero : read_all(g_path) != original) std::abort();
    ::unlink(g_path.c_str());
    return 0;
}
