// The one open archive: opening or creating it under a lock, the scan that
// finds entries, the placeholder protocol of adding, and the commit on close.
//
// What a crash may leave is always the archive as before the command or as
// after it. New entries go in place behind the counted ones and are flushed
// before the count that takes them in is written; until then readers never
// reach them and the next writer cuts them off. Deletions stay in memory;
// closing writes the kept entries to a temporary file beside the archive,
// flushes it and renames it over the archive. An archive that counts no
// entry is made in a temporary file from the start, so a count of 0 never
// has entries behind it.
#include "archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "archive/archive_index.h"
#include "archive/format.h"
#include "base/break_handler.h"
#include "base/fd_io.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/directories.h"
#include "os/file_replace.h"
#include "os/paths.h"

namespace zq {

Archive archive;

namespace {

// Device and inode of an open descriptor, asked for once while it stays the
// same descriptor (the archive's files do not change identity while open).
struct Identity {
    int file = -1;
    dev_t device = 0;
    ino_t inode = 0;
};
Identity own_identity[2];

NameMatcher scan_matcher;  // the scan's name pattern

bool identity_of(int file, Identity& known) {
    if (file < 0) return false;
    if (known.file != file) {
        struct stat info {};
        if (::fstat(file, &info) != 0) return false;
        known = {file, info.st_dev, info.st_ino};
    }
    return true;
}

constexpr size_t COPY_CHUNK = 1 << 20;  // compaction copies in large reads and writes
constexpr uint8_t EMPTY_ARCHIVE[ARCHIVE_HEADER_SIZE] = {'Z', 'Q', 0, 0};

uint64_t position() {
    off_t at = ::lseek(archive.file, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void seek_to(uint64_t at) { ::lseek(archive.file, static_cast<off_t>(at), SEEK_SET); }

uint64_t file_length(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// All n bytes at offset at; false on an error (errno set).
bool put_all(int file, uint64_t at, const uint8_t* bytes, size_t n) { return fd_pwrite_all(file, bytes, n, at) == n; }

void write_at(int file, uint64_t at, const uint8_t* bytes, size_t n) {
    if (!put_all(file, at, bytes, n)) fatal(MSG_WRITE);
}

long read_at(int file, uint64_t at, uint8_t* bytes, size_t n) { return fd_pread(file, bytes, n, at); }

void write_count(int file, uint16_t count) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    write_at(file, 2, bytes, sizeof bytes);
}

void flush(int file) {
    if (::fsync(file) != 0) fatal(MSG_WRITE);
}

void cut(int file, uint64_t length) {
    if (file_truncate(file, length) != 0) fatal(MSG_TRUNCATE);
    if (file == archive.file) archive.length = length;
}

// Reads every counted entry's header into the index, so that damage is
// found before anything is written, and notes where the live entries lie.
void archive_check() {
    archive_index.read_all();
    size_t n = archive_index.size();
    if (n > 0 && archive_index[n - 1].is(IndexedEntry::PAST_END)) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
    archive.entries_at_open = n;
    archive.end = n > 0 ? archive_index[n - 1].end() : ARCHIVE_HEADER_SIZE;
}

// Entry k of the index as a scan that reads it meets it: its block sets the
// attribute byte, a stored path with an unclosed 0xFE part warns (when
// report_path), damage is fatal.
void visit(const IndexedEntry& e, bool report_path) {
    if (e.is(IndexedEntry::OVER_LIMITS)) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
    if (e.is(IndexedEntry::HAS_BLOCK)) entry_header.attributes = e.attributes;
    if (e.is(IndexedEntry::PATH_UNCLOSED) && report_path) warn(MSG_STORED_PATH);
    if (e.is(IndexedEntry::PAST_END)) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
}

// The attribute byte a scan leaves behind after reading entries 0 to k.
void attributes_through(size_t k) {
    const IndexedEntry& e = archive_index[k];
    if (e.is(IndexedEntry::BLOCK_SEEN)) entry_header.attributes = e.attributes;
}

// Entry k's header becomes the current one, with the attribute byte the
// scan has left (visit, attributes_through): a header without a block keeps
// the byte of the one before.
void take_header(size_t k) { archive_index.header_of(k, entry_header); }

// A match found at entry k: the current header, and the archive at its data
// (or, with FIND_DELETE, the entry dropped).
void found_at(size_t k, int flags) {
    const IndexedEntry& e = archive_index[k];
    take_header(k);
    archive.scan_index = k;
    if (flags & FIND_DELETE) {
        archive_index.kill(k);
        ++archive.dropped;
        ++archive.dead_count;
        --archive.count;
    } else {
        seek_to(e.pos + e.header_size);
    }
}

// Exact lookup by hash; the state afterwards is the one a scan over the
// entries would leave.
bool find_by_key(const std::string& path, int flags) {
    size_t from = (flags & FIND_FIRST) ? 0 : archive.scan_index + 1;
    size_t k = archive_index.find_exact(path, archive.scan_name_pattern, from);
    if (k == archive_index.size()) {
        size_t last = archive_index.last_live();
        if (last != archive_index.size() && last + 1 > from) {
            attributes_through(last);
            take_header(last);
        }
        archive.scan_index = archive_index.size();
        archive.scan_left = 0;
        archive.scan_left_known = true;
        return false;
    }
    attributes_through(k);
    archive.scan_left_known = false;
    found_at(k, flags);
    return true;
}

// A new archive appears at its name whole ("ZQ" and a count of 0) and
// already locked: it is made under a temporary name and moved into place
// unless the name exists, so another writer can never find it half written. Returns the descriptor,
// or -1 when a file of that name has appeared meanwhile.
int create_archive(const std::string& path) {
    std::string made;
    int file = create_temporary_beside(path, 0666, made);
    if (file < 0) fatal(MSG_OPEN_ARCHIVE, path.c_str());
    lock_whole_file(file, true);  // nobody else knows the file yet
    bool written = put_all(file, 0, EMPTY_ARCHIVE, sizeof EMPTY_ARCHIVE);
    int error = errno;
    if (written) {
        error = rename_no_replace(made, path) ? 0 : errno;
        if (error == 0) return file;
    }
    ::unlink(made.c_str());
    ::close(file);
    if (!written) fatal(MSG_WRITE);
    // EEXIST: another run made the archive first; ENOENT: its writer took
    // this file for a left-over before it was locked. Either way: open it.
    if (error == EEXIST || error == ENOENT) return -1;
    fatal(MSG_OPEN_ARCHIVE, path.c_str());
    return -1;  // not reached
}

// Opens the file at path and locks it; when another writer replaced the file
// while this one waited, the new one is opened. Returns -1 (errno set) when
// nothing can be opened at path.
int open_locked(const std::string& path, bool read_only) {
    for (;;) {
        int file = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (file < 0) return -1;
        archive.at_path = file;
        while (!lock_whole_file(file, !read_only)) break_check();
        if (path_names_file(path, file)) return file;
        ::close(file);
        archive.at_path = -1;
    }
}

// The archive's directory is where a temporary file goes: beside the file a
// symbolic link at the name leads to, so that the rename replaces that file.
std::string resolved_target(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

// A temporary file beside the archive for the kept entries; fatal 7.
int open_temporary() {
    int file = create_temporary_beside(archive.target, 0600, archive.temporary);
    if (file < 0) fatal(MSG_TEMP_FILE);
    lock_whole_file(file, true);  // it will be the archive: readers wait for its writer
    return file;
}

// Copies the kept entries, in order, from from to to from offset 4 on;
// returns the offset after the last. The two may be one file: entries then
// only move down.
uint64_t copy_kept(int from, int to) {
    std::vector<uint8_t> buffer;
    bool in_kernel = from != to;  // within one file ranges may overlap: the plain copy
    uint64_t write_pos = ARCHIVE_HEADER_SIZE;
    const ArchiveIndex& all = archive_index;
    for (size_t i = 0; i < all.size();) {
        if (!all[i].live()) {
            ++i;
            continue;
        }
        uint64_t start = all[i].pos;
        uint64_t stop = all[i].end();
        for (++i; i < all.size() && all[i].pos == stop && all[i].live(); ++i) stop = all[i].end();
        if (from == to && start == write_pos) {  // nothing deleted before it: it stays
            write_pos = stop;
            continue;
        }
        for (uint64_t at = start; at < stop;) {
            if (in_kernel) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(stop - at, SSIZE_MAX));
                long n = fd_copy_range(from, at, to, write_pos, want);
                if (n > 0) {
                    at += static_cast<uint64_t>(n);
                    write_pos += static_cast<uint64_t>(n);
                    continue;
                }
                // Not offered here, or an error: the plain copy goes on from
                // this point and meets the error again as a read or a write.
                in_kernel = false;
            }
            if (buffer.empty()) buffer.resize(COPY_CHUNK);
            size_t want = static_cast<size_t>(std::min<uint64_t>(stop - at, buffer.size()));
            long n = read_at(from, at, buffer.data(), want);
            if (n <= 0) fatal(MSG_CLEANUP);
            write_at(to, write_pos, buffer.data(), static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
            write_pos += static_cast<uint64_t>(n);
        }
    }
    return write_pos;
}

// True when every kept entry lies before every deleted one and nothing was
// added: the deleted ones can be cut off behind a smaller count.
bool only_tail_deleted(uint64_t& new_end) {
    new_end = ARCHIVE_HEADER_SIZE;
    bool seen_dropped = false;
    for (size_t k = 0; k < archive_index.size(); ++k) {
        const IndexedEntry& e = archive_index[k];
        if (e.dropped()) {
            seen_dropped = true;
        } else if (e.live()) {
            if (seen_dropped) return false;
            new_end = e.end();
        }
    }
    return archive_index.size() == archive.entries_at_open;
}

// Puts the finished temporary file in the archive's place, with the mode
// and owner of the archive, and makes the new name durable.
void replace_with(int temporary) {
    flush(temporary);
    copy_mode_and_owner(archive.at_path, temporary);
    if (::rename(archive.temporary.c_str(), archive.target.c_str()) != 0) fatal(MSG_WRITE);
    archive.temporary.clear();
    if (!sync_directory_of(archive.target)) fatal(MSG_WRITE);
}

// Removes the archive file when it holds nothing past its header.
void remove_if_empty() {
    if (file_length(archive.at_path) == ARCHIVE_HEADER_SIZE && path_names_file(archive.target, archive.at_path))
        ::unlink(archive.target.c_str());
}

// The commit of a writer's run. Returns the descriptor of the file now at the
// archive's name, -1 when nothing was written or the archive was deleted.
int commit() {
    if (archive.building) {
        if (archive.count == 0) {
            remove_if_empty();
            return -1;
        }
        uint64_t end = archive.dropped == 0 ? archive.end : copy_kept(archive.file, archive.file);
        cut(archive.file, end);
        write_count(archive.file, archive.count);
        replace_with(archive.file);
        return archive.file;
    }
    if (archive.dropped == 0) {
        if (archive.count == archive.count_at_open && archive.dead_count == 0) return -1;  // nothing written
        // Off go an unfinished entry and what an earlier run cut short left.
        if (archive.end != file_length(archive.file)) cut(archive.file, archive.end);
        if (archive.count == archive.count_at_open) return -1;
        flush(archive.file);  // the new entries' data and headers before the count
        write_count(archive.file, archive.count);
        flush(archive.file);
        return archive.file;
    }
    if (archive.count == 0) {
        if (path_names_file(archive.name, archive.file)) {
            if (::unlink(archive.target.c_str()) != 0 || !sync_directory_of(archive.target)) fatal(MSG_WRITE);
        }
        return -1;
    }
    uint64_t new_end = 0;
    if (only_tail_deleted(new_end)) {
        write_count(archive.file, archive.count);  // the deleted entries are then left-overs
        flush(archive.file);
        cut(archive.file, new_end);
        return archive.file;
    }
    int temporary = open_temporary();
    archive.file = temporary;  // closed with the archive from here on
    const uint8_t head[ARCHIVE_HEADER_SIZE] = {'Z', 'Q', static_cast<uint8_t>(archive.count & 0xFF),
                                               static_cast<uint8_t>(archive.count >> 8)};
    write_at(temporary, 0, head, sizeof head);
    copy_kept(archive.at_path, temporary);
    replace_with(temporary);
    return temporary;
}

// Closes both descriptors and removes a temporary file that was not used.
void release() {
    if (!archive.temporary.empty()) ::unlink(archive.temporary.c_str());
    archive.temporary.clear();
    if (archive.file >= 0 && archive.file != archive.at_path) ::close(archive.file);
    if (archive.at_path >= 0) ::close(archive.at_path);
    archive.file = archive.at_path = -1;
    archive.entries_at_open = 0;
    archive.dropped = 0;
    archive_index.clear();
    own_identity[0] = own_identity[1] = Identity{};
}

}  // namespace

void archive_mark_damaged() { archive.updatable = false; }

bool archive_is_own_file(const std::string& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return false;
    const int files[2] = {archive.file, archive.at_path};
    for (int i = 0; i < 2; ++i) {
        Identity& known = own_identity[i];
        if (identity_of(files[i], known) && known.device == named.st_dev && known.inode == named.st_ino) return true;
    }
    return false;
}

void archive_open(const std::string& name, bool read_only, const ArchiveOptions& options) {
    archive.options = options;
    archive.dead_count = 0;
    archive.closing = false;
    archive.updatable = false;
    archive.building = false;
    archive.read_only = read_only;
    archive.end = ARCHIVE_HEADER_SIZE;
    archive.entries_at_open = 0;
    archive.dropped = 0;
    archive.temporary.clear();
    archive.name = add_archive_ext(name);
    archive_index.clear();
    const std::string& path = archive.name;

    // Only a regular file can be an archive; anything else is never opened
    // (a FIFO would block, a directory cannot hold entries).
    struct stat info {};
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) fatal(MSG_OPEN_ARCHIVE, path.c_str());

    bool created = false;
    int file = -1;
    while (file < 0) {
        file = open_locked(path, read_only);
        if (file >= 0) break;
        // Created only when no file of that name exists: an existing file
        // that could not be opened is never replaced.
        if (read_only || errno != ENOENT) fatal(MSG_OPEN_ARCHIVE, path.c_str());
        // A symbolic link that leads nowhere: no archive can appear at its name.
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) fatal(MSG_OPEN_ARCHIVE, path.c_str());
        break_check();
        file = create_archive(path);
        if (file >= 0) created = true;
    }
    archive.file = archive.at_path = file;
    archive.target = resolved_target(path);

