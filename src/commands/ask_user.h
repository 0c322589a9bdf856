// The program's only question to the user, answered y, n or a.
#pragma once

namespace zq {

// Prints question (a format with one "%s") with path and reads the answer
// from standard input: true for yes. The answer a sets assume_yes, so every
// later question is answered yes unasked; with assume_yes nothing is asked.
// Standard input at its end answers no, and sets *no_input when given.
bool ask_user(const char* question, const char* path, bool* no_input = nullptr);

}  // namespace zq
