// Memory stream sides, triple capture and generated inputs for the ASC tests.
#include "asc_support.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "asc/asc.h"
#include "asc/model_decode.h"
#include "asc/models.h"
#include "coder/coder_decoder.h"

namespace asctest {

namespace {

std::string g_input;
size_t g_taken = 0;
int g_piece = zq::STREAM_BUFFER_SIZE;
std::string g_output;
std::vector<Triple> g_triples;

int memory_reader(uint8_t* buffer, int n) {
    size_t count = std::min<size_t>({static_cast<size_t>(n), static_cast<size_t>(g_piece), g_input.size() - g_taken});
    std::memcpy(buffer, g_input.data() + g_taken, count);
    g_taken += count;
    return static_cast<int>(count);
}

void memory_writer(const uint8_t* buffer, int n) { g_output.append(reinterpret_cast<const char*>(buffer), n); }

void record(uint16_t lo, uint16_t hi, uint16_t total) { g_triples.push_back({lo, hi, total}); }

}  // namespace

void bind_memory(const std::string& input, int piece) {
    g_input = input;
    g_taken = 0;
    g_piece = piece;
    g_output.clear();
    zq::stream_set_input(zq::NO_FILE, 0);
    zq::stream_set_output(zq::NO_FILE, 0);
    zq::stream_set_reader(memory_reader);
    zq::stream_set_writer(memory_writer);
}

const std::string& memory_output() { return g_output; }

std::string run_method(void (*operation)(), const std::string& input, uint64_t limit) {
    bind_memory(input);
    zq::stream_out_limit = limit;
    operation();
    return g_output;
}

std::string asc_pack_bytes(const std::string& input) { return run_method(zq::asc_pack, input); }

std::string asc_unpack_bytes(const std::string& packed, uint64_t limit) {
    return run_method(zq::asc_unpack, packed, limit);
}

TripleCapture::TripleCapture() {
    g_triples.clear();
    zq::asc_trace = record;
}
TripleCapture::~TripleCapture() { zq::asc_trace = nullptr; }
const std::vector<Triple>& TripleCapture::triples() const { return g_triples; }

std::vector<Event> decode_events(const std::string& packed) {
    using namespace zq;
    bind_memory(packed);
    asc_models_init();
    coder_start_decode();
    std::vector<Event> events;
    for (;;) {
        AscEvent kind = asc_decode_event();
        if (kind == ASC_END) {
            events.push_back({'E', 0, 0});
            break;
        }
        if (kind == ASC_LITERAL) {
            events.push_back({'L', asc_decode_symbol(ASC_LITERAL_MODEL), 0});
            asc_bytes_seen_add(1);
        } else {
            int d = asc_decode_distance();
            int n = asc_decode_length();
            events.push_back({'M', n, d});
            asc_bytes_seen_add(static_cast<uint16_t>(n));
        }
        if (events.size() > 10'000'000) break;
    }
    asc_cleanup();
    return events;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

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
            size_t i = (rng() % (sizeof kRare - 1)) * (rng() % (sizeof kRare - 1)) / (sizeof kRare - 1);
            s += kRare[i];
        }
    }
    s.resize(n);
    return s;
}

}  // namespace asctest
