// Reading the index: one buffered pass over the headers, parsed in place,
// as far as the counted entries go; and the exact lookup by path and name.
#include "archive/archive_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "archive/archive.h"
#include "archive/block_reader.h"
#include "archive/header_scan.h"
#include "base/messages.h"
#include "os/attributes.h"
#include "os/paths.h"

namespace zq {

// Entries are parsed on demand: read_through extends the list from the file until the counted live
// entries are seen, append_written adds what this run wrote, and both store through push, which
// also keeps the hash table and the last live entry current. reset has to run before another file
// is indexed.
ArchiveIndex archive_index;

namespace {

std::unique_ptr<BlockReader> reader;

// A failed fstat gives 0, so the entry being checked then counts as reaching past the end.
uint64_t file_length(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// The mark is set first because fatal does not return, so whatever closes the archive later
// already finds it damaged.
[[noreturn]] void damaged(Message code, const char* argument = nullptr) {
    archive_mark_damaged();
    fatal(code, argument);
}

// Lengths kept in the index's narrow fields. Only an entry that is over
// the reader's limits (and so fatal when met) can be cut here.
template <typename T>
T narrow(size_t n) {
    // Saturates instead of wrapping: 300 as uint8_t becomes 255, not 44.
    return static_cast<T>(std::min<size_t>(n, std::numeric_limits<T>::max()));
}

}  // namespace

void ArchiveIndex::reset(int file, uint16_t count) {
    file_ = file;
    count_ = count;
    seen_ = 0;
    next_ = ARCHIVE_HEADER_SIZE;
    length_ = 0;
    // With a count of 0 nothing may be read, so read_through returns false without creating a
    // reader.
    complete_ = count == 0;
    noisy_ = 0;
    hashed_ = false;
    last_live_known_ = false;
    entry_chunks_.clear();
    size_ = 0;
    text_chunks_.clear();
    text_tail_ = nullptr;
    text_base_ = 0;
    // No chunk exists yet; a full fill level keeps text from being put at the null text_tail_.
    text_used_ = TEXT_CHUNK;
    carry_block_ = false;
    carry_attributes_ = 0;
    last_stored_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    slots_used_ = 0;
    reader.reset();
    if (count > 0) entry_chunks_.reserve((count + ENTRY_CHUNK - 1) / ENTRY_CHUNK);
}

void ArchiveIndex::new_text_chunk() {
    text_chunks_.emplace_back(new char[TEXT_CHUNK]);  // not zeroed: only what is used is touched
    text_tail_ = text_chunks_.back().get();
    // A text offset holds the chunk's number above TEXT_CHUNK_BITS and the place inside it below:
    // the third chunk starts at 2 << TEXT_CHUNK_BITS.
    text_base_ = static_cast<uint32_t>((text_chunks_.size() - 1) << TEXT_CHUNK_BITS);
    text_used_ = 0;
}

// Entries must come in file order, because one without a block inherits the attributes of the
// entry before it, even if those were inherited too. If A has a block and B and C have none, all
// three end with A's attributes; entries ahead of the first block keep BLOCK_SEEN clear.
inline void ArchiveIndex::push(IndexedEntry e) {
    if (e.is(IndexedEntry::HAS_BLOCK)) {
        e.flags |= IndexedEntry::BLOCK_SEEN;
    } else if (carry_block_) {
        e.flags |= IndexedEntry::BLOCK_SEEN;
        e.attributes = carry_attributes_;
    }
    carry_block_ = e.is(IndexedEntry::BLOCK_SEEN);
    carry_attributes_ = e.attributes;
    if (e.flags & (IndexedEntry::PATH_UNCLOSED | IndexedEntry::PAST_END | IndexedEntry::OVER_LIMITS)) ++noisy_;
    const size_t k = size_;
    if (k == entry_chunks_.size() * ENTRY_CHUNK) entry_chunks_.emplace_back(new IndexedEntry[ENTRY_CHUNK]);
    entry(k) = e;
    ++size_;
    if (e.live()) {
        last_live_ = k;
        last_live_known_ = true;
        // Comes after the entry is stored and size_ raised: hash_insert reads its path and name,
        // and a rebuild walks up to size_.
        if (hashed_) hash_insert(static_cast<uint32_t>(k));
    }
}

// Neighbouring entries with the same stored path share one converted copy of the text; the
// conversion runs only when the path changes.
void ArchiveIndex::set_stored_path(IndexedEntry& e, std::string_view stored) {
    if (stored != last_stored_) {
        last_stored_.assign(stored);
        last_unclosed_ = stored_path_unclosed(stored);
        const std::string local = header_local_path(last_stored_, last_unclosed_);
        last_path_at_ = put_text(local);
        last_path_length_ = narrow<uint16_t>(std::min(local.size(), TEXT_CHUNK - TEXT_SPARE));  // as put_text keeps it
    }
    e.path_at = last_path_at_;
    e.path_length = last_path_length_;
    if (last_unclosed_) e.flags |= IndexedEntry::PATH_UNCLOSED;
}

// Ask only for a k not yet in the list: once reading is complete the answer is false, even for an
// entry already held. True means entry k is now indexed.
bool ArchiveIndex::read_through(size_t k) {
    if (complete_) return false;
    if (!reader) reader = std::make_unique<BlockReader>(file_);
    for (size_t n = size_; n <= k; ++n) {
        size_t have = 0;
        const uint8_t* bytes = reader->window(next_, HEADER_MAX, have);
        HeaderView v;
        if (Message error = header_scan(bytes, have, v)) {
            // The view has no terminating zero, and the message needs a C string.
            const std::string name(v.name);
            damaged(error, error == MSG_UNKNOWN_METHOD ? name.c_str() : nullptr);
        }
        IndexedEntry e;  // built here, stored whole: its byte fields may alias anything
        e.pos = next_;
        e.compressed_size = v.compressed_size;
        e.original_size = v.original_size;
        e.crc = v.crc;
        e.time = v.time;
        e.header_size = static_cast<uint16_t>(v.size);
        e.type = v.type;
        uint8_t flags = v.type != ENTRY_DELETED ? IndexedEntry::LIVE : IndexedEntry::STORED_DELETED;
        if (v.name_safe) flags |= IndexedEntry::NAME_SAFE;
        if (!v.block.empty()) {
            flags |= IndexedEntry::HAS_BLOCK;
            e.attributes = machine_info_attributes(v.block);
        }
        e.flags = flags;
        e.name_length = static_cast<uint8_t>(v.name.size());
        // Bytes from the start of the name to the window's end. The short copy needs 16 of them
        // even for a shorter name: 5 characters with 12 bytes left go through put_text.
        const size_t readable = have - static_cast<size_t>(reinterpret_cast<const uint8_t*>(v.name.data()) - bytes);
        e.name_at = !v.name.empty() && v.name.size() <= 16 && readable >= 16 ? put_short_text(v.name) : put_text(v.name);
        set_path(e, v.stored_path);
        // The file only grows while it is open: its length is asked for
        // again only when an entry seems to reach past it.
        const uint64_t end = e.end();
        if (end > length_) {
            length_ = file_length(file_);
            if (end > length_) e.flags |= IndexedEntry::PAST_END;
        }
        next_ = end;
        // Entries stored as deleted are indexed but not counted, so reading passes over them to
        // reach the counted live ones.
        if (e.live()) ++seen_;
        push(e);
        // Nothing can follow an entry that runs past the end, so it ends the pass too, but stays
        // indexed. If the last entry is 4, a request for 4 gives true and one for 6 false.
        if (seen_ == count_ || e.is(IndexedEntry::PAST_END)) {
            complete_ = true;
            reader.reset();
            return n == k;
        }
    }
    return true;
}

void ArchiveIndex::header_of(size_t k, EntryHeader& h) const {
    const IndexedEntry& e = entry(k);
    if (e.is(IndexedEntry::STORED_DELETED)) {
        h.method = ENTRY_DELETED;
        h.version = 0;
    } else {
        // The low half of type is the method, the high half the version: 0x21 gives method 1,
        // version 2.
        h.method = static_cast<uint8_t>(e.type & 0x0F);
        h.version = static_cast<uint8_t>(e.type >> 4);
    }
    h.compressed_size = e.compressed_size;
    h.original_size = e.original_size;
    h.time = e.time;
    h.path.assign(path(k));
    h.name.assign(name(k));
    h.header_size = static_cast<int16_t>(e.header_size);
    h.crc = e.crc;
    h.name_safe = e.is(IndexedEntry::NAME_SAFE);
}

size_t ArchiveIndex::key_hash(std::string_view path, std::string_view name) {
    const size_t a = std::hash<std::string_view>{}(path);
    const size_t b = std::hash<std::string_view>{}(name);
    return a ^ (b + 0x9e3779b97f4a7c15u + (a << 6) + (a >> 2));
}

// live must not be below the number of live entries, or an insert in the loop could start another
// rebuild. The size is a power of two, so a mask can replace the modulo: 10 live entries need 22
// slots and get 32.
void ArchiveIndex::hash_build(size_t live) {
    size_t want = 16;
    while (want < 2 * live + 2) want *= 2;
    slots_.assign(want, NO_ENTRY);
    slots_used_ = 0;
    for (size_t k = 0; k < size_; ++k) {
        if (entry(k).live()) hash_insert(static_cast<uint32_t>(k));
    }
}

void ArchiveIndex::hash_insert(uint32_t k) {
    // At most three quarters fill up, 12 of 16 slots, so a probe always meets an empty slot and
    // ends.
    if (4 * (slots_used_ + 1) > 3 * slots_.size()) {
        // Entries deleted since they were noted are dropped here.
        size_t live = 0;
        for (uint32_t s : slots_) live += s != NO_ENTRY && entry(s).live();
        hash_build(live + 1);  // also inserts k when it is live
        // The rebuild has already entered k; going on would enter it twice.
        if (entry(k).live()) return;
    }
    const size_t mask = slots_.size() - 1;
    size_t i = key_hash(path(k), name(k)) & mask;
    while (slots_[i] != NO_ENTRY) i = (i + 1) & mask;
    slots_[i] = k;
    ++slots_used_;
}

// Searches only the entries indexed so far and returns size_ when none fits. The table is built on
// first use; from then on push maintains it.
size_t ArchiveIndex::find_exact(std::string_view path_, std::string_view name_, size_t from) {
    if (!hashed_) {
        hashed_ = true;
        hash_build(size_);
    }
    size_t best = size_;
    const size_t mask = slots_.size() - 1;
    for (size_t i = key_hash(path_, name_) & mask; slots_[i] != NO_ENTRY; i = (i + 1) & mask) {
        const uint32_t k = slots_[i];
        // Deleted entries keep their slots, so probe chains stay whole, and are skipped here. Of
        // equal entries the lowest at or after from wins: with 3 and 8 equal and from 4, the
        // result is 8.
        if (k >= from && k < best && entry(k).live() && name(k) == name_ && path(k) == path_) best = k;
    }
    return best;
}

size_t ArchiveIndex::last_live() {
    if (!last_live_known_) {
        // Stored as SIZE_MAX rather than size_, which would name a real entry once a deleted one
        // is pushed.
        last_live_ = SIZE_MAX;  // none
        for (size_t k = size_; k-- > 0;) {
            if (entry(k).live()) {
                last_live_ = k;
                break;
            }
        }
        last_live_known_ = true;
    }
    return last_live_ == SIZE_MAX ? size_ : last_live_;
}

// Takes the entry from the global entry_header, which must already hold its final values. Existing
// entries have to be indexed before, since push relies on file order.
void ArchiveIndex::append_written(uint64_t pos, bool exclude_paths) {
    const EntryHeader& h = entry_header;
    IndexedEntry e;
    e.pos = pos;
    e.compressed_size = h.compressed_size;
    e.original_size = h.original_size;
    e.crc = h.crc;
    e.time = h.time;
    e.header_size = static_cast<uint16_t>(h.header_size);
    e.type = static_cast<uint8_t>(((h.version & 0x0F) << 4) | (h.method & 0x0F));
    // HAS_BLOCK makes push keep these attributes instead of the carried ones.
    uint8_t flags = IndexedEntry::LIVE | IndexedEntry::HAS_BLOCK;
    e.attributes = h.attributes;
    if (stored_name_safe(h.name)) flags |= IndexedEntry::NAME_SAFE;
    const std::string stored = exclude_paths ? std::string() : path_to_stored(h.path);
    // Checked on the full lengths, before the name is cut to fit its field.
    if (stored.size() > PATH_LIMIT || h.name.size() > NAME_LIMIT) flags |= IndexedEntry::OVER_LIMITS;
    e.flags = flags;
    e.name_length = narrow<uint8_t>(h.name.size());
    e.name_at = put_text(std::string_view(h.name).substr(0, e.name_length));
    set_path(e, stored);
    push(e);
}

}  // namespace zq
