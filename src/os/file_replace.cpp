// Temporary files beside a target, locks, identity and directory flushes.
#include "os/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zq {

std::string directory_of(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

namespace {

constexpr char TEMPORARY_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t TEMPORARY_TAIL = 6;

// ".NAME." for path DIR/NAME: a temporary's name before its random tail.
std::string temporary_prefix(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return "." + (cut == std::string::npos ? path : path.substr(cut + 1)) + ".";
}

bool is_temporary_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + TEMPORARY_TAIL || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

int create_temporary_beside(const std::string& path, mode_t mode, std::string& name) {
    size_t cut = path.find_last_of('/');
    std::string prefix = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    prefix += temporary_prefix(path);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string candidate = prefix;
        for (size_t i = 0; i < TEMPORARY_TAIL; ++i) candidate.push_back(TEMPORARY_LETTERS[(seed >> (10 + 5 * i)) % 36]);
        int file = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file >= 0) {
            name = candidate;
            return file;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void remove_stale_temporaries(const std::string& path) {
    const std::string directory = directory_of(path);
    const std::string prefix = temporary_prefix(path);
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return;
    while (struct dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (!is_temporary_name(name, prefix)) continue;
        const std::string found = directory + "/" + name;
        // Never a link, a FIFO or a file another user keeps from us.
        int file = ::open(found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        struct stat info {};
        // A lock that is free: no run is writing it (a run locks its own at once).
        if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            path_names_file(found, file))
            ::unlink(found.c_str());
        ::close(file);
    }
    ::closedir(listing);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the flag: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool lock_whole_file(int file, bool exclusive) {
    if (::flock(file, exclusive ? LOCK_EX : LOCK_SH) == 0) return true;
    return errno != EINTR;  // other errors: no locks here (some network file systems)
}

bool path_names_file(const std::string& path, int file) {
    struct stat open_file {}, named {};
    if (::fstat(file, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open_file.st_nlink >= 1 && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void copy_mode_and_owner(int from, int to) {
    struct stat info {};
    if (::fstat(from, &info) != 0) return;
    // The owner first: changing it may clear the set-id bits that the mode sets.
    if (::fchown(to, info.st_uid, info.st_gid) != 0) {
        // Not allowed to give the file away: keep at least the group if we can.
        (void)::fchown(to, static_cast<uid_t>(-1), info.st_gid);
    }
    (void)::fchmod(to, info.st_mode & 07777);
}

bool sync_directory_of(const std::string& path) {
    int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    bool ok = ::fsync(directory) == 0 || errno == EINVAL || errno == EROFS;
    ::close(directory);
    return ok;
}

}  // namespace zq
