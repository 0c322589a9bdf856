// How many threads a run uses: ZQ_THREADS from the environment, else one
// per processor the process may run on.
#pragma once

namespace zq {

constexpr unsigned MAX_THREADS = 256;

// The number that the text of ZQ_THREADS asks for, or cores when it is
// absent, empty, 0 or not a plain decimal number; at most MAX_THREADS.
unsigned thread_count_from(const char* text, unsigned cores);

// Processors this process may run on (at least 1).
unsigned processor_count();

// thread_count_from(getenv("ZQ_THREADS"), processor_count()).
unsigned thread_count();

}  // namespace zq
