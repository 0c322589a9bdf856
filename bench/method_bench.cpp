// zq_bench: packs and unpacks every file of the given folders with the
// chosen methods through the method table, over memory buffers, checks the
// round trip, and prints sizes, bits per byte and speed per file and in total.
//
//   zq_bench [--methods asc,hsc] [--repeat N] [--hashes] [--random BYTES] [folder ...]
//
// --random adds a table for BYTES of fixed pseudo-random (incompressible)
// bytes, the slowest input of the context model.
//
// --hashes adds a 64-bit FNV-1a hash of every packed stream, so that a
// speed change can be shown to leave every stream byte-identical.
//
// Default folders: ../shared/corpus/canterbury and ../shared/corpus/calgary
// beside the repository.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace zq;

// Runs one operation over memory; returns seconds.
double run(MethodOperation operation, const std::string& input, std::string& output) {
    MemorySource in(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    output.clear();
    output.reserve(input.size() + input.size() / 2 + 64);
    WriterSink out([&output](const uint8_t* bytes, int n) { output.append(reinterpret_cast<const char*>(bytes), n); });
    auto start = std::chrono::steady_clock::now();
    operation(in, out, {.copy_limit = static_cast<uint32_t>(input.size())});
    auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Totals {
    double original = 0, packed = 0, pack_seconds = 0, unpack_seconds = 0;
};

uint64_t stream_hash(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

double mb_per_s(double bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

void print_row(const char* method, const std::string& name, const Totals& t) {
    std::printf("%-4s %-16s %10.0f %10.0f %6.3f %9.2f %9.2f\n", method, name.c_str(), t.original, t.packed,
                t.original > 0 ? t.packed * 8 / t.original : 0.0, mb_per_s(t.original, t.pack_seconds),
                mb_per_s(t.original, t.unpack_seconds));
}

// Bytes from a fixed seed: the same input on every run.
std::string random_bytes(size_t size) {
    std::mt19937_64 rng(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng() >> 56);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> methods = {METHOD_ASC, METHOD_HSC};
    int repeat = 1;
    bool hashes = false;
    size_t random_size = 0;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--methods" && i + 1 < argc) {
            methods.clear();
            std::string list = argv[++i];
            if (list.find("asc") != std::string::npos) methods.push_back(METHOD_ASC);
            if (list.find("hsc") != std::string::npos) methods.push_back(METHOD_HSC);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--hashes") {
            hashes = true;
        } else if (a == "--random" && i + 1 < argc) {
            random_size = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10));
        } else if (a == "--help") {
            std::printf("usage: zq_bench [--methods asc,hsc] [--repeat N] [--hashes] [--random BYTES] [folder ...]\n");
            return 0;
        } else {
            folders.emplace_back(a);
        }
    }
    if (folders.empty() && random_size == 0) {
        const fs::path corpus = fs::path(ZQ_BENCH_SOURCE_DIR) / ".." / "shared" / "corpus";
        folders = {corpus / "canterbury", corpus / "calgary"};
    }

    // Each table: a label and its inputs, read when the table is run.
    struct Input {
        std::string name;
        fs::path file;  // empty for the random bytes
    };
    struct Table {
        std::string label;
        std::vector<Input> inputs;
    };
    std::vector<Table> tables;
    for (const fs::path& folder : folders) {
        Table t{folder.string(), {}};
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            if (e.is_regular_file()) t.inputs.push_back({e.path().filename().string(), e.path()});
        }
        if (ec || t.inputs.empty()) {
            std::fprintf(stderr, "no files in %s\n", folder.string().c_str());
            continue;
        }
        std::sort(t.inputs.begin(), t.inputs.end(), [](const Input& x, const Input& y) { return x.file < y.file; });
        tables.push_back(std::move(t));
    }
    if (random_size > 0) tables.push_back({"random bytes (seed 7)", {{"random", {}}}});

    int failures = 0;
    for (int method : methods) {
        const MethodEntry& entry = method_table[method];
        for (const Table& table : tables) {
            std::printf("\n%s  %s\n%-4s %-16s %10s %10s %6s %9s %9s\n", entry.name, table.label.c_str(), "meth",
                        "file", "original", "packed", "bpb", "pack MB/s", "unpk MB/s");
            Totals total;
            for (const Input& item : table.inputs) {
                const std::string input = item.file.empty() ? random_bytes(random_size) : slurp(item.file);
                std::string packed, unpacked;
                Totals t;
                t.original = static_cast<double>(input.size());
                t.pack_seconds = t.unpack_seconds = 1e30;
                try {
                    for (int r = 0; r < repeat; ++r) {
                        t.pack_seconds = std::min(t.pack_seconds, run(entry.pack, input, packed));
                        t.unpack_seconds = std::min(t.unpack_seconds, run(entry.unpack, packed, unpacked));
                    }
                } catch (const FatalError& e) {
                    std::fprintf(stderr, "%s: %s failed with message %d\n", item.name.c_str(), entry.name, e.code);
                    ++failures;
                    continue;
                }
                t.packed = static_cast<double>(packed.size());
                if (unpacked != input) {
                    std::fprintf(stderr, "%s: %s round trip differs\n", item.name.c_str(), entry.name);
                    ++failures;
                }
                print_row(entry.name, item.name, t);
                if (hashes) std::printf("     %-16s stream %016llx\n", "", static_cast<unsigned long long>(stream_hash(packed)));
                total.original += t.original;
                total.packed += t.packed;
                total.pack_seconds += t.pack_seconds;
                total.unpack_seconds += t.unpack_seconds;
            }
            print_row(entry.name, "TOTAL", total);
        }
    }
    return failures ? 1 : 0;
}
