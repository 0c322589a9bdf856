// Runs over memory, the traced pack, event replay and generated inputs for
// the ASC tests.
#include "asc_support.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "asc/asc.h"
#include "asc/asc_encoder.h"
#include "asc/model_decode.h"
#include "asc/models.h"
#include "base/messages.h"
#include "coder/coder_decoder.h"

namespace asctest {

std::string asc_pack_bytes(const std::string& input) {
    zq::MemorySource in(bytes_of(input), input.size());
    zq::MemorySink out;
    zq::asc_pack(in, out);
    return out.take();
}

std::string asc_unpack_bytes(const std::string& packed, uint64_t limit) {
    zq::MemorySource in(bytes_of(packed), packed.size());
    zq::MemorySink out;
    zq::asc_unpack(in, out, limit);
    return out.take();
}

Unpacked asc_unpack_caught(const std::string& packed, int piece) {
    zq::MemorySource in(bytes_of(packed), packed.size(), piece);
    zq::MemorySink out;
    Unpacked r;
    try {
        zq::asc_unpack(in, out, NO_LIMIT);
    } catch (const zq::FatalError& e) {
        r.fatal = e.code;
    }
    // Taken after the catch, so the bytes that reached the sink before a fatal error are kept
    // along with its code.
    r.out = out.take();
    return r;
}

std::string asc_pack_traced(const std::string& input, std::vector<Triple>* triples) {
    zq::MemorySource in(bytes_of(input), input.size());
    zq::MemorySink out;
    // The encoder template runs with the recording coder, which notes each triple and passes it on
    // to the real one. The caller's list is replaced, not extended.
    zq::BasicAscEncoder<RecordingCoder> encoder(in, out);
    encoder.pack();
    *triples = encoder.coder.triples;
    return out.take();
}

// Matches are listed, not copied, so no window is needed. The models adapt as they decode, so the
// steps must follow the encoder's order.
std::vector<Event> decode_events(const std::string& packed) {
    using namespace zq;
    MemorySource in(bytes_of(packed), packed.size());
    AscModels m;
    AscModelMemory memory;
    asc_models_init(m, memory);
    CoderDecoder c(in);
    c.start();
    std::vector<Event> events;
    for (;;) {
        AscEvent kind = asc_decode_event(m, c);
        if (kind == ASC_END) {
            events.push_back({'E', 0, 0});
            break;
        }
        if (kind == ASC_LITERAL) {
            events.push_back({'L', asc_decode_symbol(m, c, ASC_LITERAL_MODEL), 0});
            asc_bytes_seen_add(m, 1);
        } else {
            // The stream holds the distance before the length; Event stores them the other way
            // round.
            int d = asc_decode_distance(m, c);
            int n = asc_decode_length(m, c);
            events.push_back({'M', n, d});
            asc_bytes_seen_add(m, static_cast<uint16_t>(n));
        }
        // Bounds the replay of a stream that keeps yielding events; the list then holds 10,000,001
        // entries and no final E.
        if (events.size() > 10'000'000) break;
    }
    return events;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Tests pin the packed size and CRC-32 of this text, so the number and order of the rng draws must
// not change.
std::string text_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        int len = 1 + static_cast<int>(rng() % 9);
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    std::string s;
    // One pass adds at most 9 + 2 + 1 = 12 bytes to at most n - 1, so the string stays within this
    // reserve.
    s.reserve(n + 16);
    while (s.size() < n) {
        // a skewed choice, so that some words are much more frequent
        size_t i = (rng() % words.size()) * (rng() % words.size()) / words.size();
        s += words[i];
        uint32_t r = rng() % 20;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
        // now and then a rare character, some rarer than others, as the
        // capitals, digits and signs of real text are
        if (rng() % 6 == 0) {
            static const char kRare[] = "ETAOINSHRDLUCMFWYPVBGKJQXZ0123456789;:!?()'\"-";
            // Multiplying two draws of 0 to 44 and dividing by 45 favours the front of the list:
            // 10 and 20 give 200 / 45 = 4, the letter I. Both draws have the same range, so their
            // evaluation order does not matter.
            size_t k = (rng() % (sizeof kRare - 1)) * (rng() % (sizeof kRare - 1)) / (sizeof kRare - 1);
            s += kRare[k];
        }
    }
    s.resize(n);
    return s;
}

}  // namespace asctest
