// Two HSC runs at once in one process give the streams they give alone:
// each run's model, tables and coder are its own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "hsc_memory_stream.h"

namespace {

TEST(HscThreads, TwoPacksAndTwoUnpacksAtOnceGiveTheStreamsOfOneAtATime) {
    const std::string a = hsctest::text_like(300000, 1), b = hsctest::text_like(200000, 2);
    const std::string packed_a = hsctest::hsc_pack_bytes(a), packed_b = hsctest::hsc_pack_bytes(b);
    std::string got_a, got_b, back_a, back_b;
    std::thread ta([&] {
        got_a = hsctest::hsc_pack_bytes(a);
        back_a = hsctest::hsc_unpack_bytes(packed_a);
    });
    std::thread tb([&] {
        got_b = hsctest::hsc_pack_bytes(b);
        back_b = hsctest::hsc_unpack_bytes(packed_b);
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(got_a == packed_a);
    EXPECT_TRUE(got_b == packed_b);
    EXPECT_TRUE(back_a == a);
    EXPECT_TRUE(back_b == b);
}

}  // namespace
