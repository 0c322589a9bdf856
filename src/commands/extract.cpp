// The e, x and t drivers: each matching member is unpacked through its
// method, never past its original size, and its CRC-32 checked.
#include "commands/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/stream.h"
#include "commands/add.h"
#include "commands/ask_user.h"
#include "commands/drivers.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "base/safe_text.h"
#include "os/attributes.h"
#include "os/directories.h"
#include "os/file_search.h"
#include "os/paths.h"
#include "os/times.h"

namespace zq {

namespace {

struct ExtractState {
    bool crc_failed = false;  // some member of this run failed its CRC check
} extract_state;

struct FileCloser {
    int file;
    ~FileCloser() {
        if (file >= 0) ::close(file);
    }
};

// Unpacks the current entry (the archive stands at its data) into file, or
// only counts and checks it when file is NO_FILE; prints the progress line.
void unpack_entry(int file, const char* verb, const std::string& shown) {
    stream_set_input(archive.file, 0);
    stream_set_output(file, STREAM_CRC | STREAM_PROGRESS);
    stream_out_limit = entry_header.original_size;
    std::string text = safe_text(shown);
    std::printf("\n%s %s        %s", verb, method_table[entry_header.method].name, text.c_str());
    print_backspaces(text.size() + 7);
    std::fflush(stdout);
    if (entry_header.original_size != 0) method_table[entry_header.method].unpack();
    else std::printf("100 %%");
    std::fflush(stdout);
}

// A member whose stream ends before its original size is damaged too, even
// when the bytes it gave have the stored CRC-32.
void check_crc() {
    if (stream_crc() == entry_header.crc && stream_out_count() == entry_header.original_size) return;
    warn(MSG_CRC);
    extract_state.crc_failed = true;
}

void extract_entry(const std::string& pattern_directory) {
    progress_total = entry_header.original_size;
    std::string output;
    if (run_state.with_paths) {
        const std::string& directory = entry_header.path;
        if (!is_directory(directory)) {
            if (!ask_user("\nCreate directory %s (y/n/a) ", directory.c_str())) return;
            if (!make_path(directory)) fatal(MSG_MAKE_DIRECTORY, directory.c_str());
        }
        output = join_path(directory, entry_header.name);
    } else {
        output = join_path(pattern_directory, entry_header.name);
    }
    if (file_exists(output)) {
        // Writing over the archive being read would destroy it.
        if (same_file(output, archive.name)) fatal(MSG_OPEN_FILE, output.c_str());
        if (!ask_user("\nOverwrite file %s ? (y/n/a) ", output.c_str())) return;
    }
    FileCloser closer{::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (closer.file < 0) fatal(MSG_OPEN_FILE, output.c_str());
    unpack_entry(closer.file, "Unpacking", output);
    ::close(closer.file);
    closer.file = -1;
    check_crc();
    file_set_time(output, run_state.touch ? time_now() : entry_header.time);
    if (run_state.use_attributes) set_attributes(output);
}

void test_entry(const std::string& pattern_directory) {
    progress_total = entry_header.original_size;
    unpack_entry(NO_FILE, "Testing", join_path(pattern_directory, entry_header.name));
    check_crc();
}

// Runs act on every entry that matches pattern; message 12 when none does.
template <typename Act>
void each_match(const std::string& pattern, Act act) {
    std::string directory = pattern;
    std::string name = split_path(directory);
    if (!archive_find(directory, name, FIND_FIRST)) fatal(MSG_NO_MATCH);
    do {
        // A stored name that could name a place outside the folder is refused.
        if (entry_header.name_safe) act(directory);
        else warn(MSG_STORED_PATH);
    } while (archive_find(directory, name, FIND_NEXT));
}

}  // namespace

void extract_pattern(const std::string& pattern) { each_match(pattern, extract_entry); }
void test_pattern(const std::string& pattern) { each_match(pattern, test_entry); }

void extract_files() {
    for (const std::string& argument : run_state.file_args) extract_pattern(argument);
    std::printf("\n");
}

void test_files() {
    for (const std::string& argument : run_state.file_args) test_pattern(argument);
    std::printf("\n");
}

int run_exit_code() { return extract_state.crc_failed ? MSG_CRC : 0; }

}  // namespace zq
