// Arbitrary bytes as an archive for the x command (every question answered
// yes): whatever the stored paths and names say, nothing is written outside
// the folder being extracted into, and the archive itself is never changed.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "commands/drivers.h"
#include "commands/run_state.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

// g_top/a.zq is the archive; extraction runs in g_top/l1/l2/l3, and each
// level above it must hold nothing but the level below.
std::string g_top;
std::string g_archive;
std::string g_inside;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir, ignored)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_top = zqfuzz::archive_fuzz_setup("archive_extract_fuzz");
    g_archive = g_top + "/a.zq";
    g_inside = g_top + "/l1/l2/l3";
    // Members may claim up to 4 GiB: a short write (message 17) ends them.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    zqfuzz::write_all(g_archive, data, size);
    fs::create_directories(g_inside);
    const fs::path back = fs::current_path();
    fs::current_path(g_inside);
    zqfuzz::run_command(g_archive, {zq::CMD_EXTRACT, zq::extract_files, true, true});
    fs::current_path(back);

    if (names_in(g_top + "/l1/l2") != std::set<std::string>{"l3"}) std::abort();
    if (names_in(g_top + "/l1") != std::set<std::string>{"l2"}) std::abort();
    std::set<std::string> top = names_in(g_top);
    top.erase("a.zq");  // an archive whose count is 0 is deleted on close
    if (top != std::set<std::string>{"l1"}) std::abort();
    if (fs::exists(g_archive) && zqfuzz::read_all(g_archive) != original) std::abort();

    std::error_code ignored;
    fs::remove_all(g_top + "/l1", ignored);
    ::unlink(g_archive.c_str());
    return 0;
}
