// hsc_bench: packs and unpacks every file of the given folders with HSC over
// memory buffers, checks the round trip, and prints per file the packed size
// and a hash of the packed bytes (to show tuning keeps streams identical),
// then per folder the bits per byte and the speed both ways.
//
//   hsc_bench [--repeat N] folder ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/method_table.h"
#include "archive/stream.h"

namespace {

namespace fs = std::filesystem;

// Times HSC through callbacks that take no context, so the input, its read position and the output
// sit in file-level variables shared by reader and writer. run points them at one buffer, installs
// the callbacks, times a single operation and hands the output back. main packs and then unpacks
// each file through run, compares the result with the input and adds the best times to the
// folder's totals. The shared variables allow one run at a time.
const std::string* input_data = nullptr;
size_t input_taken = 0;
std::string output_data;

int reader(uint8_t* buffer, int n) {
    // The request is cut to what is left: with 10 bytes of input, 8 of them taken, a request for 4
    // copies 2, and the next call returns 0.
    size_t count = std::min(static_cast<size_t>(n), input_data->size() - input_taken);
    std::memcpy(buffer, input_data->data() + input_taken, count);
    input_taken += count;
    return static_cast<int>(count);
}

void writer(const uint8_t* buffer, int n) { output_data.append(reinterpret_cast<const char*>(buffer), n); }

double run(void (*operation)(), const std::string& input, std::string& output) {
    input_data = &input;
    input_taken = 0;
    output_data.clear();
    // Reserved before the clock starts, so that appends seldom reallocate inside the timed part:
    // 1000 bytes of input reserve 1564. Output that outgrows this, as unpacking may produce, still
    // makes the string grow.
    output_data.reserve(input.size() + input.size() / 2 + 64);
    zq::stream_set_reader(reader);
    zq::stream_set_writer(writer);
    zq::stream_out_limit = zq::STREAM_NO_LIMIT;
    auto start = std::chrono::steady_clock::now();
    operation();
    auto stop = std::chrono::steady_clock::now();
    output.swap(output_data);
    return std::chrono::duration<double>(stop - start).count();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The unsigned loop variable keeps bytes above 0x7F from being sign-extended into the upper
    // bits of h; the product wraps modulo 2^64.
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            folders.push_back(argv[i]);
    }
    const zq::MethodEntry& hsc = zq::method_table[zq::METHOD_HSC];
    int failures = 0;
    for (const std::string& folder : folders) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
        // A directory iterator promises no order; sorting keeps the rows of two runs comparable.
        std::sort(files.begin(), files.end());
        uint64_t plain_total = 0, packed_total = 0;
        double pack_time = 0, unpack_time = 0;
        for (const fs::path& path : files) {
            std::string plain = slurp(path), packed, back;
            double best_pack = 1e30, best_unpack = 1e30;
            for (int r = 0; r < repeat; ++r) {
                // The fastest repetition counts, as the one least disturbed by other load; 1e30
                // gives way to the first real time.
                best_pack = std::min(best_pack, run(hsc.pack, plain, packed));
                best_unpack = std::min(best_unpack, run(hsc.unpack, packed, back));
            }
            bool ok = back == plain;
            failures += !ok;
            // Bits per byte are 8 * packed / plain, so 1000 bytes packed into 250 show 2.000; an
            // empty file shows 0 instead of a division by zero.
            std::printf("%-14s %9zu -> %9zu  %.3f bpb  %016llx%s\n", path.filename().c_str(), plain.size(), packed.size(),
                        plain.empty() ? 0.0 : 8.0 * packed.size() / plain.size(), static_cast<unsigned long long>(fnv1a(packed)),
                        ok ? "" : "  ROUND TRIP FAILED");
            plain_total += plain.size();
            packed_total += packed.size();
            // Summing seconds weights the folder's speed by file size, unlike a mean of the files'
            // speeds. Both directions are measured in plain bytes.
            pack_time += best_pack;
            unpack_time += best_unpack;
        }
        std::printf("TOTAL %s: %llu -> %llu  %.3f bpb  pack %.2f MB/s  unpack %.2f MB/s\n\n", folder.c_str(),
                    static_cast<unsigned long long>(plain_total), static_cast<unsigned long long>(packed_total),
                    8.0 * packed_total / plain_total, plain_total / pack_time / 1e6, plain_total / unpack_time / 1e6);
    }
    return failures ? 1 : 0;
}
