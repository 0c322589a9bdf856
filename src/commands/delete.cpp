// The d command: every entry that matches a file argument is marked deleted
// at once; closing the archive compacts the space away.
#include "commands/delete.h"

#include <cstdio>

#include "archive/archive.h"
#include "archive/format.h"
#include "base/messages.h"
#include "base/safe_text.h"
#include "commands/drivers.h"
#include "commands/progress_line.h"
#include "commands/run_state.h"
#include "os/paths.h"

namespace zq {

namespace {
// The path and name as stored, which is join_path of the two for every
// name that is safe to extract.
void print_deleting() {
    if (!progress_shown()) return;
    std::printf("\nDeleting %s", safe_text(entry_header.path + entry_header.name).c_str());
    std::fflush(stdout);
}
}  // namespace

void delete_pattern(std::string& pattern) {
    std::string name = split_path(pattern);
    if (!archive_find(pattern, name, FIND_FIRST | FIND_DELETE)) fatal(MSG_NO_MATCH);
    do {
        print_deleting();
    } while (archive_find(pattern, name, FIND_NEXT | FIND_DELETE));
}

void delete_files() {
    for (const std::string& argument : run_state.file_args) {
        std::string pattern = argument;
        delete_pattern(pattern);
    }
    if (progress_shown()) std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace zq
