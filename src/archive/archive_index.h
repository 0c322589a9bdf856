// The index of the open archive: every counted entry's header in archive
// order, read in one buffered pass, with a hash from exact path and name to
// the entries that carry them. Kept current on append and delete.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"

namespace zq {

// One entry, packed: the header's numbers, and its path and name as spans
// of the index's text store (entries of one folder share one path).
struct IndexedEntry {
    // flags
    static constexpr uint8_t LIVE = 1;            // counted and not deleted in this run
    static constexpr uint8_t STORED_DELETED = 2;  // the header is a deleted one (0xFF)
    static constexpr uint8_t HAS_BLOCK = 4;       // the header carries a machine-specific block
    static constexpr uint8_t BLOCK_SEEN = 8;      // some entry at or before this one has a block
    static constexpr uint8_t PATH_UNCLOSED = 16;  // reading it warns (27)
    static constexpr uint8_t PAST_END = 32;       // its data reaches past the end of the file (23 when read)
    static constexpr uint8_t OVER_LIMITS = 64;    // a reader would refuse its path or name (23 when read)
    static constexpr uint8_t NAME_SAFE = 128;     // see EntryHeader::name_safe

    uint64_t pos = 0;  // offset of the header
    uint32_t compressed_size = 0;
    uint32_t original_size = 0;
    uint32_t crc = 0;
    uint32_t time = 0;
    uint32_t name_at = 0;  // in the text store
    uint32_t path_at = 0;
    uint16_t path_length = 0;  // local form; empty for an unclosed 0xFE part
    uint16_t header_size = 0;
    uint8_t name_length = 0;
    uint8_t type = 0;        // version << 4 | method; unused for a stored deleted header
    uint8_t attributes = 0;  // of the nearest block at or before this entry (with BLOCK_SEEN)
    uint8_t flags = 0;

    bool is(uint8_t flag) const { return (flags & flag) != 0; }
    bool live() const { return is(LIVE); }
    // Deleted in this run (the commit leaves it out).
    bool dropped() const { return (flags & (LIVE | STORED_DELETED)) == 0; }
    uint64_t size() const { return static_cast<uint64_t>(header_size) + compressed_size; }
    uint64_t end() const { return pos + size(); }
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
    bool reach(size_t k) { return k < size_ || read_through(k); }
    void read_all() { reach(SIZE_MAX); }
    bool complete() const { return complete_; }

    size_t size() const { return size_; }
    const IndexedEntry& operator[](size_t k) const { return entry(k); }
    std::string_view path(size_t k) const {
        const IndexedEntry& e = entry(k);
        return std::string_view(text(e.path_at), e.path_length);
    }
    std::string_view name(size_t k) const {
        const IndexedEntry& e = entry(k);
        return std::string_view(text(e.name_at), e.name_length);
    }
    // Entry k as a reader gets its header; the attribute byte is left as it
    // is (a scan carries it over from the entries before).
    void header_of(size_t k, EntryHeader& h) const;

    // True when every entry reads back without a warning or an error, so
    // that an exact lookup may skip the entries before its match.
    bool quiet() const { return noisy_ == 0; }

    // The first live entry at or after from whose path and name equal these
    // byte for byte; size() when there is none. Needs a complete index.
    size_t find_exact(std::string_view path, std::string_view name, size_t from);

    // The last live entry (size() when none): where a scan that finds
    // nothing stops.
    size_t last_live();

    // Appends the entry just written at pos from entry_header (its
    // header_size and compressed_size give its length), as a reader will
    // get it back.
    void append_written(uint64_t pos, bool exclude_paths);
    void kill(size_t k) {
        entry(k).flags &= static_cast<uint8_t>(~IndexedEntry::LIVE);
        if (k == last_live_) last_live_known_ = false;
    }

private:
    static size_t key_hash(std::string_view path, std::string_view name);
    void hash_insert(uint32_t k);
    void hash_build(size_t live);
    // Appends e, with the attribute byte a scan carries to it.
    void push(IndexedEntry e);
    bool read_through(size_t k);
    // Sets e's path from its stored form, sharing the text of the entry
    // before when the two are stored alike.
    void set_path(IndexedEntry& e, std::string_view stored) {
        if (stored.empty()) {  // as most paths are
            e.path_at = 0;
            e.path_length = 0;
        } else {
            set_stored_path(e, stored);
        }
    }
    void set_stored_path(IndexedEntry& e, std::string_view stored);

    // Entries and texts are kept in chunks that never move: growing costs
    // neither a copy nor a second, larger block beside the first.
    static constexpr size_t ENTRY_CHUNK_BITS = 9;
    static constexpr size_t ENTRY_CHUNK = size_t{1} << ENTRY_CHUNK_BITS;
    static constexpr size_t TEXT_CHUNK_BITS = 16;
    static constexpr size_t TEXT_CHUNK = size_t{1} << TEXT_CHUNK_BITS;
    static constexpr size_t TEXT_SPARE = 16;  // room a fixed-size copy may overrun
    IndexedEntry& entry(size_t k) const { return entry_chunks_[k >> ENTRY_CHUNK_BITS][k & (ENTRY_CHUNK - 1)]; }
    const char* text(uint32_t at) const {
        return text_chunks_.empty() ? nullptr : text_chunks_[at >> TEXT_CHUNK_BITS].get() + (at & (TEXT_CHUNK - 1));
    }
    // Where a text of n bytes (n + TEXT_SPARE at most TEXT_CHUNK) goes.
    char* text_room(size_t n, uint32_t& at) {
        if (text_used_ + n + TEXT_SPARE > TEXT_CHUNK) new_text_chunk();
        at = text_base_ | static_cast<uint32_t>(text_used_);
        char* to = text_tail_ + text_used_;
        text_used_ += n;
        return to;
    }
    uint32_t put_text(std::string_view s) {
        uint32_t at = 0;
        if (s.empty()) return at;
        s = s.substr(0, TEXT_CHUNK - TEXT_SPARE);  // only what is over the limits is longer
        std::memcpy(text_room(s.size(), at), s.data(), s.size());
        return at;
    }
    // put_text of a short name with at least 16 bytes readable from its
    // start: one fixed-size copy.
    uint32_t put_short_text(std::string_view s) {
        uint32_t at = 0;
        std::memcpy(text_room(s.size(), at), s.data(), TEXT_SPARE);
        return at;
    }
    void new_text_chunk();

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
    std::vector<std::unique_ptr<IndexedEntry[]>> entry_chunks_;
    size_t size_ = 0;
    // Names and paths, back to back; text_used_ bytes of the last chunk taken.
    std::vector<std::unique_ptr<char[]>> text_chunks_;
    char* text_tail_ = nullptr;  // the last chunk
    uint32_t text_base_ = 0;     // its number, shifted into place
    size_t text_used_ = TEXT_CHUNK;
    // What push carries from the entry before: a block seen, and the byte.
    bool carry_block_ = false;
    uint8_t carry_attributes_ = 0;
    std::string last_stored_;  // the stored path of the last entry read or appended
    bool last_unclosed_ = false;
    uint32_t last_path_at_ = 0;
    uint16_t last_path_length_ = 0;
    // Open addressing over entry numbers, at most 3/4 full; the entries
    // themselves hold the keys, so a slot costs four bytes.
    static constexpr uint32_t NO_ENTRY = UINT32_MAX;
    std::vector<uint32_t> slots_;
    size_t slots_used_ = 0;
};

extern ArchiveIndex archive_index;

}  // namespace zq
