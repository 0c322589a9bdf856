// The l command: a table of the entries that match the file arguments, with
// sizes, rate, time and method, and totals; with switch f also CRC-32, path
// and attributes.
#include "commands/list.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/method_table.h"
#include "commands/drivers.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "base/safe_text.h"
#include "os/attributes.h"
#include "os/paths.h"
#include "os/times.h"

namespace zq {

namespace {

// Totals of the listing. The sums are 64 bits wide so that many large
// entries cannot wrap them.
struct ListState {
    uint32_t entry_count = 0;
    uint64_t total_original = 0;
    uint64_t total_compressed = 0;
    bool heading_due = false;
} list_state;

const char* const kRule = "\n===========================================================================";
const char* const kSeparator = "\n---------------------------------------------------------------------------";

void print_heading() {
    std::fputs("\n  filename        original    compressed   rate     date        time   m", stdout);
    if (run_state.full_listing) {
        std::fputs("\n CRC-32    path", stdout);
        print_attribute_heading();
    }
    std::fputs(kRule, stdout);
}

void print_entry() {
    const EntryHeader& h = entry_header;
    ListRate rate = list_rate(h.compressed_size, h.original_size);
    std::printf("\n  %-15s %-11" PRIu32 " %-11" PRIu32 " %3d.%d %%   %s  %s", safe_text(h.name).c_str(),
                h.original_size, h.compressed_size, rate.whole, rate.tenth, format_time(h.time).c_str(),
                method_table[h.method].name);
    if (run_state.full_listing) {
        std::printf("\n %08" PRIX32 "  %s", h.crc, h.path.empty() ? "./" : safe_text(h.path).c_str());
        print_attributes();
    }
}

}  // namespace

ListRate list_rate(uint64_t compressed, uint64_t original) {
    if (original == 0) return {100, 0};
    return {static_cast<int>(compressed * 100 / original), static_cast<int>(compressed * 1000 / original % 10)};
}

int list_pattern(std::string* pattern, int flags) {
    if (flags & LIST_TOTALS) {
        ListRate rate = list_rate(list_state.total_compressed, list_state.total_original);
        std::fputs(kRule, stdout);
        std::printf("\n  %-4" PRIu32 "            %-11" PRIu64 " %-11" PRIu64 " %3d.%d %%", list_state.entry_count,
                    list_state.total_original, list_state.total_compressed, rate.whole, rate.tenth);
        return 0;
    }
    if (flags & LIST_FIRST) list_state.heading_due = true;
    std::string name = split_path(*pattern);
    if (!archive_find(*pattern, name, FIND_FIRST)) return 0;
    if (list_state.heading_due) {
        print_heading();
        list_state.entry_count = 0;
        list_state.total_original = 0;
        list_state.total_compressed = 0;
    }
    do {
        if (run_state.full_listing && !list_state.heading_due) std::fputs(kSeparator, stdout);
        list_state.heading_due = false;
        print_entry();
        list_state.total_original += entry_header.original_size;
        list_state.total_compressed += entry_header.compressed_size;
        ++list_state.entry_count;
    } while (archive_find(*pattern, name, FIND_NEXT));
    return 1;
}

void list_files() {
    int matched = 0;
    for (size_t i = 0; i < run_state.file_args.size(); ++i) {
        std::string pattern = run_state.file_args[i];
        matched += list_pattern(&pattern, i == 0 ? LIST_FIRST : 0);
    }
    if (matched == 0) fatal(MSG_NO_MATCH);
    list_pattern(nullptr, LIST_TOTALS);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace zq
