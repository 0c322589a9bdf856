// The a, f and u drivers and pack_file: every method of the try-list packs
// the file straight into the archive, the smallest output wins.
#include "commands/add.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "base/console_log.h"
#include "base/thread_count.h"
#include "commands/add_parallel.h"
#include "commands/pack_steps.h"
#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/messages.h"
#include "base/safe_text.h"
#include "base/unique_fd.h"
#include "commands/drivers.h"
#include "commands/progress_line.h"
#include "commands/run_state.h"
#include "commands/run_tally.h"
#include "os/attributes.h"
#include "os/directories.h"
#include "os/file_search.h"
#include "os/paths.h"
#include "os/times.h"

namespace zq {

namespace {

struct AddState {
    // Files added with switch m; removed once the archive is safely closed.
    std::vector<std::string> moved;
} add_state;

}  // namespace

// A disk path as the user sees it: relative to the folder of -C, if any.
std::string relative_to_base(const std::string& path) {
    const std::string& base = run_state.directory;
    if (!base.empty() && path.compare(0, base.size(), base) == 0) return path.substr(base.size());
    return path;
}

// The stored form of a disk path: directory part (the folder of -C, root
// and leading dots dropped) and name.
void stored_form(const std::string& path, std::string& directory, std::string& name) {
    directory = relative_to_base(path);
    strip_root(directory);
    name = split_path(directory);
}

namespace {

// True when an --exclude pattern matches the file or folder at path: a
// pattern without a directory part matches the name anywhere, one with a
// directory part only there (both as stored, case-insensitively).
bool excluded(const std::string& path) {
    if (run_state.excludes.empty()) return false;
    std::string directory, name;
    stored_form(path, directory, name);
    for (std::string pattern : run_state.excludes) {
        while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
        strip_root(pattern);
        std::string pattern_name = split_path(pattern);
        if ((pattern.empty() || equal_no_case(pattern, directory)) && name_match(pattern_name, name)) return true;
    }
    return false;
}

// The folder that a pattern carried down by find_subdir now names.
bool excluded_folder(const std::string& pattern) {
    size_t slash = pattern.rfind('/');
    return slash != std::string::npos && excluded(pattern.substr(0, slash));
}

// Set by walk_pattern when the pattern met a file it did not visit: the
// archive itself, or one that --exclude leaves out. Such a pattern is no
// mistake of the user's (a shell's * takes in the archive too).
bool walk_passed_over = false;

// A file argument as searched: taken in the folder of -C unless absolute;
// a folder named on its own stands for its whole tree.
struct Search {
    std::string pattern;
    bool recurse;
};

// The searches of all file arguments; those from later_from on come after
// the one being walked.
std::vector<Search> searches;
size_t later_from = 0;

std::string_view directory_part(const std::string& pattern) {
    return std::string_view(pattern).substr(0, pattern.rfind('/') + 1);
}

// True when a later argument's search reads the folder of pattern again:
// its listing is then kept, so that no folder is read twice in a run.
bool searched_later(const std::string& pattern) {
    const std::string_view folder = directory_part(pattern);
    for (size_t i = later_from; i < searches.size(); ++i) {
        const Search& later = searches[i];
        const std::string_view start = directory_part(later.pattern);
        if (later.recurse ? folder.starts_with(start) : folder == start) return true;
    }
    return false;
}

// Calls visit for each file the pattern finds (never the archive, nor what
// --exclude leaves out), then with recurse for those of each subfolder,
// depth first. True when it found any.
template <typename Visit>
bool walk_pattern(const std::string& pattern, bool recurse, Visit& visit) {
    struct DropWhenDone {
        const std::string& pattern;
        ~DropWhenDone() {
            if (!searched_later(pattern)) file_search_drop(pattern);
        }
    } drop{pattern};
    bool found_any = false;
    const bool hidden = run_state.use_attributes;
    for (const char* found = find_file(pattern, true, hidden); found; found = find_file(pattern, false, hidden)) {
        std::string file = found;
        if (archive_is_own_file(file) || excluded(file)) {
            walk_passed_over = true;
            continue;
        }
        found_any = true;
        visit(file);
    }
    if (!recurse) return found_any;
    std::string below = pattern;
    SubdirHandle handle;
    while (find_subdir(below, handle, hidden)) {
        if (excluded_folder(below)) walk_passed_over = true;
        else found_any |= walk_pattern(below, recurse, visit);
    }
    return found_any;
}

Search search_for(const std::string& argument) {
    std::string path = argument.empty() || argument[0] == '/' ? argument : run_state.directory + argument;
    if (!path.empty() && is_directory(path)) {
        if (path.back() != '/') path += '/';
        return {path + "*.*", true};
    }
    return {path, run_state.recurse};
}

// Runs the walk of every file argument; a later argument that matched no
// file while others did is warning 20 (message 20, fatal, when none did).
// On a terminal the files are gathered first, so that the progress lines
// can show "n of m" without reading any folder twice.
template <typename Visit>
bool walk_arguments(Visit visit) {
    struct Found {
        std::string file;
        uint64_t size;
    };
    const bool gather = overall_wanted();
    std::vector<Found> gathered;
    uint64_t bytes = 0;
    auto take = [&](const std::string& file) {
        if (!gather) return visit(file);
        struct stat info {};
        uint64_t size = ::stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
        gathered.push_back({file, size});
        bytes += size;
    };
    bool found_any = false;
    std::vector<const std::string*> unmatched;
    searches.clear();
    for (const std::string& argument : run_state.file_args) searches.push_back(search_for(argument));
    for (size_t i = 0; i < searches.size(); ++i) {
        const std::string& argument = run_state.file_args[i];
        const Search& search = searches[i];
        later_from = i + 1;
        walk_passed_over = false;
        bool found = walk_pattern(search.pattern, search.recurse, take);
        if (!found && !walk_passed_over) unmatched.push_back(&argument);
        found_any |= found;
    }
    if (gather) {
        overall_begin(static_cast<uint32_t>(gathered.size()), bytes);
        for (const Found& f : gathered) {
            overall_next(f.size);
            visit(f.file);
        }
    }
    run_tally.arguments = static_cast<uint32_t>(run_state.file_args.size());
    if (found_any) {
        for (const std::string* argument : unmatched) warn(MSG_NO_FILES, argument->c_str());
        run_tally.unmatched = static_cast<uint32_t>(unmatched.size());
    }
    return found_any;
}

}  // namespace

// The entry that a file of this stored form would replace, if any.
bool entry_exists(const std::string& directory, const std::string& name) {
    return archive_find(run_state.exclude_paths ? std::string() : directory, name,
                        FIND_FIRST | FIND_PATH | FIND_EXACT);
}

void show_packing_line(const std::string& prefix, uint8_t method, const std::string& shown) {
    console_printf("\r%sPacking %s          %s", prefix.c_str(), method_table[method].name, shown.c_str());
    print_backspaces(shown.size() + 9);
}

// One run of method over the whole file (no more than its measured size)
// into the entry's data.
Trial pack_trial(int file, uint64_t size, const std::string& shown, uint8_t method, const std::string& prefix) {
    ::lseek(file, 0, SEEK_SET);
    archive_rewind_entry();
    const uint32_t total = static_cast<uint32_t>(size);
    FileSource in(file, {.crc = true, .progress = progress_shown(), .progress_total = total}, size);
    FileSink out(archive.file);
    if (progress_shown()) show_packing_line(prefix, method, shown);
    method_table[method].pack(in, out, {.copy_limit = total});
    off_t end = ::lseek(archive.file, 0, SEEK_CUR);
    return {end < 0 ? 0 : static_cast<uint64_t>(end) - archive.data_start, in.count(), out.count(), in.crc()};
}

namespace {

// "%3d.%d %%": out as a percentage of in.
void print_rate(uint32_t in, uint32_t out) {
    if (!progress_shown()) return;
    uint64_t whole = 100, tenth = 0;
    if (in != 0) {
        whole = uint64_t{out} * 100 / in;
        tenth = uint64_t{out} * 1000 / in % 10;
    }
    std::printf("%3d.%d %%", static_cast<int>(whole), static_cast<int>(tenth));
    std::fflush(stdout);
}

}  // namespace

void finish_entry(int file, const std::string& path, const Trial& last, uint8_t method) {
    finish_entry_dated(file_get_time(file), path, last, method);
}

void finish_entry_dated(uint32_t time, const std::string& path, const Trial& last, uint8_t method) {
    print_rate(last.in_count, last.out_count);
    entry_header.time = time;
    entry_header.crc = last.crc;
    entry_header.compressed_size = last.out_count;
    entry_header.version = FORMAT_VERSION;
    entry_header.original_size = last.in_count;
    entry_header.method = method;
    get_attributes(path, entry_header.attributes);
    archive_end_entry();
    if (run_state.move_files) add_state.moved.push_back(path);
}

namespace {

// The driver shared by f and u.
void lookup_files(bool add_missing) {
    ParallelPacking(thread_count()).run([add_missing] {
        walk_arguments([add_missing](const std::string& file) {
            std::string directory, name;
            stored_form(file, directory, name);
            settle_queued_name(directory, name);
            if (entry_exists(directory, name)) pack_file(file, entry_header.time);
            else if (add_missing) pack_file(file, NO_TIME_LIMIT);
        });
    });
    if (progress_shown()) std::printf("\n");
}

}  // namespace

std::string shown_path(const std::string& path) { return safe_text(relative_to_base(path)); }

void pack_file(const std::string& path, int64_t limit) {
    if (packing_in_parallel()) queue_pack_file(path, limit);
    else pack_file_in_turn(path, limit);
}

void pack_file_in_turn(const std::string& path, int64_t limit) {
    UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned) fatal(MSG_OPEN_FILE, path.c_str());
    const off_t length = ::lseek(owned.get(), 0, SEEK_END);
    pack_open_file_in_turn(std::move(owned), length, path, limit);
}

