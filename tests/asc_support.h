// Helpers for the coder and ASC tests: memory-bound stream sides, a capture
// of the coder triples the ASC models name, and inputs generated in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

namespace asctest {

// Binds the input side to bytes (read in pieces of at most `piece` bytes)
// and the output side to a memory sink; clears the sink.
void bind_memory(const std::string& input, int piece = zq::STREAM_BUFFER_SIZE);
// Everything the output side has delivered since the last bind.
const std::string& memory_output();

// Runs a pack or unpack operation over memory; unpack stops at `limit`.
std::string run_method(void (*operation)(), const std::string& input, uint64_t limit = zq::STREAM_NO_LIMIT);
std::string asc_pack_bytes(const std::string& input);
std::string asc_unpack_bytes(const std::string& packed, uint64_t limit = zq::STREAM_NO_LIMIT);

struct Triple {
    uint16_t lo, hi, total;
    bool operator==(const Triple&) const = default;
};

// Records the triples of the ASC model encode steps while it lives.
class TripleCapture {
public:
    TripleCapture();
    ~TripleCapture();
    const std::vector<Triple>& triples() const;
};

// One decoded ASC event: kind 'L' (value = byte), 'M' (length, distance) or 'E'.
struct Event {
    char kind;
    int length_or_byte;
    int distance;
    bool operator==(const Event&) const = default;
};
// Replays a packed stream through the model decode steps and lists its events.
std::vector<Event> decode_events(const std::string& packed);

std::string random_bytes(size_t n, uint32_t seed);
// Word-like text with many repeats, as a text file has.
std::string text_like(size_t n, uint32_t seed);

}  // namespace asctest
