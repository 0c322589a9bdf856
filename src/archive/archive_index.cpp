// Reading the index: one buffered pass over the headers, as far as the
// counted entries go, and the exact lookup by path and name.
#include "archive/archive_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "archive/archive.h"
#include "archive/block_reader.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/paths.h"

namespace zq {

ArchiveIndex archive_index;

namespace {

std::unique_ptr<BlockReader> reader;

uint64_t file_length(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

[[noreturn]] void damaged(Message code, const char* argument = nullptr) {
    archive_mark_damaged();
    fatal(code, argument);
}

}  // namespace

void ArchiveIndex::reset(int file, uint16_t count) {
    file_ = file;
    count_ = count;
    seen_ = 0;
    next_ = ARCHIVE_HEADER_SIZE;
    length_ = 0;
    complete_ = count == 0;
    noisy_ = 0;
    hashed_ = false;
    last_live_known_ = false;
    entries_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    slots_used_ = 0;
    reader.reset();
    if (count > 0) entries_.reserve(count);
}

bool ArchiveIndex::reach(size_t k) {
    while (entries_.size() <= k) {
        if (complete_) return false;
        if (!reader) reader = std::make_unique<BlockReader>(file_);
        reader->seek(next_);
        IndexedEntry& e = entries_.emplace_back();  // read in place
        e.pos = next_;
        HeaderRead r = header_parse(*reader, e.header);
        if (r.error) {
            const std::string name = e.header.name;
            entries_.pop_back();
            damaged(r.error, r.error == MSG_UNKNOWN_METHOD ? name.c_str() : nullptr);
        }
        e.header.path = header_local_path(r.stored_path, r.path_unclosed);
        e.path_unclosed = r.path_unclosed;
        e.has_block = r.has_block;
        e.attributes = r.block_attributes;
        e.live = e.header.method != ENTRY_DELETED;
        e.size = static_cast<uint64_t>(e.header.header_size) + e.header.compressed_size;
        // The file only grows while it is open: its length is asked for
        // again only when an entry seems to reach past it.
        if (e.pos + e.size > length_) length_ = file_length(file_);
        e.past_end = e.pos + e.size > length_;
        next_ = e.pos + e.size;
        if (e.live) ++seen_;
        if (seen_ == count_ || e.past_end) {
            complete_ = true;
            reader.reset();
        }
        note(entries_.size() - 1);
    }
    return true;
}

void ArchiveIndex::note(size_t k) {
    IndexedEntry& e = entries_[k];
    if (e.live) {
        last_live_ = k;
        last_live_known_ = true;
    }
    e.last_block = e.has_block ? k : (k > 0 ? entries_[k - 1].last_block : SIZE_MAX);
    if (e.path_unclosed || e.past_end || e.over_limits) ++noisy_;
    if (hashed_ && e.live) hash_insert(static_cast<uint32_t>(k));
}

size_t ArchiveIndex::key_hash(const std::string& path, const std::string& name) {
    const size_t a = std::hash<std::string_view>{}(path);
    const size_t b = std::hash<std::string_view>{}(name);
    return a ^ (b + 0x9e3779b97f4a7c15u + (a << 6) + (a >> 2));
}

void ArchiveIndex::hash_build(size_t live) {
    size_t want = 16;
    while (want < 2 * live + 2) want *= 2;
    slots_.assign(want, NO_ENTRY);
    slots_used_ = 0;
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (entries_[k].live) hash_insert(static_cast<uint32_t>(k));
    }
}

void ArchiveIndex::hash_insert(uint32_t k) {
    if (2 * (slots_used_ + 1) > slots_.size()) {
        // Entries deleted since they were noted are dropped here.
        size_t live = 0;
        for (uint32_t s : slots_) live += s != NO_ENTRY && entries_[s].live;
        hash_build(live + 1);  // also inserts k when it is live
        if (entries_[k].live) return;
    }
    const size_t mask = slots_.size() - 1;
    size_t i = key_hash(entries_[k].header.path, entries_[k].header.name) & mask;
    while (slots_[i] != NO_ENTRY) i = (i + 1) & mask;
    slots_[i] = k;
    ++slots_used_;
}

void ArchiveIndex::append(IndexedEntry entry) {
    entries_.push_back(std::move(entry));
    note(entries_.size() - 1);
}

size_t ArchiveIndex::find_exact(const std::string& path, const std::string& name, size_t from) {
    if (!hashed_) {
        hashed_ = true;
        hash_build(entries_.size());
    }
    size_t best = entries_.size();
    const size_t mask = slots_.size() - 1;
    for (size_t i = key_hash(path, name) & mask; slots_[i] != NO_ENTRY; i = (i + 1) & mask) {
        const uint32_t k = slots_[i];
        const IndexedEntry& e = entries_[k];
        if (k >= from && k < best && e.live && e.header.name == name && e.header.path == path) best = k;
    }
    return best;
}

size_t ArchiveIndex::last_live() {
    if (!last_live_known_) {
        last_live_ = SIZE_MAX;  // none
        for (size_t k = entries_.size(); k-- > 0;) {
            if (entries_[k].live) {
                last_live_ = k;
                break;
            }
        }
        last_live_known_ = true;
    }
    return last_live_ == SIZE_MAX ? entries_.size() : last_live_;
}

IndexedEntry ArchiveIndex::written_entry(uint64_t pos, uint64_t size, bool exclude_paths) {
    IndexedEntry e;
    e.pos = pos;
    e.size = size;
    e.header = entry_header;
    e.has_block = true;
    e.attributes = entry_header.attributes;
    e.header.name_safe = stored_name_safe(e.header.name);
    std::string stored = exclude_paths ? std::string() : path_to_stored(entry_header.path);
    e.path_unclosed = std::count(stored.begin(), stored.end(), static_cast<char>(STORED_SKIP)) % 2 != 0;
    e.over_limits = stored.size() > PATH_LIMIT || e.header.name.size() > NAME_LIMIT;
    e.header.path = header_local_path(stored, e.path_unclosed);
    return e;
}

}  // namespace zq