    uint8_t head[ARCHIVE_HEADER_SIZE];
    long got = read_at(file, 0, head, sizeof head);
    if (got < 2 || head[0] != 'Z' || head[1] != 'Q') fatal(MSG_NOT_ARCHIVE);
    if (got < static_cast<long>(sizeof head)) fatal(MSG_CORRUPTED);
    archive.updatable = true;
    archive.count = archive.count_at_open = static_cast<uint16_t>(head[2] | (head[3] << 8));
    archive_index.reset(file, archive.count);
    if (options.announce) {
        if (created) std::printf("\nNew archive : %s", path.c_str());
        else std::printf("\nArchive : %s (%d files)", path.c_str(), static_cast<int>(archive.count));
        std::fflush(stdout);
    }
    // No count, yet bytes behind it: a damaged count, not an empty archive.
    if (archive.count == 0 && file_length(file) > ARCHIVE_HEADER_SIZE) {
        archive_mark_damaged();
        fatal(MSG_CORRUPTED);
    }
    if (!read_only) {
        remove_stale_temporaries(archive.target);  // what a killed writer left beside it
        archive.length = file_length(file);
        archive_check();
        if (archive.count == 0) {
            int temporary = open_temporary();
            archive.file = temporary;
            archive.building = true;
            write_at(temporary, 0, EMPTY_ARCHIVE, sizeof EMPTY_ARCHIVE);
            archive.length = ARCHIVE_HEADER_SIZE;
        }
    }
    seek_to(ARCHIVE_HEADER_SIZE);
}

bool archive_find(const std::string& path_pattern, const std::string& name_pattern, int flags) {
    bool exact = (flags & FIND_EXACT) != 0;
    if (flags & FIND_FIRST) {
        archive.scan_name_pattern = name_pattern;
        scan_matcher = NameMatcher(name_pattern);
    }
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
            for (size_t i = k; i < archive_index.size(); ++i) archive.scan_left += archive_index[i].live();
        }
    }
    archive.scan_left_known = true;
    bool with_path = !path_pattern.empty() || (flags & FIND_PATH);
    size_t last = archive_index.size();
    for (; archive.scan_left > 0 && archive_index.reach(k); ++k) {
        const IndexedEntry& e = archive_index[k];
        visit(e, true);
        last = k;
        if (!e.live()) continue;
        --archive.scan_left;
        const std::string_view name = archive_index.name(k);
        bool found = exact ? name == archive.scan_name_pattern : scan_matcher(name);
        if (found && with_path) {
            const std::string_view path = archive_index.path(k);
            found = exact ? path == path_pattern : equal_no_case(path, path_pattern);
        }
        if (found) {
            found_at(k, flags);
            return true;
        }
    }
    if (last != archive_index.size()) take_header(last);
    archive.scan_index = k;
    return false;
}

