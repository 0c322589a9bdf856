// The a, f and u drivers and pack_file: every method of the try-list packs
// the file straight into the archive, the smallest output wins.
#include "commands/add.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "archive/archive.h"
#include "base/console_log.h"
#include "base/thread_count.h"
#include "commands/add_parallel.h"
#include "commands/pack_steps.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/stream.h"
#include "commands/drivers.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "base/safe_text.h"
#include "os/attributes.h"
#include "os/file_search.h"
#include "os/paths.h"
#include "os/times.h"

namespace zq {

namespace {

struct AddState {
    // Files added with switch m; removed once the archive is safely closed.
    std::vector<std::string> moved;
} add_state;

// Closes the file being packed on every way out of pack_file.
struct FileCloser {
    int file;
    ~FileCloser() { ::close(file); }
};

}  // namespace

// The stored form of a disk path: directory part (root and leading dots
// dropped) and name.
void stored_form(const std::string& path, std::string& directory, std::string& name) {
    directory = path;
    strip_root(directory);
    name = split_path(directory);
}

// The entry that a file of this stored form would replace, if any.
bool entry_exists(const std::string& directory, const std::string& name) {
    return archive_find(run_state.exclude_paths ? std::string() : directory, name,
                        FIND_FIRST | FIND_PATH | FIND_EXACT);
}

// One run of method over the whole file into the entry's data; returns the
// bytes it wrote (64-bit, so that an output past 4 GiB never wins).
uint64_t pack_trial(int file, uint64_t size, const std::string& shown, uint8_t method) {
    ::lseek(file, 0, SEEK_SET);
    archive_rewind_entry();
    stream_set_input(file, STREAM_CRC | STREAM_PROGRESS);
    stream_limit_input(size);
    stream_set_output(archive.file, 0);
    console_printf("\rPacking %s          %s", method_table[method].name, shown.c_str());
    print_backspaces(shown.size() + 9);
    method_table[method].pack();
    off_t end = ::lseek(archive.file, 0, SEEK_CUR);
    return end < 0 ? 0 : static_cast<uint64_t>(end) - archive.data_start;
}

void print_rate(uint32_t in, uint32_t out) {
    uint64_t whole = 100, tenth = 0;
    if (in != 0) {
        whole = uint64_t{out} * 100 / in;
        tenth = uint64_t{out} * 1000 / in % 10;
    }
    std::printf("%3d.%d %%", static_cast<int>(whole), static_cast<int>(tenth));
    std::fflush(stdout);
}

void note_moved_file(const std::string& path) { add_state.moved.push_back(path); }

namespace {

// The file walk shared by f and u.
void lookup_pattern(const std::string& pattern, bool add_missing) {
    for (const char* found = find_file(pattern, true, run_state.use_attributes); found; found = find_file(pattern, false, run_state.use_attributes)) {
        std::string file = found;
        if (archive_is_own_file(file)) continue;
        std::string directory, name;
        stored_form(file, directory, name);
        if (packing_in_parallel()) settle_queued_name(name);
        if (entry_exists(directory, name)) pack_file(file, entry_header.time);
        else if (add_missing) pack_file(file, NO_TIME_LIMIT);
    }
    if (!run_state.recurse) return;
    std::string below = pattern;
    SubdirHandle handle;
    while (find_subdir(below, handle, run_state.use_attributes)) lookup_pattern(below, add_missing);
}

}  // namespace

void print_backspaces(size_t n) { console_write(ConsoleStream::out, std::string(n, '\b')); }

void pack_file(const std::string& path, int64_t limit) {
    if (packing_in_parallel()) queue_pack_file(path, limit);
    else pack_file_in_turn(path, limit);
}

void pack_file_in_turn(const std::string& path, int64_t limit) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) fatal(MSG_OPEN_FILE, path.c_str());
    FileCloser closer{file};
    // A file dated 1970-01-01 00:00:00 (time 0) is still added by a and u.
    if (limit != NO_TIME_LIMIT && file_get_time(file) <= static_cast<uint32_t>(limit)) return;
    std::printf("\n");

    off_t length = ::lseek(file, 0, SEEK_END);
    uint64_t size = length < 0 ? 0 : static_cast<uint64_t>(length);
    if (size > SIZE_LIMIT) fatal(MSG_FILE_TOO_LARGE, path.c_str());
    std::string directory, name;
    stored_form(path, directory, name);
    // The count is 16 bits: past the limit only a replacement may be added.
    if (archive.count >= ENTRY_LIMIT && !entry_exists(directory, name)) fatal(MSG_TOO_MANY_ENTRIES);

    progress_total = static_cast<uint32_t>(size);
    uint64_t best_size = size;
    int best = 0;
    entry_header.path = directory;
    entry_header.name = name;
    archive_begin_entry();

    std::string shown = safe_text(path);
    for (int i = run_state.try_last; i >= 1; --i) {
        uint64_t written = pack_trial(file, size, shown, run_state.try_list[i]);
        if (written < best_size) {
            best = i;
            best_size = written;
        }
    }
    // Position 1 ran last; any other winner has been overwritten since.
    if (best != 1) pack_trial(file, size, shown, run_state.try_list[best]);
    print_rate(stream_in_count(), stream_out_count());

    entry_header.time = file_get_time(file);
    entry_header.crc = stream_crc();
    entry_header.compressed_size = stream_out_count();
    entry_header.version = FORMAT_VERSION;
    entry_header.original_size = stream_in_count();
    entry_header.method = run_state.try_list[best];
    get_attributes(path);
    archive_end_entry();
    if (run_state.move_files) note_moved_file(path);
}

bool add_pattern(const std::string& pattern) {
    bool found_any = false;
    for (const char* found = find_file(pattern, true, run_state.use_attributes); found; found = find_file(pattern, false, run_state.use_attributes)) {
        std::string file = found;
        if (archive_is_own_file(file)) continue;
        found_any = true;
        pack_file(file, NO_TIME_LIMIT);
    }
    if (!run_state.recurse) return found_any;
    std::string below = pattern;
    SubdirHandle handle;
    while (find_subdir(below, handle, run_state.use_attributes)) found_any |= add_pattern(below);
    return found_any;
}

void freshen_pattern(const std::string& pattern) { lookup_pattern(pattern, false); }
void update_pattern(const std::string& pattern) { lookup_pattern(pattern, true); }

void add_files() {
    bool found_any = false;
    ParallelPacking(thread_count()).run([&] {
        for (const std::string& argument : run_state.file_args) found_any |= add_pattern(argument);
    });
    std::printf("\n");
    if (!found_any) fatal(MSG_NO_FILES, run_state.file_args.back().c_str());
}

void freshen_files() {
    ParallelPacking(thread_count()).run([] {
        for (const std::string& argument : run_state.file_args) freshen_pattern(argument);
    });
    std::printf("\n");
}

void update_files() {
    ParallelPacking(thread_count()).run([] {
        for (const std::string& argument : run_state.file_args) update_pattern(argument);
    });
    std::printf("\n");
}

void move_files_finish() {
    // archive_close has written the count and flushed the archive to disk.
    for (const std::string& path : add_state.moved) ::unlink(path.c_str());
    add_state.moved.clear();
}

}  // namespace zq
