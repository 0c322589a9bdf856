// Helpers for the coder and ASC tests: whole runs over memory, a coder that
// records the triples the ASC models name, and inputs generated in memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "coder/coder_encoder.h"

namespace asctest {

constexpr uint64_t NO_LIMIT = ~uint64_t{0};

inline const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string asc_pack_bytes(const std::string& input);
// Unpacks at most limit bytes; a fatal error propagates.
std::string asc_unpack_bytes(const std::string& packed, uint64_t limit = NO_LIMIT);

// An unpack that may stop with a fatal error: what the output side had
// been handed by then, and the message (0 when the run finished).
struct Unpacked {
    std::string out;
    int fatal = 0;
};
Unpacked asc_unpack_caught(const std::string& packed, int piece = zq::STREAM_BUFFER_SIZE);

struct Triple {
    uint16_t lo, hi, total;
    bool operator==(const Triple&) const = default;
};

// The program's coder, recording every triple it is given.
class RecordingCoder {
public:
    explicit RecordingCoder(zq::ByteSink& out) : coder_(out) {}
    void start() { coder_.start(); }
    void encode(uint16_t lo, uint16_t hi, uint16_t total) {
        triples.push_back({lo, hi, total});
        coder_.encode(lo, hi, total);
    }
    void encode_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
        triples.push_back({lo, hi, static_cast<uint16_t>(1u << shift)});
        coder_.encode_pow2(lo, hi, shift);
    }
    void finish() { coder_.finish(); }

    std::vector<Triple> triples;

private:
    zq::CoderEncoder coder_;
};

// Packs with the recording coder: the stream, and the triples in *triples.
std::string asc_pack_traced(const std::string& input, std::vector<Triple>* triples);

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
