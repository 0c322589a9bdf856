// Helpers for end-to-end tests on real directory trees: files with fixed
// times, reading a tree back, parsing the archive a run produced, and
// whether a compressing method is built in.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run_zq.h"

namespace zqtest {

// Writes bytes to root/relative, creating missing directories, and gives
// the file the modification time mtime.
void make_file(const std::string& root, const std::string& relative, const std::string& bytes,
               uint32_t mtime = 1000000000u);
void set_mtime(const std::string& path, uint32_t mtime);
uint32_t file_mtime(const std::string& path);
// The regular files below root by relative path, with their contents.
std::map<std::string, std::string> read_tree(const std::string& root);
// Every directory below root, by relative path.
std::vector<std::string> tree_directories(const std::string& root);

// The live entries of the archive at path, in file order; fails the
// current test when the file is not a well-formed archive.
std::vector<BuiltEntry> live_entries(const std::string& path);
// Bytes of the archive file: its header plus every entry that parse_archive walked.
size_t walked_size(const std::string& path);

// Deterministic test data: incompressible bytes, and text that packs well.
std::string random_bytes(size_t n, uint32_t seed = 1);
std::string text_bytes(size_t n);

// The command word a followed by the method digit.
std::string add_word(int method);
// True when method (1 ASC, 2 HSC) packs in this build.
bool method_built(int method);

// Options for a run in cwd with input on standard input.
RunOptions in_dir(const std::string& cwd, const std::string& input = "");

// The number of times needle occurs in text.
size_t count_of(const std::string& text, const std::string& needle);

}  // namespace zqtest
