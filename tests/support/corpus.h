// Tests over the public corpora skip without them, or fail when the build
// asks for them (-DZQ_REQUIRE_CORPUS=ON, as CI does).
#pragma once
#include <gtest/gtest.h>

#define ZQ_SKIP_WITHOUT_CORPUS(why) \
    do {                            \
        if (ZQ_REQUIRE_CORPUS)      \
            FAIL() << why;          \
        else                        \
            GTEST_SKIP() << why;    \
    } while (0)
