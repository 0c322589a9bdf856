// The command drivers that main runs, one per command.
#pragma once

namespace zq {

void add_files();      // a
void freshen_files();  // f
void update_files();   // u
void extract_files();  // e, x
void test_files();     // t
void list_files();     // l
void delete_files();   // d
void filter_pack();    // +
void filter_unpack();  // -

// After a command's archive_close: removes the files that m added, now
// that the archive holding them is closed and flushed to disk.
void move_files_finish();

[[noreturn]] void show_info();                                        // ?
[[noreturn]] void make_info(const char* input, const char* output);  // MAKEINFO

}  // namespace zq
