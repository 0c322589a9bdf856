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
    std::string name = folder + "/zq-spill-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool write_all(int fd, const uint8_t* data, size_t n) { return fd_write_all(fd, data, n) == n; }

}  // namespace

MemoryBudget::~MemoryBudget() {
    for (const auto& [slab, bytes] : slabs_) ::munmap(slab, bytes);
}

uint8_t* MemoryBudget::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
        if (left_ == 0) return nullptr;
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

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

SpillBuffer::SpillBuffer(MemoryBudget& budget, std::string temp_dir)
    : budget_(budget), temp_dir_(std::move(temp_dir)) {}

SpillBuffer::~SpillBuffer() {
    clear();
}

void SpillBuffer::clear() {
    for (uint8_t* chunk : chunks_) budget_.give(chunk);
    chunks_.clear();
    last_fill_ = 0;
    in_memory_ = 0;
    size_ = 0;
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    failed_ = false;
}

bool SpillBuffer::write(const uint8_t* data, size_t n) {
    if (failed_) return false;
    // Once spilling, everything after goes to the file too: order is kept.
    while (n > 0 && file_ < 0) {
        if (chunks_.empty() || last_fill_ == CHUNK) {
            uint8_t* chunk = budget_.take();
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
    return n == 0 || spill(data, n);
}

bool SpillBuffer::spill(const uint8_t* data, size_t n) {
    if (file_ < 0) file_ = make_temp_file(temp_dir_);
    if (file_ < 0 || !write_all(file_, data, n)) {
        failed_ = true;
        return false;
    }
    size_ += n;
    return true;
}

bool SpillBuffer::read_out(const std::function<bool(const uint8_t*, size_t)>& sink) const {
    for (size_t i = 0; i < chunks_.size(); ++i) {
        size_t n = i + 1 == chunks_.size() ? last_fill_ : CHUNK;
        if (n > 0 && !sink(chunks_[i], n)) return false;
    }
    if (file_ < 0) return true;
    std::vector<uint8_t> block(CHUNK);
    uint64_t left = size_ - in_memory_;
    off_t at = 0;
    while (left > 0) {
        size_t want = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
        const long got = fd_pread(file_, block.data(), want, static_cast<uint64_t>(at));
        if (got <= 0) return false;
        if (!sink(block.data(), static_cast<size_t>(got))) return false;
        at += got;
        left -= static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace zq
