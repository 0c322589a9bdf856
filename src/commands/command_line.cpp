// Command word dispatch, switches, the method try-list, banner and usage.
#include "commands/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "base/messages.h"
#include "commands/drivers.h"
#include "commands/run_state.h"
#include "os/directories.h"

namespace zq {

// Turns the program's arguments into the fields of run_state that the command drivers work from.
// Leading options are taken first, then the first letter of the next word selects a row of
// kCommands and the rest of that word is read as switches. Options are checked against the command
// only after that, since they come before it on the line. For the archive commands the banner is
// printed, the archive opened and the file arguments stored last. Bad input ends in fatal, while
// an incomplete line returns false so that the caller can print the usage.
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

const char* const options_text =
    "\n"
    " options, before the command :\n"
    "   -C DIR, --directory=DIR  work in DIR: extract into it, add from it\n"
    "   -q, --quiet              no banner, archive or progress lines\n"
    "   --exclude=PATTERN        a, f, u: leave out matching files and folders\n"
    "   --bare                   l: one stored path per line, nothing else\n"
    "   -h, --help               this text        --version  the banner line\n"
    "\n"
    " A folder named as a file argument of a, f or u adds its whole tree.\n"
    "\n"
    " environment :\n"
    "   ZQ_THREADS=N             threads that a, f, u, e, x and t work on (default:\n"
    "                            one per processor; 1: one file after another)\n";

// Quiet silences only the standard output form; the one print_usage asks for goes to standard
// error regardless.
void print_banner(bool to_stderr) {
    if (!to_stderr && run_state.quiet) return;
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
        // The loop stops at the terminating zero, so strchr can't match the end of allowed by
        // accident. An empty allowed, as for d, rejects every character.
        if (!std::strchr(allowed, c)) fatal(MSG_INVALID_SWITCH);
        switch (c) {
            case '0':
            case '1':
            case '2': {
                uint8_t d = static_cast<uint8_t>(c - '0');
                int last = run_state.try_last;
                // try_last is the index of the last method in use, not a count. The first digit
                // writes over that slot instead of adding to the list; later digits go one slot
                // further. From try_last 0, "21" stores 2 in slot 0, then 1 in slot 1, and leaves
                // try_last at 1.
                if (digit_read) ++last;
                int found = -1;
                for (int i = 0; i < last; ++i) {
                    if (run_state.try_list[i] == d) {
                        found = i;
                        break;
                    }
                }
                // A digit already in the list is written back to its own slot and the index is
                // lowered again, so a repeat adds nothing: from try_last 0, "212" still ends as 2,
                // 1. With three possible digits, a fourth one is always a repeat, so slot 3 is not
                // written.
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

// Letters that share a command value, such as e and x, or a and +, are told apart later by
// with_paths and filter_mode.
const CommandRow kCommands[] = {
    {'a', CMD_ADD, "aemr012"},     {'f', CMD_FRESHEN, "aemr012"}, {'u', CMD_UPDATE, "aemr012"},
    {'e', CMD_EXTRACT, "aty12"},   {'x', CMD_EXTRACT, "aty12"},   {'l', CMD_LIST, "f"},
    {'d', CMD_DELETE, ""},         {'t', CMD_TEST, nullptr},      {'+', CMD_ADD, "12"},
    {'-', CMD_EXTRACT, "12"},
};

[[noreturn]] void print_help() {
    // An earlier -q would otherwise suppress the banner, which is part of the help.
    run_state.quiet = false;
    print_banner(false);
    std::fputs(usage_text, stdout);
    std::fputs(options_text, stdout);
    std::fflush(stdout);
    std::exit(0);
}

// The value of an option that takes one: "--name=VALUE", "--name VALUE",
// or for a short one "-CVALUE" and "-C VALUE". Returns false when the
// option is not this one; sets missing when its value is absent.
bool option_value(const char* long_name, const char* short_name, int n, char** arguments, int& i,
                  std::string& value, bool& missing) {
    const char* word = arguments[i];
    size_t long_length = std::strlen(long_name);
    const char* rest = nullptr;
    if (std::strncmp(word, long_name, long_length) == 0) {
        rest = word + long_length;
        if (*rest == '=') {
            value = rest + 1;
            return true;
        }
        // A longer word that merely starts with the name, such as "--directoryx", is not this
        // option.
        if (*rest != '\0') return false;
    } else if (short_name && std::strncmp(word, short_name, 2) == 0) {
        if (word[2] != '\0') {
            value = word + 2;
            return true;
        }
    } else {
        return false;
    }
    // Returning true with missing set tells the caller that the option was recognised but is the
    // last word, which differs from not being this option.
    if (i + 1 >= n) {
        missing = true;
        return true;
    }
    // i is the caller's loop index, so moving it here keeps the value from being read as the next
    // option. With "-C" at 0 the value is word 1, and the loop goes on at 2.
    value = arguments[++i];
    return true;
}

// The options before the command word. Every one begins with a minus sign
// and none is a command word of the minus command (which takes only the
// switches 1 and 2), so no command line of the command word alone changes.
// Returns the index of the command word, or -1 when an option lacks its
// value (the command line is incomplete).
int parse_options(int n, char** arguments) {
    int i = 0;
    for (; i < n; ++i) {
        const char* word = arguments[i];
        std::string value;
        bool missing = false;
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 ||
            std::strcmp(word, "-help") == 0) {
            print_help();
        } else if (std::strcmp(word, "--version") == 0) {
            run_state.quiet = false;
            print_banner(false);
            std::exit(0);
        } else if (std::strcmp(word, "--quiet") == 0 || std::strcmp(word, "-q") == 0) {
            run_state.quiet = true;
        } else if (std::strcmp(word, "--bare") == 0) {
            run_state.bare = true;
        } else if (option_value("--directory", "-C", n, arguments, i, value, missing)) {
            if (missing) return -1;
            // "--directory=" yields an empty value without setting missing, so it is caught here.
            if (value.empty() || !is_directory(value)) fatal(MSG_NOT_DIRECTORY, value.c_str());
            if (value.back() != '/') value += '/';
            run_state.directory = value;
        } else if (option_value("--exclude", nullptr, n, arguments, i, value, missing)) {
            if (missing) return -1;
            run_state.excludes.push_back(value);
        } else if (word[0] == '-' && word[1] == '-') {
            // Only unknown words with two minus signs are errors. One such as "-12" ends the loop
            // and becomes the command word.
            fatal(MSG_INVALID_SWITCH);
        } else {
            break;
        }
    }
    return i;
}

// Options that only some commands take: any other command raises message
// 19, as a switch it does not take would.
void check_options() {
    uint8_t c = run_state.command;
    bool adds = c == CMD_ADD || c == CMD_FRESHEN || c == CMD_UPDATE;
    bool has_tree = adds || c == CMD_EXTRACT || c == CMD_TEST;
    // The filters share the command values of a and e, so the tests below would let -C or
    // --exclude through; they are refused here first.
    if (run_state.filter_mode && (!run_state.directory.empty() || !run_state.excludes.empty() || run_state.bare))
        fatal(MSG_INVALID_SWITCH);
    if (!run_state.directory.empty() && !has_tree) fatal(MSG_INVALID_SWITCH);
    if (!run_state.excludes.empty() && !adds) fatal(MSG_INVALID_SWITCH);
    if (run_state.bare && c != CMD_LIST) fatal(MSG_INVALID_SWITCH);
}

}  // namespace

bool parse_command_line(int n, char** arguments) {
    int first_word = parse_options(n, arguments);
    if (first_word < 0) return false;
    n -= first_word;
    arguments += first_word;
    if (n == 0) return false;
    const char* word = arguments[0];

    char first = word[0];
    if (first == '?') show_info();
    // Only the command letter is folded to lower case; switches stay case sensitive, so "Ar" is
    // accepted and "aR" is not.
    char letter = (first >= 'A' && first <= 'Z') ? static_cast<char>(first - 'A' + 'a') : first;
    const CommandRow* row = nullptr;
    for (const CommandRow& r : kCommands) {
        if (r.letter == letter) row = &r;
    }
    if (!row || first == '\0') fatal(MSG_INVALID_COMMAND);

    run_state.command = row->command;
    if (letter == 'x') run_state.with_paths = true;
    if (letter == '+' || letter == '-') run_state.filter_mode = true;
    if (row->allowed) parse_switches(word + 1, row->allowed);
    check_options();
    // A bare listing is for scripts: nothing but the paths.
    if (run_state.bare) run_state.quiet = true;

    if (run_state.filter_mode) return true;
    // Checked before the banner is printed, because the usage brings its own.
    if (n < 2) return false;

    print_banner(false);
    bool read_only = run_state.command == CMD_LIST || run_state.command == CMD_EXTRACT ||
                     run_state.command == CMD_TEST;
    // The switches must be parsed by now, as exclude_paths is handed over here. Commands that
    // change the archive (a, f, u and d) open it for writing.
    archive_open(arguments[1], read_only,
                 {.exclude_paths = run_state.exclude_paths, .announce = !run_state.quiet});

    run_state.file_args.clear();
    for (int i = 2; i < n; ++i) run_state.file_args.emplace_back(arguments[i]);
    // With no file arguments the drivers still get one pattern, so their loops over file_args run
    // once.
    if (run_state.file_args.empty()) run_state.file_args.emplace_back("*.*");
    run_state.file_count = static_cast<uint16_t>(run_state.file_args.size());
    return true;
}

}  // namespace zq
