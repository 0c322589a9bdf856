// The stream sides: refill and flush counts, CRC-32, percentages, the test
// command's silent output, reader and writer functions, memory sides; and
// CPY on top of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/crc32.h"
#include "base/messages.h"
#include "cpy/cpy.h"
#include "support/run_zq.h"

using namespace zq;
using zqtest::TempDir;

namespace {

// Drives the byte sources and sinks one byte at a time and checks what they count, checksum, print
// and write. The fixture supplies real descriptors on files in a temporary directory, while other
// tests use reader and writer functions, a memory block or NO_FILE in place of a file. Sinks hold
// bytes back until their buffer fills or flush is called, so a test flushes before it looks at a
// partly filled buffer's output. Console text is captured around the calls that print it. crc_of
// computes the expected checksum separately, over a whole string or its first n bytes.
uint32_t crc_of(const std::string& s, size_t n = std::string::npos) {
    // crc32_update works on the raw register, so the caller supplies the all-ones start and
    // inverts the result. The min turns the default npos into the full length.
    return ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(s.data()), std::min(n, s.size()));
}

// Owns the descriptors its tests open: they are recorded in fds_ and closed in TearDown, before
// the members, and with them dir_, are destroyed. Tests must not close them themselves.
class StreamTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    int open_input(const std::string& bytes) {
        // The number of descriptors opened so far makes the name unique within a test, since each
        // open adds one: an input and then an output become in0 and out1.
        std::string path = dir_ / ("in" + std::to_string(fds_.size()));
        zqtest::write_file(path, bytes);
        int fd = ::open(path.c_str(), O_RDONLY);
        fds_.push_back(fd);
        return fd;
    }
    int open_output(std::string* path_out) {
        *path_out = dir_ / ("out" + std::to_string(fds_.size()));
        int fd = ::open(path_out->c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        fds_.push_back(fd);
        return fd;
    }
    TempDir dir_;
    std::vector<int> fds_;
};

TEST_F(StreamTest, Crc32OfTheNineDigits) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, digits, sizeof digits), 0xCBF43926u);
}

TEST_F(StreamTest, EmptyInputGivesEndCountZeroCrcZeroAndNoPercentage) {
    FileSource in(open_input(""), {.crc = true, .progress = true});
    testing::internal::CaptureStdout();
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(in.get(), -1);  // each later call tries again
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(in.count(), 0u);
    // With no bytes read the register is still all ones, and its inverse is 0.
    EXPECT_EQ(in.crc(), 0u);
    // ended counts the get calls that met the end, and two were made above.
    EXPECT_EQ(in.ended(), 2u);
    EXPECT_FALSE(in.overrun());
}

TEST_F(StreamTest, ExactlyOneBufferRefillsOnceAndFlushesOnce) {
    std::string data(STREAM_BUFFER_SIZE, '\0');
    // The values run through all 256 bytes, 0xFF included, so the copy loop also shows that a data
    // byte is never mistaken for the -1 at the end.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    FileSource in(open_input(data), {.crc = true, .progress = true, .progress_total = STREAM_BUFFER_SIZE});
    std::string out_path;
    FileSink out(open_output(&out_path), {.progress = true, .progress_total = STREAM_BUFFER_SIZE});
    testing::internal::CaptureStdout();
    // The put of the last byte fills the buffer and flushes it, which is why the explicit flush
    // afterwards finds nothing to write.
    for (int c; (c = in.get()) >= 0;) out.put(c);
    out.flush();  // nothing left: prints nothing more
    std::string shown = testing::internal::GetCapturedStdout();
    // One percentage for the input's refill, one for the output's flush.
    EXPECT_EQ(shown, "100 %\b\b\b\b\b100 %\b\b\b\b\b");
    EXPECT_EQ(in.count(), static_cast<uint32_t>(STREAM_BUFFER_SIZE));
    EXPECT_EQ(out.count(), static_cast<uint32_t>(STREAM_BUFFER_SIZE));
    EXPECT_EQ(zqtest::read_file(out_path), data);
    EXPECT_EQ(in.crc(), crc_of(data));
    EXPECT_EQ(out.crc(), 0u);  // not asked for: the register stays at its start
}

TEST_F(StreamTest, ProgressTotalZeroDividesByOne) {
    FileSource in(open_input("abc"), {.progress = true});
    testing::internal::CaptureStdout();
    while (in.get() >= 0) {
    }
    // With no total given the divisor is 1, so three bytes show as 3 * 100 / 1 = 300.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "300 %\b\b\b\b\b");
}

