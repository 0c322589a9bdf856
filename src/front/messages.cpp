// The message table and the reporting operation.
#include "front/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "front/safe_text.h"

namespace zq {

namespace {
// The position in the table is the message number and, for a fatal error, the code that FatalError
// carries, so a line inserted in the middle shifts the later numbers. A text takes one %s at most,
// as report_error fills in only the first.
const char* const kMessages[MESSAGE_COUNT] = {
    "",
    "Unknown error",
    "Invalid commad",
    "Could not open archive %s",
    "Not a ZQ archive",
    "File archived with unsupported test version",
    "Archive needs newer version of ZQ",
    "Could not open temporary file",
    "Could not open file %s",
    "Error while compressing",
    "Error in archive cleanup",
    "Can not truncate archive",
    "No matching files in archive",
    "Error while decompressing",
    "CRC error",
    "Error in setting attribute",
    "Can not get file attribute",
    "Write error",
    "Unknown method for file %s",
    "Invalid switch",
    "No files found matching %s",
    "Out of memory",
    "Can not make directory %s",
    "Corrupted file",
    "Interrupted",
    "Stat() error",
    "Fstat() error",
    "Stored path is corrupted",
    "Archive can not hold more than 65535 files",
    "File too large for an archive entry %s",
    "Not a directory %s",
};
}  // namespace

const char* message_text(int n) {
    if (n < 0 || n >= MESSAGE_COUNT) return kMessages[MSG_UNKNOWN];
    return kMessages[n];
}

// The sign of code picks the outcome: 14 prints the CRC error and returns, -14 prints the same and
// throws FatalError{14}. A null argument is replaced by an empty string.
void report_error(int code, const char* argument) {
    int n = code < 0 ? -code : code;
    const char* text = message_text(n);
    std::string line = "\n";
    const char* mark = std::strstr(text, "%s");
    if (mark) {
        line.append(text, mark - text);
        // Arguments are names that may come from an archive: never let them
        // reach the terminal with control bytes in them.
        line += safe_text(argument ? argument : "");
        line += mark + 2;
    } else {
        line += text;
    }
    line += "\n";
    // Pending standard output goes first, so that the error appears after it when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (code < 0) throw FatalError{n};
}

void report_fatal(int code, const char* argument) {
    // The code is made negative whichever sign the caller gave, as that is what makes report_error
    // throw.
    report_error(code < 0 ? code : -code, argument);
    throw FatalError{code < 0 ? -code : code};  // not reached
}

}  // namespace zq
