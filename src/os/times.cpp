// Modification stamps in seconds since 1970 UTC; this host keeps UTC, so no
// time-zone conversion happens except for display.
#include "os/times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace zq {

uint32_t file_get_time(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return 0;
    return static_cast<uint32_t>(info.st_mtime);
}

uint32_t time_now() { return static_cast<uint32_t>(std::time(nullptr)); }

void file_set_time(int file, uint32_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    (void)::futimens(file, times);
}

std::string format_time(uint32_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!::localtime_r(&t, &local)) return "0000-00-00  00:00";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d  %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

}  // namespace zq
