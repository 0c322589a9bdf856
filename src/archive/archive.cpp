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
#include <memory>

#include "archive/archive_index.h"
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

uint64_t position() {
    off_t at = ::lseek(archive.file, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void seek_to(uint64_t at) { ::lseek(archive.file, static_cast<off_t>(at), SEEK_SET); }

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

// Entry k of the index as a scan that reads it meets it: it becomes the
// current header's source, its block sets the attribute byte, a stored path
// with an unclosed 0xFE part warns (when report_path), damage is fatal.
void visit(const IndexedEntry& e, bool report_path) {
    if (e.over_limits) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
    if (e.has_block) attributes = e.attributes;
    if (e.path_unclosed && report_path) warn(MSG_STORED_PATH);
    if (e.past_end) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
}

// The attribute byte a scan leaves behind after reading entries 0 to k.
void attributes_through(size_t k) {
    for (size_t i = k + 1; i-- > 0;) {
        if (archive_index[i].has_block) {
            attributes = archive_index[i].attributes;
            return;
        }
    }
}

// A match found at entry k: the current header, and the archive at its data.
void found_at(size_t k, int flags) {
    IndexedEntry& e = archive_index[k];
    entry_header = e.header;
    if (flags & FIND_DELETE) {
        const uint8_t deleted = ENTRY_DELETED;
        write_at(e.pos, &deleted, 1);
        archive_index.kill(k);
        ++archive.dead_count;
        --archive.count;
    } else {
        seek_to(e.pos + static_cast<uint64_t>(e.header.header_size));
    }
}

// Exact lookup by hash; the archive's state afterwards is the one a scan
// over the entries would leave.
bool find_by_key(const std::string& path, int flags) {
    size_t from = (flags & FIND_FIRST) ? 0 : archive.scan_index + 1;
    size_t k = archive_index.find_exact(path, archive.scan_name_pattern, from);
    if (k == archive_index.size()) {
        size_t last = archive_index.last_live();
        if (last != archive_index.size() && last + 1 > from) {
            entry_header = archive_index[last].header;
            attributes_through(last);
        }
        archive.scan_index = archive_index.size();
        archive.scan_left = 0;
        return false;
    }
    attributes_through(k);
    archive.scan_index = k;
    archive.scan_left_known = false;
    found_at(k, flags);
    return true;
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
    archive_index.clear();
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
        archive_index.reset(file, archive.count);
        // Damage is found before anything is written to an archive that is
        // opened for changing.
        if (!read_only) {
            archive_index.read_all();
            size_t n = archive_index.size();
            if (n > 0 && archive_index[n - 1].past_end) {
                archive_mark_damaged();
                fatal(MSG_CORRUPTED);
            }
        }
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
    archive_index.reset(file, 0);
}

bool archive_find(const std::string& path_pattern, const std::string& name_pattern, int flags) {
    bool exact = (flags & FIND_EXACT) != 0;
    if (flags & FIND_FIRST) archive.scan_name_pattern = name_pattern;
    if (exact && (flags & FIND_PATH) && archive_index.complete() && archive_index.quiet())
        return find_by_key(path_pattern, flags);
    size_t k;
    if (flags & FIND_FIRST) {
        k = 0;
        archive.scan_left = archive.count;
    } else {
        k = archive.scan_index + 1;
        if (!archive.scan_left_known) {
            archive.scan_left = 0;
            for (size_t i = k; i < archive_index.size(); ++i) archive.scan_left += archive_index[i].live;
        }
    }
    archive.scan_left_known = true;
    bool with_path = !path_pattern.empty() || (flags & FIND_PATH);
    size_t last = archive_index.size();
    for (; archive.scan_left > 0 && archive_index.reach(k); ++k) {
        const IndexedEntry& e = archive_index[k];
        visit(e, true);
        last = k;
        if (!e.live) continue;
        --archive.scan_left;
        const EntryHeader& h = e.header;
        bool found = exact ? h.name == archive.scan_name_pattern : name_match(archive.scan_name_pattern, h.name);
        if (found && with_path) found = exact ? h.path == path_pattern : equal_no_case(h.path, path_pattern);
        if (found) {
            archive.scan_index = k;
            found_at(k, flags);
            return true;
        }
    }
    if (last != archive_index.size()) entry_header = archive_index[last].header;
    archive.scan_index = k;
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
        entry_header.header_size = static_cast<int16_t>(archive.data_start - archive.placeholder_pos);
        archive_index.append(ArchiveIndex::written_entry(archive.placeholder_pos, end - archive.placeholder_pos,
                                                         archive.options.exclude_paths));
        ++archive.count;
        --archive.dead_count;
        file_truncate(archive.file, end);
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
    archive_index.read_all();
    constexpr size_t MOVE_BLOCK = 1 << 20;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[MOVE_BLOCK]);
    uint64_t write_pos = ARCHIVE_HEADER_SIZE;
    size_t n = archive_index.size();
    for (size_t k = 0; k < n;) {
        if (!archive_index[k].live) {
            ++k;
            continue;
        }
        // A run of live entries that lie one after another moves as one.
        uint64_t read_pos = archive_index[k].pos;
        uint64_t left = 0;
        for (; k < n && archive_index[k].live && archive_index[k].pos == read_pos + left; ++k) {
            left += archive_index[k].size;
        }
        if (read_pos == write_pos) {  // nothing deleted before it yet: it stays
            write_pos += left;
            continue;
        }
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, MOVE_BLOCK));
            long got = read_at(read_pos, scratch.get(), want);
            if (got <= 0) fatal(MSG_CLEANUP);
            left -= static_cast<uint64_t>(got);
            read_pos += static_cast<uint64_t>(got);
            write_at(write_pos, scratch.get(), static_cast<size_t>(got));
            write_pos += static_cast<uint64_t>(got);
        }
    }
    file_truncate(archive.file, write_pos);
    archive.written = true;
}

void archive_close() {
    if (archive.file < 0) return;
    if (archive.closing || !archive.updatable) {
        // Not an archive, damaged, or a close that failed part way: nothing
        // more is written.
        ::close(archive.file);
        archive.file = -1;
        archive_index.clear();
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
    archive_index.clear();
    if (archive.count == 0) ::unlink(archive.name.c_str());
    break_check();
}

}  // namespace zq
