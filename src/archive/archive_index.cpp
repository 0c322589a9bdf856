// Reading the index: one buffered pass over the headers, as far as the
// counted entries go, and the exact lookup by path and name.
#include "archive/archive_index.h"

#include <sys/stat.h>

#include <algorithm>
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
    by_key_.clear();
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
    if (hashed_ && e.live) by_key_[key(e.header.path, e.header.name)].push_back(static_cast<uint32_t>(k));
}

void ArchiveIndex::append(IndexedEntry entry) {
    entries_.push_back(std::move(entry));
    note(entries_.size() - 1);
}

size_t ArchiveIndex::find_exact(const std::string& path, const std::string& name, size_t from) {
    if (!hashed_) {
        hashed_ = true;
        by_key_.reserve(entries_.size());
        for (size_t k = 0; k < entries_.size(); ++k) {
            const IndexedEntry& e = entries_[k];
            if (e.live) by_key_[key(e.header.path, e.header.name)].push_back(static_cast<uint32_t>(k));
        }
    }
    auto it = by_key_.find(key(path, name));
    if (it == by_key_.end()) return entries_.size();
    std::vector<uint32_t>& at = it->second;
    // Entries deleted since they were noted go from the list here.
    at.erase(std::remove_if(at.begin(), at.end(), [&](uint32_t k) { return !entries_[k].live; }), at.end());
    auto found = std::lower_bound(at.begin(), at.end(), from);
    if (found == at.end()) {
        if (at.empty()) by_key_.erase(it);
        return entries_.size();
    }
    return *found;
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