void archive_begin_entry() {
    header_save();
    entry_header.version = ENTRY_DELETED;
    entry_header.method = ENTRY_DELETED;
    entry_header.compressed_size = 0;
    archive.placeholder_pos = archive.end;
    size_t size = header_write(static_cast<int64_t>(archive.end));
    header_restore();
    archive.data_start = archive.end + size;
    archive.entry_runs = 0;
    seek_to(archive.data_start);
    ++archive.dead_count;
}

void archive_rewind_entry() {
    ++archive.entry_runs;
    seek_to(archive.data_start);
}

namespace {

// The offsets of the live entries whose path and name equal the current
// header's exactly (with switch e: name alone, among entries without path).
std::vector<size_t> same_entries() {
    // Copies: the scan overwrites entry_header.
    const std::string path = archive.options.exclude_paths ? std::string() : entry_header.path;
    const std::string name = entry_header.name;
    std::vector<size_t> found;
    const int flags = FIND_PATH | FIND_EXACT;
    for (bool ok = archive_find(path, name, FIND_FIRST | flags); ok; ok = archive_find(path, name, FIND_NEXT | flags))
        found.push_back(archive.scan_index);
    return found;
}

void drop(const std::vector<size_t>& indexed) {
    for (size_t k : indexed) {
        archive_index.kill(k);
        ++archive.dropped;
        ++archive.dead_count;
        --archive.count;
    }
}

}  // namespace

