// The e, x and t drivers: each matching member is unpacked through its
// method, never past its original size, and its CRC-32 checked.
#include "commands/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/messages.h"
#include "base/safe_text.h"
#include "base/thread_count.h"
#include "base/unique_fd.h"
#include "commands/ask_user.h"
#include "commands/drivers.h"
#include "commands/extract_parallel.h"
#include "commands/progress_line.h"
#include "commands/run_state.h"
#include "commands/run_tally.h"
#include "os/attributes.h"
#include "os/file_search.h"
#include "os/paths.h"
#include "os/safe_open.h"
#include "os/times.h"

namespace zq {

namespace {

struct ExtractState {
    UniqueFd root;  // the folder extracted into, opened on first use
    // The folder of the last member written, so that the members of one
    // folder, which follow each other, do not walk their path again.
    std::string folder_path;
    UniqueFd folder;
    std::vector<std::string> made;  // folders made for the member being prepared
} extract_state;

// Every output path is taken below this folder (the current one, or that
// of -C), never through a link.
int extraction_root() {
    if (extract_state.root.get() < 0) {
        const char* folder = run_state.directory.empty() ? "." : run_state.directory.c_str();
        extract_state.root.reset(::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (extract_state.root.get() < 0) fatal(MSG_OPEN_FILE, folder);
    }
    return extract_state.root.get();
}

// The path and name as stored.
std::string stored_path(const EntryHeader& header = entry_header) { return join_path(header.path, header.name); }

// A member that is not written because its name or path is unsafe.
void skip_unsafe() {
    warn(MSG_STORED_PATH);
    ++run_tally.unsafe;
}

using Unpacked = UnpackResult;

// "\nUnpacking ASC        name" and the backspaces to the percentage.
std::string progress_line(const char* verb, const std::string& shown) {
    std::string text = safe_text(shown);
    std::string line(1, '\n');
    line.append(overall_prefix()).append(verb).append(" ").append(method_table[entry_header.method].name);
    line.append("        ").append(text).append(text.size() + 7, '\b');
    return line;
}

// The current entry's unpack as a queued job does it.
QueuedMember queued_member(const char* verb, const std::string& shown) {
    QueuedMember m;
    m.method = entry_header.method;
    m.original_size = entry_header.original_size;
    m.compressed_size = entry_header.compressed_size;
    const off_t at = ::lseek(archive.file, 0, SEEK_CUR);
    m.data = at < 0 ? 0 : static_cast<uint64_t>(at);
    m.show = progress_shown();
    if (m.show) m.line = progress_line(verb, shown);
    m.output = shown;
    return m;
}

// Unpacks the current entry (the archive stands at its data) into file, or
// only counts and checks it when file is NO_FILE; prints the progress line.
// A write error names shown.
Unpacked unpack_entry(int file, const char* verb, const std::string& shown) {
    const uint32_t size = entry_header.original_size;
    // CPY data is the file itself: never read past the entry's own bytes.
    const uint64_t limit = entry_header.method == METHOD_CPY ? entry_header.compressed_size : FileSource::NO_LIMIT;
    FileSource in(archive.file, {}, limit);
    FileSink out(file, {.crc = true, .progress = progress_shown(), .progress_total = size}, shown.c_str());
    if (progress_shown()) {
        const std::string line = progress_line(verb, shown);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (size != 0) method_table[entry_header.method].unpack(in, out, {.out_limit = size, .copy_limit = size});
    else if (progress_shown()) std::printf("100 %%");
    std::fflush(stdout);
    return {out.count(), out.crc()};
}

// A member whose stream ends before its original size is damaged too, even
// when the bytes it gave have the stored CRC-32; so is a CPY member whose
// two sizes differ, since its packed data is the file itself.
void check_crc(const Unpacked& got, const EntryHeader& header = entry_header) {
    bool sizes_agree = header.method != METHOD_CPY || header.compressed_size == header.original_size;
    if (sizes_agree && got.crc == header.crc && got.count == header.original_size) return;
    warn(MSG_CRC, stored_path(header).c_str());
    ++run_tally.crc_errors;
}

// Times, check and attributes of a member's written file, then its close.
void finish_output(UniqueFd file, const Unpacked& got, const EntryHeader& header, const std::string& output) {
    // Through the descriptor: the name could be a link by now.
    file_set_time(file.get(), run_state.touch ? time_now() : header.time);
    check_crc(got, header);
    if (run_state.use_attributes) set_attributes(file.get(), header.attributes);
    // A write the file system could not complete may show only here.
    if (::close(file.release()) != 0 && errno != EINTR) fatal(MSG_WRITE, output.c_str());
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
        // A question comes in turn, after the lines of the members before it.
        if (!run_state.assume_yes) settle_unpacking();
        bool no_input = false;
        if (!ask_user("\nCreate directory %s (y/n/a) ", directory.c_str(), &no_input)) {
            if (no_input) ++run_tally.unanswered;
            return false;
        }
        // What a member queued on several threads makes, it removes again when
        // a fault before it means it was never to be written.
        found = open_directory_below(extraction_root(), directory, true, folder, &extract_state.made);
    }
    switch (found) {
        case Descent::found:
            return true;
        case Descent::link:
        case Descent::outside:
            // A link on the way could lead anywhere: the member is not written.
            skip_unsafe();
            return false;
        default:
            if (may_create) fatal(MSG_MAKE_DIRECTORY, directory.c_str());
            fatal(MSG_OPEN_FILE, output.c_str());
    }
}

// The folder the current entry goes to, directory below the extraction
// root, kept open for the members that follow; -1 when the member is to be
// skipped.
int output_folder(const std::string& directory, const std::string& output) {
    if (extract_state.folder.get() >= 0 && extract_state.folder_path == directory) return extract_state.folder.get();
    extract_state.folder.reset();
    UniqueFd folder;
    if (!open_output_folder(directory, output, folder)) return -1;
    extract_state.folder = std::move(folder);
    extract_state.folder_path = directory;
    return extract_state.folder.get();
}

void extract_entry(const std::string& pattern_directory) {
    extract_state.made.clear();
    const std::string& directory = run_state.with_paths ? entry_header.path : pattern_directory;
    const std::string output = join_path(directory, entry_header.name);
    const std::string& name = entry_header.name;
    const int folder = output_folder(directory, output);
    if (folder < 0) return;
    // A link there counts as an existing file: asked about, then replaced.
    struct stat existing {};
    const bool exists = entry_status(folder, name, existing);
    if (exists) {
        // A file is written over only once every member before it is done.
        settle_unpacking();
        // Writing over the archive being read would destroy it.
        if (is_the_archive(existing)) fatal(MSG_OPEN_FILE, output.c_str());
        bool no_input = false;
        if (!ask_user("\nOverwrite file %s ? (y/n/a) ", output.c_str(), &no_input)) {
            if (no_input) ++run_tally.unanswered;
            return;
        }
    }
    UniqueFd file(create_output_file(folder, name, exists ? &existing : nullptr));
    if (file.get() < 0) fatal(MSG_OPEN_FILE, output.c_str());
    auto in_turn = [&] {
        try {
            const Unpacked got = unpack_entry(file.get(), "Unpacking", output);
            finish_output(std::move(file), got, entry_header, output);
        } catch (const FatalError& error) {
            // A file cut short by a full disk is no use to anyone: it goes.
            if (error.code == MSG_WRITE) ::unlinkat(folder, name.c_str(), 0);
            throw;
        }
    };
    if (unpacking_in_parallel()) {
        auto undo_now = [&] {
            ::unlinkat(folder, name.c_str(), 0);
            for (auto it = extract_state.made.rbegin(); it != extract_state.made.rend(); ++it)
                ::unlinkat(extraction_root(), it->c_str(), AT_REMOVEDIR);
        };
        if (unpack_at_once(entry_header.compressed_size, entry_header.original_size, in_turn, undo_now)) return;
        auto folder_held = std::make_shared<UniqueFd>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (folder_held->get() < 0) fatal(MSG_OPEN_FILE, output.c_str());
        const EntryHeader header = entry_header;
        // name is a reference bound to the global header: a plain capture of it
        // would go on naming whatever entry the header holds later.
        auto remove = [folder_held, file_name = name] { ::unlinkat(folder_held->get(), file_name.c_str(), 0); };
        auto undo = [remove, made = std::move(extract_state.made), root = extraction_root()] {
            remove();
            for (auto it = made.rbegin(); it != made.rend(); ++it) ::unlinkat(root, it->c_str(), AT_REMOVEDIR);
        };
        extract_state.made.clear();
        queue_unpack(
            queued_member("Unpacking", output), std::move(file),
            [header, output](UniqueFd done, const UnpackResult& got) {
                finish_output(std::move(done), got, header, output);
            },
            [remove](int code) {
                if (code == MSG_WRITE) remove();
            },
            undo);
        return;
    }
    in_turn();
}

void test_entry(const std::string&) {
    auto in_turn = [] { check_crc(unpack_entry(NO_FILE, "Testing", stored_path())); };
    if (unpacking_in_parallel()) {
        if (unpack_at_once(entry_header.compressed_size, entry_header.original_size, in_turn, [] {})) return;
        const EntryHeader header = entry_header;
        queue_unpack(
            queued_member("Testing", stored_path()), UniqueFd(),
            [header](UniqueFd, const UnpackResult& got) { check_crc(got, header); }, [](int) {}, [] {});
        return;
    }
    in_turn();
}

// Runs act on every entry that matches pattern; message 12 when none does.
template <typename Act>
void each_match(const std::string& pattern, Act act) {
    std::string directory = pattern;
    std::string name = split_path(directory);
    if (!archive_find(directory, name, FIND_FIRST)) fatal(MSG_NO_MATCH);
    do {
        ++run_tally.members;
        overall_next(entry_header.original_size);
        // A stored name that could name a place outside the folder is refused.
        if (entry_header.name_safe) act(directory);
        else skip_unsafe();
    } while (archive_find(directory, name, FIND_NEXT));
}

// On a terminal: counts the matching members first, for the overall
// "n of m" of the progress lines.
void count_members() {
    if (!overall_wanted()) return;
    uint32_t members = 0;
    uint64_t bytes = 0;
    for (const std::string& argument : run_state.file_args) {
        std::string directory = argument;
        std::string name = split_path(directory);
        for (bool found = archive_find(directory, name, FIND_FIRST); found;
             found = archive_find(directory, name, FIND_NEXT)) {
            ++members;
            bytes += entry_header.original_size;
        }
    }
    overall_begin(members, bytes);
}

}  // namespace

void extract_pattern(const std::string& pattern) { each_match(pattern, extract_entry); }
void test_pattern(const std::string& pattern) { each_match(pattern, test_entry); }

void extract_files() {
    count_members();
    ParallelUnpacking(thread_count()).run([] {
        for (const std::string& argument : run_state.file_args) extract_pattern(argument);
    });
    if (progress_shown()) std::printf("\n");
}

void test_files() {
    count_members();
    ParallelUnpacking(thread_count()).run([] {
        for (const std::string& argument : run_state.file_args) test_pattern(argument);
    });
    if (progress_shown()) std::printf("\n");
}

}  // namespace zq