TEST_F(StreamTest, TestModeWritesNothingButCountsCrcAndProgress) {
    FileSink out(NO_FILE, {.crc = true, .progress = true, .progress_total = 5});
    testing::internal::CaptureStdout();
    for (char c : std::string("hello")) out.put(c);
    out.flush();
    // Five bytes of a total of 5 give 100, printed once because they wait for the single flush.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100 %\b\b\b\b\b");
    EXPECT_EQ(out.count(), 5u);
    EXPECT_EQ(out.crc(), crc_of("hello"));
}

TEST_F(StreamTest, WriterGetsFullBuffersThenTheRestAtTheFlush) {
    std::vector<std::string> calls;
    WriterSink out([&calls](const uint8_t* bytes, int n) { calls.emplace_back(reinterpret_cast<const char*>(bytes), n); });
    std::string data(STREAM_BUFFER_SIZE + 10, 'z');
    // A different byte at the start of the second part makes a boundary that is off by one visible
    // in the comparison.
    data[STREAM_BUFFER_SIZE] = 'y';
    for (char c : data) out.put(c);
    // Only the full buffer has been handed over here; the ten bytes after it still wait.
    ASSERT_EQ(calls.size(), 1u);
    out.flush();
    out.flush();  // nothing waits: no call
    EXPECT_EQ(calls, (std::vector<std::string>{data.substr(0, STREAM_BUFFER_SIZE), data.substr(STREAM_BUFFER_SIZE)}));
}

TEST_F(StreamTest, ReaderAndMemorySourcesGiveEveryByteInPieces) {
    std::string data(10000, 'q');
    // i * 13 alone would repeat every 256 bytes. Adding i / 256 shifts each block, so a lost or
    // repeated block changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 256);
    size_t at = 0;
    ReaderSource reader([&](uint8_t* buffer, int n) {
        // Hands out at most 999 bytes, fewer than a caller may ask for, so short reads must not be
        // taken for the end. Once all the data is gone k is 0, which signals the end.
        const int k = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::min(n, 999)), data.size() - at));
        std::copy_n(data.data() + at, k, buffer);
        at += static_cast<size_t>(k);
        return k;
    });
    MemorySource memory(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 7);
    for (ByteSource* in : {static_cast<ByteSource*>(&reader), static_cast<ByteSource*>(&memory)}) {
        std::string got;
        for (int c; (c = in->get()) >= 0;) got += static_cast<char>(c);
        EXPECT_EQ(got, data);
        EXPECT_EQ(in->ended(), 1u);
    }
}

TEST_F(StreamTest, CpyCopiesAtMostItsLimitAndStopsAtTheEntryEnd) {
    struct Case {
        std::string input;
        uint32_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"entry-one|entry-two", 9, "entry-one"},  // the next entry is not consumed
        {"short", 100, "short"},                  // a file that shrank: up to its end
        {"anything", 0, ""},                      // nothing read, nothing written
        {std::string(9000, 'x'), 9000, std::string(9000, 'x')},
    };
    for (const Case& c : cases) {
        FileSource in(open_input(c.input), {.crc = true});
        std::string out_path;
        FileSink out(open_output(&out_path));
        // The file is read back straight after this call with no flush here, so cpy_copy itself
        // must flush the sink.
        cpy_copy(in, out, c.limit);
        EXPECT_EQ(zqtest::read_file(out_path), c.expected);
        EXPECT_EQ(out.count(), c.expected.size());
        // What is left unread stays in the input buffer for the next reader.
        std::string rest;
        for (int b; (b = in.get()) >= 0;) rest += static_cast<char>(b);
        // For the first case nine bytes are copied and "|entry-two" must remain; for "short" the
        // rest is empty.
        EXPECT_EQ(rest, c.input.substr(std::min<size_t>(c.expected.size(), c.input.size())));
    }
}

TEST_F(StreamTest, InputLimitStopsAtTheMeasuredLengthWithMatchingCountAndCrc) {
    // A file that grew after it was measured is read only up to the length
    // taken, so every method, the count and the CRC see the same bytes.
    std::string data(10000, 'g');
    FileSource in(open_input(data), {.crc = true}, 5000);
    size_t n = 0;
    while (in.get() >= 0) ++n;
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(in.count(), 5000u);
    // The expected value covers the first 5000 bytes only, so bytes read past the limit would show
    // up in the checksum.
    EXPECT_EQ(in.crc(), crc_of(data, 5000));
    FileSource whole(open_input(data));  // without a limit: to the end
    n = 0;
    while (whole.get() >= 0) ++n;
    EXPECT_EQ(n, data.size());
}

TEST_F(StreamTest, ShortWriteIsMessage17) {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    // Recorded only after the skip check, so TearDown never gets the -1 of a failed open.
    fds_.push_back(fd);
    FileSink out(fd);
    // put only stores the byte; the device refuses it when flush writes, so the error must come
    // from inside the try block.
    out.put('x');
    testing::internal::CaptureStderr();
    try {
        out.flush();
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, 17);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nWrite error\n");
}

}  // namespace
