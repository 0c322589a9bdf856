// A thread keeps each method's tables from one run to the next: a run on a
// thread that has run before (large inputs that fill every table, small
// ones, failed runs) gives what it gives on a thread of its own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "hsc_memory_stream.h"

namespace {

struct Step {
    bool pack;
    std::string input;
    uint64_t limit = ~uint64_t{0};
};

// The output of a step, or the message of the error that ended it.
std::string run(int method, const Step& step) {
    try {
        return hsctest::run_method(method, step.pack, step.input, step.limit);
    } catch (const zq::FatalError& e) {
        return "error " + std::to_string(e.code);
    }
}

TEST(KeptTables, EveryRunOnAUsedThreadGivesWhatItGivesOnAFreshOne) {
    // Random bytes use every context slot and evict, use up the node pool,
    // and fill the dictionary; noise decoded with a limit copies from the
    // history before the first byte, which must read as zeros each run.
    const std::string big_random = hsctest::random_bytes(150000, 5), text = hsctest::text_like(40000, 6);
    for (int method : {zq::METHOD_ASC, zq::METHOD_HSC}) {
        SCOPED_TRACE(method);
        const std::string packed_text = hsctest::run_method(method, true, text);
        const std::vector<Step> steps = {
            {true, big_random},
            {true, ""},
            {true, "abcabcabd"},
            {false, hsctest::run_method(method, true, big_random)},
            {false, hsctest::random_bytes(3000, 7), 2500},
            {true, text},
            {false, packed_text.substr(0, packed_text.size() / 2)},  // cut (HSC: fails)
            {false, hsctest::random_bytes(3000, 8), 2500},
            {true, text.substr(0, 700)},
            {false, packed_text},
        };
        std::vector<std::string> fresh(steps.size()), used(steps.size());
        for (size_t i = 0; i < steps.size(); ++i) std::thread([&] { fresh[i] = run(method, steps[i]); }).join();
        std::thread([&] {
            for (size_t i = 0; i < steps.size(); ++i) used[i] = run(method, steps[i]);
        }).join();
        for (size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(used[i] == fresh[i]) << "step " << i;
        if (method == zq::METHOD_HSC) {
            EXPECT_EQ(fresh[6].rfind("error", 0), 0u);
        }
        EXPECT_EQ(fresh.back(), text);
    }
}

}  // namespace
