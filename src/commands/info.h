// The built-in information text: the stream callbacks that feed the stored
// packed text to HSC (for ?) and turn HSC's output into source text (for
// MAKEINFO). show_info and make_info themselves are declared in drivers.h.
#pragma once
#include <cstdint>
#include <cstdio>

#include "machine.h"

// The generated source (info_data.cpp) defines these in the global namespace.
extern U8B infodat[];
extern U16B infolen;

namespace zq {

// Hands out the stored bytes from the start of infodat again.
void info_reader_start();
// Reader callback: copies up to n stored bytes into buffer; 0 at the end.
int info_reader(uint8_t* buffer, int n);

// Directs info_writer at an open source file and sets info_count to 0.
void info_writer_start(std::FILE* source);
// Writer callback: writes each byte as "0x%02X" with its separator.
void info_writer(const uint8_t* buffer, int n);
// Packed bytes written since info_writer_start.
uint16_t info_written();

}  // namespace zq
