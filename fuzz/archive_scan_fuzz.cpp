// Arbitrary bytes as an archive: opening, listing every entry, deleting some
// and closing never crash or hang, and damage found leaves the file as it was.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/format.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "fuzz_support.h"

namespace {

std::string g_path;

// Lists everything, then (writable) deletes the entries whose name starts
// with the first byte of the input; returns the fatal code or 0.
int run(bool read_only, char initial) {
    zq::run_state_reset();
    int code = 0;
    try {
        zq::archive_open(g_path, read_only);
        for (bool ok = zq::archive_find("", "*.*", zq::FIND_FIRST); ok; ok = zq::archive_find("", "*.*", zq::FIND_NEXT)) {
        }
        if (!read_only) {
            std::string pattern(1, initial);
            pattern += "*.*";
            if (zq::archive_find("", pattern, zq::FIND_FIRST | zq::FIND_DELETE)) {
                while (zq::archive_find("", pattern, zq::FIND_NEXT | zq::FIND_DELETE)) {
                }
            }
        }
        zq::archive_close();
    } catch (const zq::FatalError& fatal) {
        code = fatal.code;
        try {
            zq::archive_close();
        } catch (const zq::FatalError&) {
        }
    }
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = zqfuzz::archive_fuzz_setup("archive_scan_fuzz") + "/a.zq";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    for (bool read_only : {true, false}) {
        zqfuzz::write_all(g_path, data, size);
        int code = run(read_only, size > 4 ? static_cast<char>(data[size - 1]) : 'a');
        bool untouched = code == zq::MSG_NOT_ARCHIVE || code == zq::MSG_CORRUPTED || code == zq::MSG_TEST_VERSION ||
                         code == zq::MSG_NEWER_VERSION || code == zq::MSG_UNKNOWN_METHOD || read_only;
        // A read-only run deletes only an archive whose count is 0.
        bool removed = ::access(g_path.c_str(), F_OK) != 0;
        if (untouched && !removed && zqfuzz::read_all(g_path) != original) std::abort();
        if (removed && !(size >= 4 && data[2] == 0 && data[3] == 0) && code == 0 && read_only) std::abort();
        ::unlink(g_path.c_str());
    }
    return 0;
}
