// Memory streams for the fuzz targets.
#include "fuzz_support.h"

#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/crc32.h"
#include "archive/method_table.h"
#include "archive/archive.h"
#include "base/stream.h"
#include "base/break_handler.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "os/attributes.h"

namespace zqfuzz {

namespace {
const uint8_t* g_data;
size_t g_size;
size_t g_pos;
std::string* g_out;

int memory_reader(uint8_t* buffer, int n) {
    size_t take = g_size - g_pos < static_cast<size_t>(n) ? g_size - g_pos : static_cast<size_t>(n);
    std::memcpy(buffer, g_data + g_pos, take);
    g_pos += take;
    return static_cast<int>(take);
}

void memory_writer(const uint8_t* buffer, int n) { g_out->append(reinterpret_cast<const char*>(buffer), n); }
}  // namespace

void bind_memory(const uint8_t* data, size_t size, std::string* out, uint64_t limit) {
    zq::crc32_build_table();
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_out = out;
    zq::stream_set_input(zq::NO_FILE, 0);
    zq::stream_set_output(zq::NO_FILE, 0);
    zq::stream_set_reader(memory_reader);
    zq::stream_set_writer(memory_writer);
    zq::stream_out_limit = limit;
}

int run_method(int method, bool pack) {
    const zq::MethodEntry& m = zq::method_table[method];
    try {
        pack ? m.pack() : m.unpack();
    } catch (const zq::FatalError& e) {
        m.method_cleanup();
        return e.code;
    }
    m.method_cleanup();
    return 0;
}

void round_trip(int method, const uint8_t* data, size_t size) {
    std::string packed, unpacked;
    bind_memory(data, size, &packed, zq::STREAM_NO_LIMIT);
    if (run_method(method, true) != 0) std::abort();
    bind_memory(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), &unpacked, size);
    if (run_method(method, false) != 0) std::abort();
    if (unpacked.size() != size || std::memcmp(unpacked.data(), data, size) != 0) {
        std::fprintf(stderr, "round trip of method %d lost data\n", method);
        std::abort();
    }
}

namespace {
std::string g_work_dir;

void remove_work_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(g_work_dir, ignored);
}

constexpr long RUN_BUDGET_MS = 1000;

extern "C" void budget_spent(int) { zq::break_pending = 1; }

void arm_budget(long ms) {
    struct itimerval timer {};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    ::setitimer(ITIMER_VIRTUAL, &timer, nullptr);  // libFuzzer keeps SIGALRM for itself
}
}  // namespace

std::string archive_fuzz_setup(const char* tag) {
    // The program's own console output would drown the fuzzer's.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    std::string pattern = std::string("/tmp/zq_") + tag + "_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    g_work_dir = pattern;
    std::atexit(remove_work_dir);
    zq::crc32_build_table();
    ::signal(SIGVTALRM, budget_spent);
    return g_work_dir;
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

void run_command(const std::string& archive, const CommandRun& run) {
    zq::run_state_reset();
    zq::run_state.command = run.command;
    zq::run_state.with_paths = run.with_paths;
    zq::run_state.assume_yes = run.assume_yes;
    zq::run_state.file_args = {"*.*"};
    zq::run_state.file_count = 1;
    zq::run_state.try_last = 2;  // the abort path then cleans up HSC
    zq::write_enabled = run.command != zq::CMD_TEST;
    zq::attributes = 0;
    zq::break_pending = 0;
    arm_budget(RUN_BUDGET_MS);
    try {
        zq::archive_open(archive, true);
        run.driver();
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

}  // namespace zqfuzz