void archive_end_entry() {
    uint64_t end = position();
    {
        BreakHold hold;  // older copies dropped and the new one final, or neither
        header_save();
        std::vector<size_t> older = same_entries();
        header_restore();
        // The count is 16 bits: one more would wrap to 0 and lose the
        // archive. Refused unless an older copy makes room.
        if (archive.count == 0xFFFF && older.empty()) fatal(MSG_TOO_MANY_ENTRIES);
        header_write(static_cast<int64_t>(archive.placeholder_pos));
        // A single run into a file that ended at the placeholder leaves
        // nothing behind the data; otherwise an earlier, longer run may have.
        if (archive.entry_runs > 1 || archive.length > end) cut(archive.file, end);
        archive.length = end;
        // Nothing from here on can fail: the new entry and the deletion of
        // its older copies take effect together.
        drop(older);
        entry_header.header_size = static_cast<int16_t>(archive.data_start - archive.placeholder_pos);
        archive_index.append_written(archive.placeholder_pos, archive.options.exclude_paths);
        archive.end = end;
        ++archive.count;
        --archive.dead_count;
        seek_to(end);
    }
    break_check();
}

void archive_drop_same() { drop(same_entries()); }

void archive_close() {
    if (archive.file < 0 && archive.at_path < 0) return;
    if (archive.closing || !archive.updatable || archive.read_only) {
        // A reader, not an archive, damaged, or a close that failed part
        // way: nothing more is written.
        release();
        return;
    }
    archive.closing = true;
    int now_at_name = -1;
    try {
        BreakHold hold;  // a break cannot cut the commit short
        now_at_name = commit();
    } catch (const FatalError&) {
        release();  // the archive as it was; no temporary file left behind
        throw;
    }
    // The data reached the disk, but only under a name that is gone (its
    // folder was removed or renamed meanwhile): the run did not store it.
    bool lost = now_at_name >= 0 && !path_names_file(archive.name, now_at_name);
    release();
    archive.closing = false;
    if (lost) fatal(MSG_OPEN_ARCHIVE, archive.name.c_str());
    break_check();
}

}  // namespace zq
