// The information text: the layout of the source that MAKEINFO writes, the
// stored bytes as info_reader hands them out, and that the committed source
// is the HSC stream of docs/info.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "commands/info.h"
#include "info_layout.h"
#include "support/run_zq.h"

namespace {

using zqtest::read_file;

// Runs info_writer on the bytes, in pieces of the given sizes, and returns
// what it wrote.
std::string write_source(const std::vector<uint8_t>& bytes, const std::vector<int>& pieces) {
    std::FILE* f = std::tmpfile();
    zq::info_writer_start(f);
    size_t at = 0;
    for (int n : pieces) {
        zq::info_writer(bytes.data() + at, n);
        at += static_cast<size_t>(n);
    }
    EXPECT_EQ(at, bytes.size());
    long size = std::ftell(f);
    std::string text(static_cast<size_t>(size), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    return text;
}

TEST(InfoWriter, TwentyBytesInTwoLines) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(0xAB + 7 * i));
    // Count and separators carry over from one call to the next.
    std::string body = write_source(bytes, {3, 17});
    EXPECT_EQ(body,
              "\t0xAB,0xB2,0xB9,0xC0,0xC7,0xCE,0xD5,0xDC,0xE3,0xEA,0xF1,0xF8,0xFF,0x06,0x0D,"
              "\n\t0x14,0x1B,0x22,0x29,0x30");
    EXPECT_EQ(zq::info_written(), 20);
}

TEST(InfoWriter, LineBreaksAtEverySixteenthByte) {
    // (bytes, values per line)
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {1, {1}},          {14, {14}},         {15, {15}},         {16, {15, 1}},
        {17, {15, 2}},     {31, {15, 16}},     {32, {15, 16, 1}},  {48, {15, 16, 16, 1}},
    };
    for (const auto& [n, per_line] : cases) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37);
        std::string source = zqtest::kSourceHeader + write_source(bytes, {n}) + "\n};\n\nU16B infolen=" +
                             std::to_string(n) + ";\n";
        zqtest::SourceLayout layout = zqtest::parse_source(source);
        ASSERT_TRUE(layout.ok) << layout.error;
        EXPECT_EQ(layout.values, bytes);
        EXPECT_EQ(layout.per_line, per_line);
    }
}

TEST(InfoReader, HandsOutTheStoredBytesThenZero) {
    zq::info_reader_start();
    std::vector<uint8_t> got;
    uint8_t buffer[7];
    for (int n; (n = zq::info_reader(buffer, 7)) > 0;) got.insert(got.end(), buffer, buffer + n);
    EXPECT_EQ(got, std::vector<uint8_t>(infodat, infodat + infolen));
    EXPECT_EQ(zq::info_reader(buffer, 7), 0);
    // A second start hands out everything again, also to one large read.
    zq::info_reader_start();
    std::vector<uint8_t> big(zq::STREAM_BUFFER_SIZE + infolen);
    EXPECT_EQ(zq::info_reader(big.data(), static_cast<int>(big.size())), infolen);
}

// In-process HSC over memory, through a reader function and a writer
// function as the ? command and MAKEINFO use them.
namespace memory {
std::string run(zq::MethodOperation operation, const std::string& in) {
    size_t at = 0;
    zq::ReaderSource source([&](uint8_t* buffer, int n) {
        int k = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), in.size() - at));
        for (int i = 0; i < k; ++i) buffer[i] = static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
        at += static_cast<size_t>(k);
        return k;
    });
    std::string output;
    zq::WriterSink sink([&](const uint8_t* buffer, int n) {
        output.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    });
    operation(source, sink, {});
    return output;
}
}  // namespace memory

TEST(InfoData, CommittedBytesAreTheHscStreamOfTheTextFile) {
    std::string text = read_file(std::string(ZQ_SOURCE_DIR) + "/docs/info.txt");
    ASSERT_FALSE(text.empty());
    std::string stored(reinterpret_cast<const char*>(infodat), infolen);
    EXPECT_EQ(memory::run(zq::method_table[zq::METHOD_HSC].pack, text), stored)
        << "regenerate: build/zq MAKEINFO docs/info.txt src/commands/info_data.cpp";
    EXPECT_EQ(memory::run(zq::method_table[zq::METHOD_HSC].unpack, stored), text);
    EXPECT_LT(static_cast<unsigned>(infolen), 65535u);
}

}  // namespace
