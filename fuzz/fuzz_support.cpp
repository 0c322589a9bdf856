// Method runs over memory and command runs for the fuzz targets.
#include "fuzz_support.h"

#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/break_handler.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/crc32.h"
#include "base/messages.h"
#include "commands/abort_command.h"
#include "commands/run_state.h"

namespace zqfuzz {

// Runs methods and whole commands for the fuzz targets. A method run reads from memory and turns a
// FatalError into a return code, on which round_trip aborts. Command runs need archive_fuzz_setup
// first, for the work folder and the signal handler behind the CPU budget. After that write_all
// puts the input in place, run_command sets the global run state and drives the command, and
// read_all lets the caller compare the file afterwards.
int run_method(int method, bool pack, const uint8_t* data, size_t size, std::string* out, uint64_t limit) {
    const zq::MethodEntry& m = zq::method_table[method];
    zq::MemorySource in(data, size);
    zq::WriterSink sink([out](const uint8_t* bytes, int n) { out->append(reinterpret_cast<const char*>(bytes), n); });
    try {
        (pack ? m.pack : m.unpack)(in, sink, {.out_limit = limit});
    } catch (const zq::FatalError& e) {
        return e.code;
    }
    return 0;
}

void round_trip(int method, const uint8_t* data, size_t size) {
    std::string packed, unpacked;
    // Packing gets the largest limit, since incompressible input may grow; unpacking below is held
    // to the original size.
    if (run_method(method, true, data, size, &packed, ~uint64_t{0}) != 0) std::abort();
    const auto* p = reinterpret_cast<const uint8_t*>(packed.data());
    if (run_method(method, false, p, packed.size(), &unpacked, size) != 0) std::abort();
    // The sizes are compared first, so memcmp never reads past the end of unpacked.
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

// The handler only raises the flag; the run ends when the interrupted code next looks at it.
void budget_spent(int) { zq::break_pending = 1; }

void arm_budget(long ms) {
    struct itimerval timer {};
    // Split because tv_usec must stay below a million: 1500 ms become 1 s and 500000 us. The
    // interval stays zero, so the timer fires once, and 0 ms disarms it.
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    ::setitimer(ITIMER_VIRTUAL, &timer, nullptr);  // libFuzzer keeps SIGALRM for itself
}
}  // namespace

std::string archive_fuzz_setup(const char* tag) {
    // The program's own console output would drown the fuzzer's.
    stdout = std::fopen("/dev/null", "w");
    // Only the stdio pointer moves; descriptor 2 stays open for code that writes to it directly.
    stderr = std::fopen("/dev/null", "w");
    std::string pattern = std::string("/tmp/zq_") + tag + "_XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    g_work_dir = pattern;
    std::atexit(remove_work_dir);
    ::signal(SIGVTALRM, budget_spent);
    return g_work_dir;
}

std::string read_all(const std::string& path) {
    std::string bytes;
    // A file that cannot be opened gives the same empty string as an empty file; a caller that
    // must tell them apart has to check for existence.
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
    // An empty input still creates an empty file; the write is skipped because data may be null
    // then.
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
    // One process runs many inputs, and a header without an attribute block keeps the byte of the
    // one before, so leftovers would make results depend on earlier inputs.
    zq::entry_header = zq::EntryHeader{};
    zq::break_pending = 0;
    arm_budget(RUN_BUDGET_MS);
    try {
        // Opened read-only, so archive_close releases the file without a commit.
        zq::archive_open(archive, true);
        run.driver();
        zq::archive_close();
    } catch (const zq::FatalError&) {
        zq::abort_command();
    }
    // The timer is stopped before the flag is cleared; in the other order it could fire in between
    // and leave a break pending.
    arm_budget(0);
    zq::break_pending = 0;
}

}  // namespace zqfuzz
