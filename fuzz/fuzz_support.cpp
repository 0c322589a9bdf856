// Memory streams for the fuzz targets.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/crc32.h"
#include "archive/method_table.h"
#include "archive/stream.h"
#include "front/messages.h"

namespace zqfuzz {

namespace {
const uint8_t* g_data;
size_t g_size;
size_t g_pos;
std::string* g_out;

int memory_reader(uint8_t* buffer, int n) {
    size_t take = g_size - g_pos < static_cast<size_t>(n) ? g_size - g_pos : static_cast<size_t>(n);
    std::memcpy(buffer, g_data + g_pos, take);
    g_pos += take;
    return static_cast<int>(take);
}

void memory_writer(const uint8_t* buffer, int n) { g_out->append(reinterpret_cast<const char*>(buffer), n); }
}  // namespace

void bind_memory(const uint8_t* data, size_t size, std::string* out, uint64_t limit) {
    zq::crc32_build_table();
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_out = out;
    zq::stream_set_input(zq::NO_FILE, 0);
    zq::stream_set_output(zq::NO_FILE, 0);
    zq::stream_set_reader(memory_reader);
    zq::stream_set_writer(memory_writer);
    zq::stream_out_limit = limit;
}

int run_method(int method, bool pack) {
    const zq::MethodEntry& m = zq::method_table[method];
    try {
        pack ? m.pack() : m.unpack();
    } catch (const zq::FatalError& e) {
        m.method_cleanup();
        return e.code;
    }
    m.method_cleanup();
    return 0;
}

void round_trip(int method, const uint8_t* data, size_t size) {
    std::string packed, unpacked;
    bind_memory(data, size, &packed, zq::STREAM_NO_LIMIT);
    if (run_method(method, true) != 0) std::abort();
    bind_memory(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), &unpacked, size);
    if (run_method(method, false) != 0) std::abort();
    if (unpacked.size() != size || std::memcmp(unpacked.data(), data, size) != 0) {
        std::fprintf(stderr, "round trip of method %d lost data\n", method);
        std::abort();
    }
}

}  // namespace zqfuzz
