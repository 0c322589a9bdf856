// The e, x and t drivers: each matching member is unpacked through its
// method, never past its original size, and its CRC-32 checked.
#include "commands/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/messages.h"
#include "base/safe_text.h"
#include "base/stream.h"
#include "commands/add.h"
#include "commands/ask_user.h"
#include "commands/drivers.h"
#include "commands/run_state.h"
#include "os/attributes.h"
#include "os/file_search.h"
#include "os/paths.h"
#include "os/safe_open.h"
#include "os/times.h"

namespace zq {

namespace {

struct ExtractState {
    bool crc_failed = false;  // some member of this run failed its CRC check
    UniqueFd root;            // the folder extracted into, opened on first use
} extract_state;

// Every output path is taken below this folder, never through a link.
int extraction_root() {
    if (extract_state.root.get() < 0) {
        extract_state.root.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (extract_state.root.get() < 0) fatal(MSG_OPEN_FILE, ".");
    }
    return extract_state.root.get();
}

// Unpacks the current entry (the archive stands at its data) into file, or
// only counts and checks it when file is NO_FILE; prints the progress line.
void unpack_entry(int file, const char* verb, const std::string& shown) {
    stream_set_input(archive.file, 0);
    // CPY data is the file itself: never read past the entry's own bytes.
    if (entry_header.method == METHOD_CPY) stream_limit_input(entry_header.compressed_size);
    stream_set_output(file, STREAM_CRC | STREAM_PROGRESS);
    stream_name_output(shown.c_str());
    stream_out_limit = entry_header.original_size;
    std::string text = safe_text(shown);
    std::printf("\n%s %s        %s", verb, method_table[entry_header.method].name, text.c_str());
    print_backspaces(text.size() + 7);
    std::fflush(stdout);
    if (entry_header.original_size != 0) method_table[entry_header.method].unpack();
    else std::printf("100 %%");
    stream_name_output(nullptr);
    std::fflush(stdout);
}

// A member whose stream ends before its original size is damaged too, even
// when the bytes it gave have the stored CRC-32; so is a CPY member whose
// two sizes differ, since its packed data is the file itself.
void check_crc() {
    bool sizes_agree = entry_header.method != METHOD_CPY || entry_header.compressed_size == entry_header.original_size;
    if (sizes_agree && stream_crc() == entry_header.crc && stream_out_count() == entry_header.original_size) return;
    warn(MSG_CRC);
    extract_state.crc_failed = true;
}

bool is_the_archive(const struct stat& info) {
    struct stat own {};
    return S_ISREG(info.st_mode) && ::fstat(archive.file, &own) == 0 && own.st_dev == info.st_dev &&
           own.st_ino == info.st_ino;
}

// Opens the folder the current entry goes to: directory below the
// extraction root. x asks before creating a missing one; e never creates
// one. False when the member is to be skipped.
bool open_output_folder(const std::string& directory, const std::string& output, UniqueFd& folder) {
    const bool may_create = run_state.with_paths;
    Descent found = open_directory_below(extraction_root(), directory, false, folder);
    if (found == Descent::missing || found == Descent::not_directory) {
        if (!may_create) fatal(MSG_OPEN_FILE, output.c_str());
        if (!ask_user("\nCreate directory %s (y/n/a) ", directory.c_str())) return false;
        found = open_directory_below(extraction_root(), directory, true, folder);
    }
    switch (found) {
        case Descent::found:
            return true;
        case Descent::link:
        case Descent::outside:
            // A link on the way could lead anywhere: the member is not written.
            warn(MSG_STORED_PATH);
            return false;
        default:
            if (may_create) fatal(MSG_MAKE_DIRECTORY, directory.c_str());
            fatal(MSG_OPEN_FILE, output.c_str());
    }
}

void extract_entry(const std::string& pattern_directory) {
    progress_total = entry_header.original_size;
    const std::string& directory = run_state.with_paths ? entry_header.path : pattern_directory;
    const std::string output = join_path(directory, entry_header.name);
    const std::string& name = entry_header.name;
    UniqueFd folder;
    if (!open_output_folder(directory, output, folder)) return;
    // A link there counts as an existing file: asked about, then replaced.
    struct stat existing {};
    if (entry_status(folder.get(), name, existing)) {
        // Writing over the archive being read would destroy it.
        if (is_the_archive(existing)) fatal(MSG_OPEN_FILE, output.c_str());
        if (!ask_user("\nOverwrite file %s ? (y/n/a) ", output.c_str())) return;
    }
    UniqueFd file(create_output_file(folder.get(), name));
    if (file.get() < 0) fatal(MSG_OPEN_FILE, output.c_str());
    try {
        unpack_entry(file.get(), "Unpacking", output);
        // Through the descriptor: the name could be a link by now.
        file_set_time(file.get(), run_state.touch ? time_now() : entry_header.time);
        check_crc();
        if (run_state.use_attributes) set_attributes(file.get());
        // A write the file system could not complete may show only here.
        if (::close(file.release()) != 0 && errno != EINTR) fatal(MSG_WRITE, output.c_str());
    } catch (const FatalError& error) {
        // A file cut short by a full disk is no use to anyone: it goes.
        if (error.code == MSG_WRITE) ::unlinkat(folder.get(), name.c_str(), 0);
        throw;
    }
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
