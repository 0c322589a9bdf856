// The one open archive: opening or creating it, the scan that finds entries,
// the placeholder protocol of adding, and closing with the count written
// back, deleted space compacted away and the data flushed to disk.
#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "archive/format.h"
#include "base/stream.h"
#include "base/break_handler.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/directories.h"
#include "os/paths.h"

namespace zq {

Archive archive;

namespace {

uint64_t known_length = 0;  // a length the archive file had at some point while open

uint64_t position() {
    off_t at = ::lseek(archive.file, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void seek_to(uint64_t at) { ::lseek(archive.file, static_cast<off_t>(at), SEEK_SET); }

uint64_t file_length() {
    struct stat info {};
    if (::fstat(archive.file, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

void write_at(uint64_t at, const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(archive.file, bytes + done, n - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fatal(MSG_WRITE);
        done += static_cast<size_t>(put);
    }
    archive.written = true;
}

long read_at(uint64_t at, uint8_t* bytes, size_t n) {
    for (;;) {
        ssize_t got = ::pread(archive.file, bytes, n, static_cast<off_t>(at));
        if (got >= 0) return got;
        if (errno != EINTR) return 0;
    }
}

// Reads the header at offset at and checks that its data lies in the file.
void read_entry_at(uint64_t at, bool report_path) {
    seek_to(at);
    header_read(report_path);
    uint64_t size = static_cast<uint64_t>(entry_header.header_size) + entry_header.compressed_size;
    // The file only grows while it is open (until compaction): the length is
    // asked for again only when an entry seems to reach past it.
    if (at + size > known_length) known_length = file_length();
    if (at + size > known_length) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
}

uint64_t entry_size() { return static_cast<uint64_t>(entry_header.header_size) + entry_header.compressed_size; }

// Walks every entry up to the count-th live one, so that damage is found
// before anything is written to an archive that is opened for changing.
void archive_check() {
    EntryHeader saved = entry_header;
    uint8_t saved_attributes = attributes;
    uint64_t at = ARCHIVE_HEADER_SIZE;
    for (uint16_t left = archive.count; left > 0;) {
        read_entry_at(at, false);
        if (entry_header.method != ENTRY_DELETED) --left;
        at += entry_size();
    }
    entry_header = saved;
    attributes = saved_attributes;
}

}  // namespace

void archive_mark_damaged() { archive.updatable = false; }

void archive_open(const std::string& name, bool read_only, const ArchiveOptions& options) {
    archive.options = options;
    archive.dead_count = 0;
    archive.written = false;
    archive.closing = false;
    archive.updatable = false;
    archive.name = add_archive_ext(name);
    known_length = 0;
    const char* path = archive.name.c_str();

    // Only a regular file can be an archive; anything else is never opened
    // (a FIFO would block, a directory cannot hold entries).
    struct stat info {};
    bool exists = ::stat(path, &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) fatal(MSG_OPEN_ARCHIVE, path);

    int file = ::open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (file >= 0) {
        archive.file = file;
        uint8_t head[ARCHIVE_HEADER_SIZE];
        long got = read_at(0, head, sizeof head);
        if (got < 2 || head[0] != 'Z' || head[1] != 'Q') fatal(MSG_NOT_ARCHIVE);
        if (got < static_cast<long>(sizeof head)) fatal(MSG_CORRUPTED);
        archive.updatable = true;
        archive.count = archive.count_at_open = static_cast<uint16_t>(head[2] | (head[3] << 8));
        std::printf("\nArchive : %s (%d files)", path, static_cast<int>(archive.count));
        std::fflush(stdout);
        seek_to(ARCHIVE_HEADER_SIZE);
        if (!read_only) archive_check();
        seek_to(ARCHIVE_HEADER_SIZE);
        return;
    }
    if (read_only) fatal(MSG_OPEN_ARCHIVE, path);

    // Created only when no file of that name exists: an existing file that
    // could not be opened is never truncated.
    file = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) fatal(MSG_OPEN_ARCHIVE, path);
    archive.file = file;
    const uint8_t empty[ARCHIVE_HEADER_SIZE] = {'Z', 'Q', 0, 0};
    archive.updatable = true;
    write_at(0, empty, sizeof empty);
    seek_to(ARCHIVE_HEADER_SIZE);
    std::printf("\nNew archive : %s", path);
    std::fflush(stdout);
    archive.count = archive.count_at_open = 0;
}

bool archive_find(const std::string& path_pattern, const std::string& name_pattern, int flags) {
    if (flags & FIND_FIRST) {
        archive.scan_pos = ARCHIVE_HEADER_SIZE;
        archive.scan_left = archive.count;
        archive.scan_name_pattern = name_pattern;
    } else {
        archive.scan_pos += archive.scan_entry_size;
    }
    bool exact = (flags & FIND_EXACT) != 0;
    bool with_path = !path_pattern.empty() || (flags & FIND_PATH);
    while (archive.scan_left > 0) {
        read_entry_at(archive.scan_pos, true);
        archive.scan_entry_size = entry_size();
        if (entry_header.method != ENTRY_DELETED) {
            --archive.scan_left;
            const EntryHeader& h = entry_header;
            bool found = exact ? h.name == archive.scan_name_pattern : name_match(archive.scan_name_pattern, h.name);
            if (found && with_path) found = exact ? h.path == path_pattern : equal_no_case(h.path, path_pattern);
            if (found) {
                if (flags & FIND_DELETE) {
                    const uint8_t deleted = ENTRY_DELETED;
                    write_at(archive.scan_pos, &deleted, 1);
                    ++archive.dead_count;
                    --archive.count;
                }
                return true;
            }
        }
        archive.scan_pos += archive.scan_entry_size;
    }
    return false;
}

void archive_begin_entry() {
    off_t end = ::lseek(archive.file, 0, SEEK_END);
    header_save();
    entry_header.version = ENTRY_DELETED;
    entry_header.method = ENTRY_DELETED;
    entry_header.compressed_size = 0;
    archive.placeholder_pos = end < 0 ? 0 : static_cast<uint64_t>(end);
    header_write();
    header_restore();
    archive.data_start = position();
    ++archive.dead_count;
}

void archive_rewind_entry() { seek_to(archive.data_start); }

void archive_end_entry() {
    uint64_t end = position();
    {
        BreakHold hold;  // older copies dropped and the new one final, or neither
        header_save();
        // The count is 16 bits: one more would wrap to 0 and lose the
        // archive. Refused before anything is dropped, unless an older copy
        // makes room.
        if (archive.count == 0xFFFF) {
            const std::string path = archive.options.exclude_paths ? std::string() : entry_header.path;
            bool same = archive_find(path, entry_header.name, FIND_FIRST | FIND_PATH | FIND_EXACT);
            header_restore();
            if (!same) fatal(MSG_TOO_MANY_ENTRIES);
        }
        archive_drop_same();
        header_restore();
        seek_to(archive.placeholder_pos);
        header_write();
        ++archive.count;
        --archive.dead_count;
        file_truncate(archive.file, end);
        known_length = 0;
        seek_to(end);
    }
    break_check();
}

void archive_drop_same() {
    // Copies: the scan overwrites entry_header.
    const std::string path = archive.options.exclude_paths ? std::string() : entry_header.path;
    const std::string name = entry_header.name;
    const int flags = FIND_PATH | FIND_DELETE | FIND_EXACT;
    if (!archive_find(path, name, FIND_FIRST | flags)) return;
    while (archive_find(path, name, FIND_NEXT | flags)) {
    }
}

void archive_compact() {
    uint8_t* scratch = stream_in.buffer;
    uint64_t read_pos = ARCHIVE_HEADER_SIZE;
    uint64_t write_pos = ARCHIVE_HEADER_SIZE;
    for (uint16_t i = 0; i < archive.count; ++i) {
        read_entry_at(read_pos, false);
        while (entry_header.method == ENTRY_DELETED) {
            read_pos += entry_size();
            read_entry_at(read_pos, false);
        }
        uint64_t left = entry_size();
        if (read_pos == write_pos) {  // nothing deleted before it yet: it stays
            read_pos += left;
            write_pos += left;
            continue;
        }
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, STREAM_BUFFER_SIZE));
            long n = read_at(read_pos, scratch, want);
            if (n <= 0) fatal(MSG_CLEANUP);
            left -= static_cast<uint64_t>(n);
            read_pos += static_cast<uint64_t>(n);
            write_at(write_pos, scratch, static_cast<size_t>(n));
            write_pos += static_cast<uint64_t>(n);
        }
    }
    file_truncate(archive.file, write_pos);
    known_length = 0;
    archive.written = true;
}

void archive_close() {
    if (archive.file < 0) return;
    if (archive.closing || !archive.updatable) {
        // Not an archive, damaged, or a close that failed part way: nothing
        // more is written.
        ::close(archive.file);
        archive.file = -1;
        return;
    }
    archive.closing = true;
    {
        BreakHold hold;  // a break cannot leave a half-compacted archive
        if (archive.count != archive.count_at_open) {
            const uint8_t count[2] = {static_cast<uint8_t>(archive.count & 0xFF),
                                      static_cast<uint8_t>(archive.count >> 8)};
            write_at(2, count, sizeof count);
        }
        if (archive.dead_count != 0) archive_compact();
        if (archive.written && ::fsync(archive.file) != 0) fatal(MSG_WRITE);
    }
    ::close(archive.file);
    archive.file = -1;
    archive.closing = false;
    if (archive.count == 0) ::unlink(archive.name.c_str());
    break_check();
}

}  // namespace zq
