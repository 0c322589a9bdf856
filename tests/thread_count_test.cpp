// ZQ_THREADS: a plain positive number sets the count; anything else means
// one thread per processor.
#include <gtest/gtest.h>

#include "base/thread_count.h"

namespace {

TEST(ThreadCount, TheEnvironmentTextOrTheProcessors) {
    struct Case {
        const char* text;
        unsigned cores, expected;
    } cases[] = {
        {nullptr, 8, 8}, {"", 8, 8},     {"1", 8, 1},   {"2", 8, 2},     {"16", 8, 16},  {"0", 8, 8},
        {"-1", 8, 8},    {"4x", 8, 8},   {" 4", 8, 8},  {"abc", 8, 8},   {"999999999999", 8, zq::MAX_THREADS},
        {nullptr, 0, 1}, {"3", 0, 3},    {nullptr, 1000, zq::MAX_THREADS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::thread_count_from(c.text, c.cores), c.expected) << (c.text ? c.text : "(unset)") << " " << c.cores;
    EXPECT_GE(zq::processor_count(), 1u);
}

}  // namespace
