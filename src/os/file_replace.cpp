// Temporary files beside a target, locks, identity and directory flushes.
#include "os/file_replace.h"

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

int create_temporary_beside(const std::string& path, mode_t mode, std::string& name) {
    size_t cut = path.find_last_of('/');
    std::string prefix = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    prefix += ".";
    prefix += cut == std::string::npos ? path : path.substr(cut + 1);
    prefix += ".";
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 20);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::string candidate = prefix;
        for (int i = 0; i < 6; ++i) candidate.push_back(letters[(seed >> (10 + 5 * i)) % 36]);
        int file = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file >= 0) {
            name = candidate;
            return file;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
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
