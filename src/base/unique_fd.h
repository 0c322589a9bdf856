// An owned file descriptor, closed when its owner goes out of scope.
#pragma once
#include <unistd.h>

#include <utility>

namespace zq {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int file) : file_(file) {}
    UniqueFd(UniqueFd&& other) noexcept : file_(std::exchange(other.file_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.file_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return file_; }
    explicit operator bool() const { return file_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(file_, -1); }
    // Closes the one held (if any) and holds file.
    void reset(int file = -1) {
        if (file_ >= 0) ::close(file_);
        file_ = file;
    }

private:
    int file_ = -1;
};

}  // namespace zq
