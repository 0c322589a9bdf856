// Refill, flush, binding and the percentage display of the stream layer.
#include "base/stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/console_log.h"
#include "base/crc32.h"
#include "base/break_handler.h"
#include "base/messages.h"

namespace zq {

// Moves bytes between files or callbacks and two global buffers, one for each direction.
// stream_get_byte calls stream_fill_input when its buffer is empty, and stream_put_byte calls
// stream_flush_output when its buffer is full, so a partly filled last buffer goes out only
// through a separate flush. Binding a side discards what its buffer still holds. Both sides share
// one CRC register, and nothing here takes a lock.
InputSide stream_in;
OutputSide stream_out;
uint32_t crc_value = 0xFFFFFFFFu;
uint32_t progress_total = 0;
bool write_enabled = true;
uint32_t stream_input_ended = 0;
uint64_t stream_out_limit = STREAM_NO_LIMIT;

namespace {

void print_percentage(uint32_t count) {
    uint64_t d = progress_total ? progress_total : 1;
    // The product needs 64 bits: from a count of 42949673 on, count * 100 no longer fits in 32.
    uint64_t value = static_cast<uint64_t>(count) * 100 / d;
    // The text is five characters wide up to 999, and the five backspaces let the next print
    // overwrite it.
    console_printf("%3d %%\b\b\b\b\b", static_cast<int>(value));
}

// read() that retries when a signal cut it short, unless it was the break.
long read_some(int file, uint8_t* buffer, int n) {
    for (;;) {
        long got = ::read(file, buffer, n);
        if (got >= 0) return got;
        if (errno != EINTR) return 0;  // a read error looks like the end
        break_check();
    }
}

// Writes all n bytes; returns how many were written before an error.
long write_all(int file, const uint8_t* buffer, int n) {
    long done = 0;
    while (done < n) {
        long put = ::write(file, buffer + done, n - done);
        if (put < 0) {
            if (errno == EINTR) {
                break_check();
                continue;
            }
            break;
        }
        if (put == 0) break;
        done += put;
    }
    return done;
}

}  // namespace

void stream_set_input(int file, int flags) {
    stream_in.file = file;
    stream_in.callback = nullptr;
    stream_in.fill = 0;
    stream_in.position = 0;
    stream_in.count = 0;
    // Binding lifts the limit, so stream_limit_input has to come after it.
    stream_in.limit = ~uint64_t{0};
    stream_in.crc = (flags & STREAM_CRC) != 0;
    stream_in.progress = (flags & STREAM_PROGRESS) != 0;
    stream_input_ended = 0;
    if (stream_in.crc) crc_value = 0xFFFFFFFFu;
}

void stream_set_output(int file, int flags) {
    stream_out.file = file;
    stream_out.callback = nullptr;
    stream_out.fill = 0;
    stream_out.count = 0;
    stream_out.crc = (flags & STREAM_CRC) != 0;
    stream_out.progress = (flags & STREAM_PROGRESS) != 0;
    stream_out.name = nullptr;
    stream_out_limit = STREAM_NO_LIMIT;
    if (stream_out.crc) crc_value = 0xFFFFFFFFu;
}

void stream_set_reader(READER_FN fn) {
    stream_in.callback = fn;
    stream_in.fill = 0;
    stream_in.position = 0;
    stream_input_ended = 0;
}

void stream_set_writer(WRITER_FN fn) {
    stream_out.callback = fn;
    stream_out.fill = 0;
}

void stream_fill_input() {
    break_check();
    // A callback takes precedence over the file, and its bytes enter neither the count, the
    // percentage nor the CRC.
    if (stream_in.callback) {
        int got = stream_in.callback(stream_in.buffer, STREAM_BUFFER_SIZE);
        stream_in.fill = static_cast<int16_t>(got);
        stream_in.position = 0;
        if (got <= 0) ++stream_input_ended;
        return;
    }
    uint64_t room = stream_in.limit - stream_in.count;
    // With a limit of 5000 and full reads, the calls ask for 4192, then 808, then 0, which counts
    // as the end.
    int want = room < STREAM_BUFFER_SIZE ? static_cast<int>(room) : STREAM_BUFFER_SIZE;
    long got = stream_in.file == NO_FILE || want == 0 ? 0 : read_some(stream_in.file, stream_in.buffer, want);
    stream_in.fill = static_cast<int16_t>(got);
    stream_in.position = 0;
    if (got == 0) {
        ++stream_input_ended;
        return;
    }
    stream_in.count += static_cast<uint32_t>(got);
    if (stream_in.progress) print_percentage(stream_in.count);
    if (stream_in.crc) crc_value = crc32_update(crc_value, stream_in.buffer, static_cast<size_t>(got));
}

void stream_flush_output() {
    if (stream_out.fill == 0) return;
    int n = stream_out.fill;
    if (stream_out.callback) {
        stream_out.callback(stream_out.buffer, n);
        stream_out.fill = 0;
        return;
    }
    if (write_enabled) {
        long put = stream_out.file == NO_FILE ? 0 : write_all(stream_out.file, stream_out.buffer, n);
        if (put < n) {
            // Emptied before fatal throws, so that a later flush does not send the same bytes
            // again.
            stream_out.fill = 0;
            fatal(MSG_WRITE, stream_out.name);
        }
    }
    // With write_enabled off the bytes still count and enter the CRC, though none reach the file.
    stream_out.count += static_cast<uint32_t>(n);
    if (stream_out.progress) print_percentage(stream_out.count);
    if (stream_out.crc) crc_value = crc32_update(crc_value, stream_out.buffer, static_cast<size_t>(n));
    stream_out.fill = 0;
    // Checked last, when the buffer is already empty and the tallies include its bytes.
    break_check();
}

}  // namespace zq
