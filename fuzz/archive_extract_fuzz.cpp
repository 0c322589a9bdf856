// Arbitrary bytes as an archive for the x command (every question answered
// yes): whatever the stored paths and names say, nothing is written outside
// the folder being extracted into, and the archive itself is never changed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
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

namespace fs = std::filesystem;

namespace {

// g_top/a.zq is the archive; extraction runs in g_top/l1/l2/l3, and each
// level above it must hold nothing but the level below.
std::string g_top;
std::string g_archive;
std::string g_inside;

void remove_work_dir() {
    std::error_code ignored;
    fs::remove_all(g_top, ignored);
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

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir, ignored)) names.insert(e.path().filename().string());
    return names;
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

void extract() {
    zq::run_state_reset();
    zq::run_state.command = zq::CMD_EXTRACT;
    zq::run_state.with_paths = true;
    zq::run_state.assume_yes = true;
    zq::run_state.file_args = {"*.*"};
    zq::run_state.file_count = 1;
    zq::run_state.try_last = 2;
    zq::write_enabled = true;
    zq::attributes = 0;
    zq::break_pending = 0;
    arm_budget(RUN_BUDGET_MS);
    try {
        zq::archive_open(g_archive, true);
        zq::extract_files();
        zq::archive_close();
    } catch (const zq::FatalError&) {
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
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    char dir[] = "/tmp/zq_archive_extract_fuzz_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_top = dir;
    g_archive = g_top + "/a.zq";
    g_inside = g_top + "/l1/l2/l3";
    std::atexit(remove_work_dir);
    zq::crc32_build_table();
    ::signal(SIGVTALRM, budget_spent);
    // Members may claim up to 4 GiB: a short write (message 17) ends them.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    write_all(g_archive, data, size);
    fs::create_directories(g_inside);
    const fs::path back = fs::current_path();
    fs::current_path(g_inside);
    extract();
    fs::current_path(back);

    if (names_in(g_top + "/l1/l2") != std::set<std::string>{"l3"}) std::abort();
    if (names_in(g_top + "/l1") != std::set<std::string>{"l2"}) std::abort();
    std::set<std::string> top = names_in(g_top);
    top.erase("a.zq");  // an archive whose count is 0 is deleted on close
    if (top != std::set<std::string>{"l1"}) std::abort();
    if (fs::exists(g_archive) && read_all(g_archive) != original) std::abort();

    std::error_code ignored;
    fs::remove_all(g_top + "/l1", ignored);
    ::unlink(g_archive.c_str());
    return 0;
}
