// The message table and the reporting operation.
#include "base/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/console_log.h"
#include "base/safe_text.h"

namespace zq {

namespace {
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
    "CRC error %s",
    "Error in setting attribute",
    "Can not get file attribute",
    "Write error %s",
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

namespace {
void print_message(int n, const char* argument) {
    const char* text = message_text(n);
    std::string line = "\n";
    const char* mark = std::strstr(text, "%s");
    if (mark && !argument && mark > text && mark[-1] == ' ') {
        // Reported without its argument: the text alone, without the blank.
        line.append(text, mark - text - 1);
        line += mark + 2;
    } else if (mark) {
        line.append(text, mark - text);
        // Arguments are names that may come from an archive: never let them
        // reach the terminal with control bytes in them.
        line += safe_text(argument ? argument : "");
        line += mark + 2;
    } else {
        line += text;
    }
    line += "\n";
    // On a worker thread the message waits for its turn in the job's log.
    console_write(ConsoleStream::err, line);
}
}  // namespace

void fatal(Message code, const char* argument) {
    print_message(code, argument);
    throw FatalError{code};
}

void warn(Message code, const char* argument) { print_message(code, argument); }

}  // namespace zq
