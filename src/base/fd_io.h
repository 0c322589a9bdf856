// Reads and writes on file descriptors that retry when a signal cut them
// short; a pending break (outside a BreakHold) is raised at the retry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zq {

// Up to n bytes from the file's position (fd_read) or from offset at
// (fd_pread). Returns the bytes read, 0 at the end, -1 on an error.
long fd_read(int file, void* buffer, size_t n);
long fd_pread(int file, void* buffer, size_t n, uint64_t at);

// All n bytes at the file's position (fd_write_all) or at offset at
// (fd_pwrite_all). Returns the bytes written before an error (n: all).
size_t fd_write_all(int file, const void* buffer, size_t n);
size_t fd_pwrite_all(int file, const void* buffer, size_t n, uint64_t at);

// Up to n bytes from offset from_at of from to offset to_at of to, copied
// by the kernel without passing through this process, where the system
// offers that. Returns the bytes copied, 0 at the end of from, -1 on an
// error or where there is no such copy (errno set).
long fd_copy_range(int from, uint64_t from_at, int to, uint64_t to_at, size_t n);

}  // namespace zq
