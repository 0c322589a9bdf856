// Command word dispatch, switches, the method try-list, banner and usage.
#include "commands/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "base/stream.h"
#include "commands/drivers.h"
#include "base/messages.h"
#include "commands/run_state.h"

namespace zq {

const char* const banner_text = " ZQ 0.98  high-compression file archiver";

const char* const usage_text =
    "\n"
    " Usage : ZQ <cmd> archive [files]\n"
    " examples : zq a21r foo \\bar\\*.* , zq l foo , zq xy foo\n"
    "\n"
    " commands :\n"
    "   a[aemr012] - Add files      d          - Delete files\n"
    "   e[aty]     - Extract files  f[aemr012] - Freshen files\n"
    "   l[f]       - List files     t          - Test files\n"
    "   u[aemr012] - Update files   x[aty]     - eXtract files with pathnames\n"
    "\n"
    " switches :\n"
    "   0,1,2  - try method (0-CPY,1-ASC,2-HSC)\n"
    "   t      - Touch files          r      - Recurse subdirs\n"
    "   f      - Full listing         y      - assume Yes on all questions\n"
    "   m      - Move files           a      - set system specific file Attributes\n"
    "   e      - Exclude pathnames             or find special files\n"
    "\n"
    "Type \"zq ? | more\" to get more information about ZQ.\n";

void print_banner(bool to_stderr) {
    std::FILE* out = to_stderr ? stderr : stdout;
    std::fprintf(out, "\n%s\n", banner_text);
    std::fflush(out);
}

void print_usage() {
    print_banner(true);
    std::fputs(usage_text, stderr);
    std::fflush(stderr);
}

void parse_switches(const char* characters, const char* allowed) {
    bool digit_read = false;
    for (const char* p = characters; *p; ++p) {
        char c = *p;
        if (!std::strchr(allowed, c)) fatal(MSG_INVALID_SWITCH);
        switch (c) {
            case '0':
            case '1':
            case '2': {
                uint8_t d = static_cast<uint8_t>(c - '0');
                int last = run_state.try_last;
                if (digit_read) ++last;
                int found = -1;
                for (int i = 0; i < last; ++i) {
                    if (run_state.try_list[i] == d) {
                        found = i;
                        break;
                    }
                }
                run_state.try_list[found >= 0 ? found : last] = d;
                if (found >= 0) --last;
                run_state.try_last = static_cast<uint8_t>(last);
                digit_read = true;
                break;
            }
            case 'a': run_state.use_attributes = true; break;
            case 'e': run_state.exclude_paths = true; break;
            case 'm': run_state.move_files = true; break;
            case 'r': run_state.recurse = true; break;
            case 't': run_state.touch = true; break;
            case 'y': run_state.assume_yes = true; break;
            case 'f': run_state.full_listing = true; break;
            default: break;
        }
    }
}

namespace {

struct CommandRow {
    char letter;
    uint8_t command;
    const char* allowed;  // nullptr: the rest of the word is not examined
};

const CommandRow kCommands[] = {
    {'a', CMD_ADD, "aemr012"},     {'f', CMD_FRESHEN, "aemr012"}, {'u', CMD_UPDATE, "aemr012"},
    {'e', CMD_EXTRACT, "aty12"},   {'x', CMD_EXTRACT, "aty12"},   {'l', CMD_LIST, "f"},
    {'d', CMD_DELETE, ""},         {'t', CMD_TEST, nullptr},      {'+', CMD_ADD, "12"},
    {'-', CMD_EXTRACT, "12"},
};

}  // namespace

bool parse_command_line(int n, char** arguments) {
    if (n == 0) return false;
    const char* word = arguments[0];

    // The conventional flags of this platform; neither can be a command
    // word, since the minus command takes only the switches 1 and 2.
    if (std::strcmp(word, "--help") == 0) {
        print_banner(false);
        std::fputs(usage_text, stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    if (std::strcmp(word, "--version") == 0) {
        print_banner(false);
        std::exit(0);
    }

    char first = word[0];
    if (first == '?') show_info();
    char letter = (first >= 'A' && first <= 'Z') ? static_cast<char>(first - 'A' + 'a') : first;
    const CommandRow* row = nullptr;
    for (const CommandRow& r : kCommands) {
        if (r.letter == letter) row = &r;
    }
    if (!row || first == '\0') fatal(MSG_INVALID_COMMAND);

    run_state.command = row->command;
    if (letter == 'x') run_state.with_paths = true;
    if (letter == '+' || letter == '-') run_state.filter_mode = true;
    if (letter == 't') write_enabled = false;
    if (row->allowed) parse_switches(word + 1, row->allowed);

    if (run_state.filter_mode) return true;
    if (n < 2) return false;

    print_banner(false);
    bool read_only = run_state.command == CMD_LIST || run_state.command == CMD_EXTRACT ||
                     run_state.command == CMD_TEST;
    archive_open(arguments[1], read_only, {.exclude_paths = run_state.exclude_paths});

    run_state.file_args.clear();
    for (int i = 2; i < n; ++i) run_state.file_args.emplace_back(arguments[i]);
    if (run_state.file_args.empty()) run_state.file_args.emplace_back("*.*");
    run_state.file_count = static_cast<uint16_t>(run_state.file_args.size());
    return true;
}

}  // namespace zq
