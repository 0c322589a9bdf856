// The command line: command word with its switches, archive name, patterns.
#pragma once

namespace zq {

// Fills run_state from the arguments that follow the program name; prints
// the banner and opens the archive for the archive commands. Returns false
// when the command line is incomplete and main must print the usage.
bool parse_command_line(int n, char** arguments);

// Applies the switch characters of a command word; raises message 19 for a
// character outside allowed.
void parse_switches(const char* characters, const char* allowed);

void print_banner(bool to_stderr);
void print_usage();

// The banner line itself, without the line breaks around it.
extern const char* const banner_text;
extern const char* const usage_text;
// The options before the command word, which --help adds to the usage.
extern const char* const options_text;

}  // namespace zq
