// Directory descent by openat with O_NOFOLLOW, one component at a time:
// each step is taken from a directory already open, so nothing renamed or
// replaced meanwhile can redirect a later step.
#include "os/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zq {

namespace {

// Why opening component in dir as a directory failed with error.
Descent classify(int dir, const std::string& component, int error) {
    struct stat info {};
    if (::fstatat(dir, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Descent::missing : Descent::failed;
    }
    if (S_ISLNK(info.st_mode)) return Descent::link;
    if (!S_ISDIR(info.st_mode)) return Descent::not_directory;
    errno = error;
    return Descent::failed;
}

}  // namespace

Descent open_directory_below(int root, std::string_view relative, bool create, UniqueFd& result,
                             std::vector<std::string>* made_paths) {
    // held.back() is the directory reached so far; root itself is not owned.
    std::vector<UniqueFd> held;
    std::vector<std::string> walked;  // the components of held, for made_paths
    auto current = [&] { return held.empty() ? root : held.back().get(); };
    size_t i = 0;
    while (i < relative.size()) {
        size_t end = relative.find('/', i);
        if (end == std::string_view::npos) end = relative.size();
        const std::string component(relative.substr(i, end - i));
        i = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (held.empty()) return Descent::outside;
            held.pop_back();
            walked.pop_back();
            continue;
        }
        bool made = false;
        for (;;) {
            int fd = ::openat(current(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                held.emplace_back(fd);
                walked.push_back(component);
                if (made && made_paths) {
                    std::string path;
                    for (const std::string& part : walked) path += (path.empty() ? "" : "/") + part;
                    made_paths->push_back(path);
                }
                break;
            }
            int error = errno;
            if (error == ENOENT && create && !made) {
                // mkdirat never follows a link in its last component.
                if (::mkdirat(current(), component.c_str(), 0777) != 0 && errno != EEXIST) return Descent::failed;
                made = true;
                continue;
            }
            return classify(current(), component, error);
        }
    }
    if (held.empty()) {
        result.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        return result.get() >= 0 ? Descent::found : Descent::failed;
    }
    result = std::move(held.back());
    return Descent::found;
}

bool entry_status(int dir, const std::string& name, struct stat& info) {
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int create_output_file(int dir, const std::string& name, const struct stat* existing) {
    if (existing) {
        if (S_ISDIR(existing->st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (S_ISREG(existing->st_mode)) {
            // Emptied in place, as before: its links, owner and mode stay.
            // O_NONBLOCK: a FIFO put there meanwhile must not hang the run.
            int fd = ::openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return -1;
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                errno = EEXIST;
                return -1;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    }
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace zq
