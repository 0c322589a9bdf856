// Several method runs at once in one process: every run owns its tables,
// coder and stream sides, so runs on parallel threads give exactly the
// streams (and the bytes back) that they give alone. The ThreadSanitizer
// job runs this too.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "archive/method_table.h"
#include "asc_support.h"
#include "hsc_memory_stream.h"

namespace {

using zq::METHOD_ASC;
using zq::METHOD_HSC;

struct MethodRun {
    int method;
    const std::string* input;
    std::string packed, unpacked;
};

TEST(ParallelPacks, RunsOnSeveralThreadsGiveTheStreamsTheyGiveAlone) {
    const std::string inputs[] = {asctest::text_like(150000, 31),
                                  asctest::text_like(90000, 32) + asctest::random_bytes(30000, 33)};
    std::vector<MethodRun> runs;
    for (int method : {METHOD_ASC, METHOD_HSC})
        for (const std::string& input : inputs) runs.push_back({method, &input, {}, {}});
    // The streams alone, one run after another.
    std::vector<std::string> alone;
    for (const MethodRun& r : runs) alone.push_back(hsctest::run_method(r.method, true, *r.input));

    // All packs at once, then all unpacks at once: each thread waits for the
    // others at the start, so that the runs overlap.
    std::latch packs_ready(static_cast<std::ptrdiff_t>(runs.size()));
    std::latch unpacks_ready(static_cast<std::ptrdiff_t>(runs.size()));
    std::vector<std::thread> threads;
    for (MethodRun& r : runs) {
        threads.emplace_back([&r, &packs_ready, &unpacks_ready] {
            packs_ready.arrive_and_wait();
            r.packed = hsctest::run_method(r.method, true, *r.input);
            unpacks_ready.arrive_and_wait();
            r.unpacked = hsctest::run_method(r.method, false, r.packed, r.input->size());
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].packed, alone[i]) << "run " << i;
        EXPECT_EQ(runs[i].unpacked, *runs[i].input) << "run " << i;
    }
}

}  // namespace
