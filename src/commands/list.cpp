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
#include "base/messages.h"
#include "base/safe_text.h"
#include "commands/drivers.h"
#include "commands/run_state.h"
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

// Characters of text as a terminal draws them: a whole UTF-8 sequence is
// one, and so is any byte that does not belong to a valid sequence.
size_t character_count(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        if (lead >= 0xC2 && lead <= 0xDF) more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) more = 2;
        else if (lead >= 0xF0 && lead <= 0xF4) more = 3;
        size_t k = 1;
        while (k <= more && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
        i += k == more + 1 ? k : 1;
    }
    return count;
}

// The name left-aligned in 15 columns counted in characters, not bytes.
std::string name_column(const std::string& name) {
    std::string text = safe_text(name);
    size_t width = character_count(text);
    if (width < 15) text.append(15 - width, ' ');
    return text;
}

void print_entry() {
    const EntryHeader& h = entry_header;
    ListRate rate = list_rate(h.compressed_size, h.original_size);
    std::printf("\n  %s %-11" PRIu32 " %-11" PRIu32 " %3d.%d %%   %s  %s", name_column(h.name).c_str(),
                h.original_size, h.compressed_size, rate.whole, rate.tenth, format_time(h.time).c_str(),
                method_table[h.method].name);
    if (run_state.full_listing) {
        std::printf("\n %08" PRIX32 "  %s", h.crc, h.path.empty() ? "./" : safe_text(h.path).c_str());
        print_attributes(entry_header.attributes);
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

// --bare: the stored path of each match on a line of its own, nothing else.
int list_bare(const std::string& argument) {
    std::string directory = argument;
    std::string name = split_path(directory);
    int matched = 0;
    for (bool found = archive_find(directory, name, FIND_FIRST); found;
         found = archive_find(directory, name, FIND_NEXT)) {
        std::printf("%s\n", safe_text(entry_header.path + entry_header.name).c_str());
        matched = 1;
    }
    return matched;
}

void list_files() {
    if (run_state.bare) {
        int matched = 0;
        for (const std::string& argument : run_state.file_args) matched += list_bare(argument);
        std::fflush(stdout);
        if (matched == 0) fatal(MSG_NO_MATCH);
        return;
    }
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
