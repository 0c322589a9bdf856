// The stream layer: refill and flush counts, CRC-32, percentages, the test
// command's silent output, callbacks; and CPY on top of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cpy/cpy.h"
#include "base/crc32.h"
#include "base/stream.h"
#include "base/messages.h"
#include "support/run_zq.h"

using namespace zq;
using zqtest::TempDir;

namespace {

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        crc32_build_table();
        write_enabled = true;
        progress_total = 0;
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        write_enabled = true;
    }
    int open_input(const std::string& bytes) {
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
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, digits, sizeof digits), 0xCBF43926u);
}

TEST_F(StreamTest, EmptyInputGivesEndCountZeroCrcZeroAndNoPercentage) {
    stream_set_input(open_input(""), STREAM_CRC | STREAM_PROGRESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(stream_get_byte(), -1);
    EXPECT_EQ(stream_get_byte(), -1);  // each later call tries again
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stream_in_count(), 0u);
    EXPECT_EQ(stream_crc(), 0u);
    EXPECT_EQ(stream_input_ended, 2u);
}

TEST_F(StreamTest, ExactlyOneBufferRefillsOnceAndFlushesOnce) {
    std::string data(STREAM_BUFFER_SIZE, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    progress_total = STREAM_BUFFER_SIZE;
    stream_set_input(open_input(data), STREAM_CRC | STREAM_PROGRESS);
    std::string out_path;
    stream_set_output(open_output(&out_path), STREAM_PROGRESS);
    testing::internal::CaptureStdout();
    for (int c; (c = stream_get_byte()) >= 0;) stream_put_byte(c);
    stream_flush_output();  // nothing left: prints nothing more
    std::string shown = testing::internal::GetCapturedStdout();
    // One percentage for the input's refill, one for the output's flush.
    EXPECT_EQ(shown, "100 %\b\b\b\b\b100 %\b\b\b\b\b");
    EXPECT_EQ(stream_in_count(), static_cast<uint32_t>(STREAM_BUFFER_SIZE));
    EXPECT_EQ(stream_out_count(), static_cast<uint32_t>(STREAM_BUFFER_SIZE));
    EXPECT_EQ(zqtest::read_file(out_path), data);
    EXPECT_EQ(stream_crc(), ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

TEST_F(StreamTest, ProgressTotalZeroDividesByOne) {
    progress_total = 0;
    stream_set_input(open_input("abc"), STREAM_PROGRESS);
    testing::internal::CaptureStdout();
    while (stream_get_byte() >= 0) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "300 %\b\b\b\b\b");
}

TEST_F(StreamTest, TestModeWritesNothingButCountsCrcAndProgress) {
    write_enabled = false;
    progress_total = 5;
    stream_set_output(NO_FILE, STREAM_CRC | STREAM_PROGRESS);
    testing::internal::CaptureStdout();
    for (char c : std::string("hello")) stream_put_byte(c);
    stream_flush_output();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100 %\b\b\b\b\b");
    EXPECT_EQ(stream_out_count(), 5u);
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(stream_crc(), ~crc32_update(0xFFFFFFFFu, hello, 5));
}

std::string g_written;
void collect(const uint8_t* buffer, int n) { g_written.append(reinterpret_cast<const char*>(buffer), n); }

TEST_F(StreamTest, WriterCallbackTakesBytesWithoutCountOrCrc) {
    std::string out_path;
    stream_set_output(open_output(&out_path), STREAM_CRC);
    uint32_t before = crc_value;
    g_written.clear();
    stream_set_writer(collect);
    std::string data(STREAM_BUFFER_SIZE + 10, 'z');
    for (char c : data) stream_put_byte(c);
    stream_flush_output();
    EXPECT_EQ(g_written, data);
    EXPECT_EQ(stream_out_count(), 0u);
    EXPECT_EQ(crc_value, before);
    EXPECT_EQ(zqtest::read_file(out_path), "");
}

const std::string* g_source;
size_t g_source_pos;
int supply(uint8_t* buffer, int n) {
    size_t take = std::min(static_cast<size_t>(n), g_source->size() - g_source_pos);
    std::copy_n(g_source->data() + g_source_pos, take, buffer);
    g_source_pos += take;
    return static_cast<int>(take);
}

TEST_F(StreamTest, ReaderCallbackSuppliesBytesWithoutCount) {
    std::string data(10000, 'q');
    g_source = &data;
    g_source_pos = 0;
    stream_set_reader(supply);
    size_t n = 0;
    while (stream_get_byte() >= 0) ++n;
    EXPECT_EQ(n, data.size());
}

TEST_F(StreamTest, CpyCopiesAtMostProgressTotalAndStopsAtTheEntryEnd) {
    struct Case {
        std::string input;
        uint32_t total;
        std::string expected;
    };
    const Case cases[] = {
        {"entry-one|entry-two", 9, "entry-one"},  // the next entry is not consumed
        {"short", 100, "short"},                  // a file that shrank: up to its end
        {"anything", 0, ""},                      // nothing read, nothing written
        {std::string(9000, 'x'), 9000, std::string(9000, 'x')},
    };
    for (const Case& c : cases) {
        int in = open_input(c.input);
        std::string out_path;
        stream_set_input(in, STREAM_CRC);
        stream_set_output(open_output(&out_path), 0);
        progress_total = c.total;
        cpy_copy();
        EXPECT_EQ(zqtest::read_file(out_path), c.expected);
        EXPECT_EQ(stream_out_count(), c.expected.size());
        // What is left unread stays in the input buffer for the next reader.
        std::string rest;
        for (int b; (b = stream_get_byte()) >= 0;) rest += static_cast<char>(b);
        EXPECT_EQ(rest, c.input.substr(std::min<size_t>(c.expected.size(), c.input.size())));
    }
}

TEST_F(StreamTest, InputLimitStopsAtTheMeasuredLengthWithMatchingCountAndCrc) {
    // A file that grew after it was measured is read only up to the length
    // taken, so every method, the count and the CRC see the same bytes.
    std::string data(10000, 'g');
    stream_set_input(open_input(data), STREAM_CRC);
    stream_limit_input(5000);
    size_t n = 0;
    while (stream_get_byte() >= 0) ++n;
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(stream_in_count(), 5000u);
    EXPECT_EQ(stream_crc(), ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), 5000));
    stream_set_input(open_input(data), 0);  // binding again lifts the limit
    n = 0;
    while (stream_get_byte() >= 0) ++n;
    EXPECT_EQ(n, data.size());
}

TEST_F(StreamTest, ShortWriteIsMessage17) {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    fds_.push_back(fd);
    stream_set_output(fd, 0);
    stream_put_byte('x');
    testing::internal::CaptureStderr();
    try {
        stream_flush_output();
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, 17);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nWrite error\n");
}

}  // namespace
