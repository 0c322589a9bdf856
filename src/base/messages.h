// The numbered messages, and the two ways the program reports one: fatal,
// which ends the command, and warn, which goes on.
#pragma once
#include <cstdint>

namespace zq {

// Message numbers, the same as the exit code of a fatal report.
enum Message : int {
    MSG_NONE = 0,
    MSG_UNKNOWN = 1,
    MSG_INVALID_COMMAND = 2,
    MSG_OPEN_ARCHIVE = 3,
    MSG_NOT_ARCHIVE = 4,
    MSG_TEST_VERSION = 5,
    MSG_NEWER_VERSION = 6,
    MSG_TEMP_FILE = 7,
    MSG_OPEN_FILE = 8,
    MSG_COMPRESSING = 9,
    MSG_CLEANUP = 10,
    MSG_TRUNCATE = 11,
    MSG_NO_MATCH = 12,
    MSG_DECOMPRESSING = 13,
    MSG_CRC = 14,
    MSG_SET_ATTRIBUTE = 15,
    MSG_GET_ATTRIBUTE = 16,
    MSG_WRITE = 17,
    MSG_UNKNOWN_METHOD = 18,
    MSG_INVALID_SWITCH = 19,
    MSG_NO_FILES = 20,
    MSG_MEMORY = 21,
    MSG_MAKE_DIRECTORY = 22,
    MSG_CORRUPTED = 23,
    MSG_INTERRUPTED = 24,
    MSG_STAT = 25,
    MSG_FSTAT = 26,
    MSG_STORED_PATH = 27,
    // Limits of this host that the 16- and 32-bit fields of the format set.
    MSG_TOO_MANY_ENTRIES = 28,
    MSG_FILE_TOO_LARGE = 29,
    // The options before the command word.
    MSG_NOT_DIRECTORY = 30,
    MESSAGE_COUNT = 31
};

// Thrown by fatal; main's abort path catches it.
struct FatalError {
    int code;  // 1..MESSAGE_COUNT-1
};

// The text of message n ("%s" where the argument goes).
const char* message_text(int n);

// Both write "\n", the text with the argument, "\n" to standard error
// (without an argument, a text that ends in " %s" is printed without both).
// fatal then throws FatalError{code}; warn returns.
[[noreturn]] void fatal(Message code, const char* argument = nullptr);
void warn(Message code, const char* argument = nullptr);

}  // namespace zq