void pack_open_file_in_turn(UniqueFd owned, off_t length, const std::string& path, int64_t limit) {
    const int file = owned.get();
    // A file dated 1970-01-01 00:00:00 (time 0) is still added by a and u.
    if (limit != NO_TIME_LIMIT && file_get_time(file) <= static_cast<uint32_t>(limit)) return;
    if (progress_shown()) std::printf("\n");

    uint64_t size = length < 0 ? 0 : static_cast<uint64_t>(length);
    if (size > SIZE_LIMIT) fatal(MSG_FILE_TOO_LARGE, path.c_str());
    std::string directory, name;
    stored_form(path, directory, name);
    // The count is 16 bits: past the limit only a replacement may be added.
    if (archive.count >= ENTRY_LIMIT && !entry_exists(directory, name)) fatal(MSG_TOO_MANY_ENTRIES);

    uint64_t best_size = size;
    int best = 0;
    entry_header.path = directory;
    entry_header.name = name;
    archive_begin_entry();

    std::string shown = shown_path(path);
    const std::string prefix = overall_prefix();
    Trial last{};  // the run whose data the entry holds
    for (int i = run_state.try_last; i >= 1; --i) {
        last = pack_trial(file, size, shown, run_state.try_list[i], prefix);
        if (last.written < best_size) {
            best = i;
            best_size = last.written;
        }
    }
    // Position 1 ran last; any other winner has been overwritten since.
    if (best != 1) last = pack_trial(file, size, shown, run_state.try_list[best], prefix);
    finish_entry(file, path, last, run_state.try_list[best]);
}

void add_files() {
    bool found_any = false;
    ParallelPacking(thread_count()).run([&found_any] {
        found_any = walk_arguments([](const std::string& file) { pack_file(file, NO_TIME_LIMIT); });
    });
    if (progress_shown()) std::printf("\n");
    if (!found_any) fatal(MSG_NO_FILES, run_state.file_args.back().c_str());
}

void freshen_files() { lookup_files(false); }
void update_files() { lookup_files(true); }

void move_files_finish() {
    // archive_close has written the count and flushed the archive to disk.
    for (const std::string& path : add_state.moved) ::unlink(path.c_str());
    add_state.moved.clear();
}

}  // namespace zq
