// Directory-tree and archive helpers for the end-to-end tests.
#include "support/disk_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/run_zq.h"

namespace zqtest {

namespace fs = std::filesystem;

// Prepares files for end-to-end runs and reads back what a run left on disk. make_file and
// set_mtime lay out inputs with fixed times, and random_bytes and text_bytes fill them with
// repeatable contents. Afterwards read_tree and tree_directories describe an extracted tree, while
// live_entries and walked_size go through parse_archive to examine an archive. method_built starts
// the program itself to find out whether a method can be used.
void set_mtime(const std::string& path, uint32_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

uint32_t file_mtime(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined gives 0, the same as a file dated at the start of the epoch.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_mtime);
}

void make_file(const std::string& root, const std::string& relative, const std::string& bytes, uint32_t mtime) {
    fs::path full = fs::path(root) / relative;
    fs::create_directories(full.parent_path());
    write_file(full.string(), bytes);
    // The time must be set last, because writing the contents changes it.
    set_mtime(full.string(), mtime);
}

std::map<std::string, std::string> read_tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return files;
}

std::vector<std::string> tree_directories(const std::string& root) {
    std::vector<std::string> dirs;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) dirs.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

namespace {
bool walk(const std::string& path, std::vector<BuiltEntry>& entries, uint16_t& count) {
    return parse_archive(read_file(path), entries, count);
}
}  // namespace

std::vector<BuiltEntry> live_entries(const std::string& path) {
    std::vector<BuiltEntry> entries, live;
    uint16_t count = 0;
    // This records a failure but does not stop, so the caller still receives the live entries
    // parsed up to that point.
    EXPECT_TRUE(walk(path, entries, count)) << path << " is not a well-formed archive";
    for (BuiltEntry& e : entries)
        if (e.type != 0xFF) live.push_back(std::move(e));
    EXPECT_EQ(live.size(), count);
    return live;
}

// Adds the 4-byte archive header to the length of each entry as entry_bytes would write it. Bytes
// after the last counted live entry are left out, so a file larger than this result has something
// trailing. A malformed archive gives 0.
size_t walked_size(const std::string& path) {
    std::vector<BuiltEntry> entries;
    uint16_t count = 0;
    if (!walk(path, entries, count)) return 0;
    size_t size = 4;
    for (const BuiltEntry& e : entries) size += entry_bytes(e).size();
    return size;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    // This generator would stay at zero forever if it started there. The 32-bit seed changes only
    // the low half of the constant, so the state cannot start at zero.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

std::string text_bytes(size_t n) {
    static const char* const words[] = {"archive ", "entry ", "method ", "packing ", "the ", "of ",
                                        "a ", "file ", "stream ", "\n", "dictionary ", "context "};
    std::string out;
    uint32_t x = 12345;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 12];
    }
    // The loop stops at or past n, and this cuts the last word to reach the exact length. The
    // start value is fixed, so a shorter text is the beginning of a longer one.
    out.resize(n);
    return out;
}

std::string add_word(int method) {
    std::string word = "a";
    word.push_back(static_cast<char>('0' + method));
    return word;
}

bool method_built(int method) {
    // Keeps the answer for the life of the process, so each method is probed at most once. Method
    // must be 0 to 2; 0 is preset as built.
    static int known[3] = {1, 0, 0};  // 1 built, -1 not, 0 not asked yet
    if (known[method] != 0) return known[method] > 0;
    TempDir dir;
    write_file(dir / "probe.txt", "probe probe probe probe");
    RunResult r = run_zq({add_word(method), "probe", "probe.txt"}, in_dir(dir.path()));
    known[method] = r.exit_code == 0 ? 1 : -1;
    return known[method] > 0;
}

RunOptions in_dir(const std::string& cwd, const std::string& input) {
    RunOptions options;
    options.cwd = cwd;
    options.input = input;
    return options;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // Continues behind each match, so matches do not overlap: "aa" occurs once in "aaa". The
    // needle must not be empty, or the search would never advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace zqtest
