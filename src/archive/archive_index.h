// The index of the open archive: every counted entry's header in archive
// order, read in one buffered pass, with a hash from exact path and name to
// the entries that carry them. Kept current on append and delete.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"

namespace zq {

struct IndexedEntry {
    uint64_t pos = 0;     // offset of the header
    uint64_t size = 0;    // header and packed data
    EntryHeader header;   // as a reader gets it; path empty for an unclosed 0xFE part
    bool live = true;
    bool has_block = false;      // the header carries a machine-specific block
    uint8_t attributes = 0;      // the attribute byte of that block
    bool path_unclosed = false;  // reading it warns (27)
    bool past_end = false;       // its data reaches past the end of the file (23 when read)
    bool over_limits = false;    // a reader would refuse its path or name (23 when read)
    size_t last_block = SIZE_MAX;  // the nearest entry at or before this one with a block
};

class ArchiveIndex {
public:
    // A fresh index of the archive open on file with count live entries;
    // nothing read yet.
    void reset(int file, uint16_t count);
    void clear() { reset(-1, 0); }

    // True when entry k is known, reading further headers as far as needed;
    // false when the counted entries end before k. Damage met while reading
    // is fatal (the messages of header reading, 23 for a header cut short).
    bool reach(size_t k);
    void read_all() { reach(SIZE_MAX); }
    bool complete() const { return complete_; }

    size_t size() const { return entries_.size(); }
    IndexedEntry& operator[](size_t k) { return entries_[k]; }
    const IndexedEntry& operator[](size_t k) const { return entries_[k]; }

    // True when every entry reads back without a warning or an error, so
    // that an exact lookup may skip the entries before its match.
    bool quiet() const { return noisy_ == 0; }

    // The first live entry at or after from whose path and name equal these
    // byte for byte; size() when there is none. Needs a complete index.
    size_t find_exact(const std::string& path, const std::string& name, size_t from);

    // The last live entry (size() when none): where a scan that finds
    // nothing stops.
    size_t last_live();

    void append(IndexedEntry entry);
    void kill(size_t k) {
        entries_[k].live = false;
        if (k == last_live_) last_live_known_ = false;
    }

    // The entry just appended from entry_header and attributes, as a reader
    // will get it back.
    static IndexedEntry written_entry(uint64_t pos, uint64_t size, bool exclude_paths);

private:
    static size_t key_hash(const std::string& path, const std::string& name);
    void hash_insert(uint32_t k);
    void hash_build(size_t live);
    void note(size_t k);

    int file_ = -1;
    uint16_t count_ = 0;   // live entries the file header counts
    uint16_t seen_ = 0;    // live entries read so far
    uint64_t next_ = 0;    // offset of the next header to read
    uint64_t length_ = 0;  // a length the file had
    bool complete_ = true;
    size_t noisy_ = 0;
    bool hashed_ = false;
    size_t last_live_ = 0;
    bool last_live_known_ = false;
    std::vector<IndexedEntry> entries_;
    // Open addressing over entry numbers, at most half full; the entries
    // themselves hold the keys, so a slot costs four bytes.
    static constexpr uint32_t NO_ENTRY = UINT32_MAX;
    std::vector<uint32_t> slots_;
    size_t slots_used_ = 0;
};

extern ArchiveIndex archive_index;

}  // namespace zq
