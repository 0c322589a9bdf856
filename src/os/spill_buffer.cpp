// Spill buffer: chunks from the budget's pool, and the unlinked spill file.
#include "os/spill_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"

namespace zq {

namespace {

// Bytes written to a SpillBuffer fill chunks borrowed from the shared MemoryBudget, and go to one
// temporary file once take() returns null. read_out() hands over the chunks first and the file
// ranges after, which is the order of writing because a buffer that has spilled takes no further
// chunk until clear(). The budget's mutex guards the free list and the end of the file, while the
// file transfers run outside it. A buffer has no lock of its own and must be gone before its
// budget, since its destructor gives chunks and ranges back.
uint8_t* map_bytes(size_t n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// A file nobody else can open and that vanishes with its descriptor.
int make_temp_file(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#else
    int fd;
#endif
    // Also reached when the open with O_TMPFILE fails. mkostemp writes the chosen name over the
    // X's, so the unlink below removes the file just made.
    std::string name = folder + "/zq-spill-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

// Unmapping goes by slab, as a chunk is only a slice of one.
MemoryBudget::~MemoryBudget() {
    for (const auto& [slab, bytes] : slabs_) ::munmap(slab, bytes);
    if (file_ >= 0) ::close(file_);
}

uint8_t* MemoryBudget::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
        if (left_ == 0) return nullptr;
        // A budget of 100 KiB starts with left_ at 25: the first slab takes 16 chunks, the second
        // the other 9, and after that only returned chunks can be had.
        const size_t chunks = left_ < SPILL_SLAB / SPILL_CHUNK ? left_ : SPILL_SLAB / SPILL_CHUNK;
        uint8_t* slab = map_bytes(chunks * SPILL_CHUNK);
        if (!slab) return nullptr;
        slabs_.emplace_back(slab, chunks * SPILL_CHUNK);
        left_ -= chunks;
        // Handed out from the slab's start, so a short run of buffers touches few pages.
        for (size_t i = chunks; i-- > 0;) free_.push_back(slab + i * SPILL_CHUNK);
    }
    uint8_t* chunk = free_.back();
    free_.pop_back();
    return chunk;
}

void MemoryBudget::give(uint8_t* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(chunk);
}

size_t MemoryBudget::left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (left_ + free_.size()) * SPILL_CHUNK;
}

bool MemoryBudget::spill(const uint8_t* data, size_t n, uint64_t& at) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_ < 0 && !file_failed_) {
            file_ = make_temp_file(temp_dir_);
            file_failed_ = file_ < 0;
        }
        if (file_ < 0) return false;
        at = end_;
        // Claiming the range under the lock gives each caller its own place, so the writes can
        // overlap in time. end_ never goes back, even when the write fails.
        end_ += n;
    }
    return fd_pwrite_all(file_, data, n, at) == n;
}

bool MemoryBudget::read_back(uint8_t* to, size_t n, uint64_t at) const {
    while (n > 0) {
        const long got = fd_pread(file_, to, n, at);
        // pread may deliver less than asked, so the loop goes on with the rest; an end of file
        // inside the range is a failure.
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

void MemoryBudget::release(uint64_t at, uint64_t n) {
#ifdef FALLOC_FL_PUNCH_HOLE
    // Where holes cannot be punched the space stays until the file goes.
    if (file_ >= 0 && n > 0)
        (void)::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                          static_cast<off_t>(n));
#else
    (void)at;
    (void)n;
#endif
}

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

SpillBuffer::~SpillBuffer() {
    clear();
}

void SpillBuffer::clear() {
    for (uint8_t* chunk : chunks_) budget_.give(chunk);
    chunks_.clear();
    for (const auto& [at, n] : spilled_) budget_.release(at, n);
    spilled_.clear();
    last_fill_ = 0;
    in_memory_ = 0;
    size_ = 0;
    failed_ = false;
}

bool SpillBuffer::write(const uint8_t* data, size_t n) {
    if (failed_) return false;
    // Once spilling, everything after goes to the file too: order is kept.
    while (n > 0 && spilled_.empty()) {
        if (chunks_.empty() || last_fill_ == CHUNK) {
            uint8_t* chunk = budget_.take();
            // The last chunk, if there is one, is full here, so no gap arises between memory and
            // file.
            if (!chunk) break;
            chunks_.push_back(chunk);
            last_fill_ = 0;
        }
        size_t room = CHUNK - last_fill_;
        size_t part = n < room ? n : room;
        std::memcpy(chunks_.back() + last_fill_, data, part);
        last_fill_ += part;
        in_memory_ += part;
        size_ += part;
        data += part;
        n -= part;
    }
    if (n == 0) return true;
    uint64_t at = 0;
    if (!budget_.spill(data, n, at)) {
        // Bytes of this call that already went into chunks stay there and in size_ until clear().
        failed_ = true;
        return false;
    }
    // Writes of one buffer usually follow each other in the file.
    if (!spilled_.empty() && spilled_.back().first + spilled_.back().second == at) spilled_.back().second += n;
    else spilled_.emplace_back(at, n);
    size_ += n;
    return true;
}

bool SpillBuffer::read_out(const std::function<bool(const uint8_t*, size_t)>& sink) const {
    for (size_t i = 0; i < chunks_.size(); ++i) {
        size_t n = i + 1 == chunks_.size() ? last_fill_ : CHUNK;
        if (n > 0 && !sink(chunks_[i], n)) return false;
    }
    if (spilled_.empty()) return true;
    std::vector<uint8_t> block(CHUNK);
    // The pairs are copies, so spilled_ stays intact and the buffer can be read again. A range of
    // 10000 bytes comes out as 4096, 4096 and 1808.
    for (auto [at, left] : spilled_) {
        while (left > 0) {
            const size_t want = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
            if (!budget_.read_back(block.data(), want, at)) return false;
            if (!sink(block.data(), want)) return false;
            at += want;
            left -= want;
        }
    }
    return true;
}

}  // namespace zq
