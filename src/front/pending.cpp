// Weak stand-ins for operations whose modules are still being built; each
// real definition overrides its stand-in at link time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "asc/asc.h"
#include "front/drivers.h"
#include "hsc/hsc.h"

namespace zq {

namespace {
// Ends the process at once with status 1. No FatalError is thrown, so main's abort path does not
// run.
[[noreturn]] void not_built(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nzq: %s is not available in this build yet\n", what);
    std::exit(1);
}
}  // namespace

// decl is a whole signature and becomes a definition with not_built as its body. The comma in
// make_info's parameter list is protected by its parentheses; a bare one would split the macro
// argument.
#define ZQ_PENDING(decl, what) \
    __attribute__((weak)) decl { not_built(what); }

ZQ_PENDING(void asc_pack(), "ASC packing")
ZQ_PENDING(void asc_unpack(), "ASC unpacking")
__attribute__((weak)) void asc_cleanup() {}
ZQ_PENDING(void hsc_pack(), "HSC packing")
ZQ_PENDING(void hsc_unpack(), "HSC unpacking")
__attribute__((weak)) void hsc_cleanup() {}
__attribute__((weak)) void archive_open(const std::string&, bool) {}
// main calls this after each driver outside filter mode, so it returns quietly; otherwise a driver
// that is already built could not finish its run.
__attribute__((weak)) void archive_close() {}
ZQ_PENDING(void add_files(), "adding")
ZQ_PENDING(void freshen_files(), "freshening")
ZQ_PENDING(void update_files(), "updating")
ZQ_PENDING(void extract_files(), "extracting")
ZQ_PENDING(void test_files(), "testing")
ZQ_PENDING(void list_files(), "listing")
ZQ_PENDING(void delete_files(), "deleting")
ZQ_PENDING(void filter_pack(), "filter packing")
ZQ_PENDING(void filter_unpack(), "filter unpacking")
ZQ_PENDING(void show_info(), "the information text")
ZQ_PENDING(void make_info(const char*, const char*), "MAKEINFO")

}  // namespace zq
