// zq_index_bench: the cost per entry of opening an archive of many members
// (its header walk into the index) and of a scan of all their names, on
// archives built in a temporary folder; prints a table of ns per entry.
//
//   zq_index_bench [--entries N] [--repeat R]
//
// Archives: "flat", N one-byte members without a path; "tree", N members
// of 100 bytes in folders of 40 names each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"

namespace {

using namespace zq;

// Writes archive bytes directly, without packing anything, and times archive_open and a fruitless
// archive_find on them. build lays out the header and the entries, with 32-bit fields going
// through put32 low byte first, so 0x12345678 becomes 78 56 34 12. main stores each shape in a
// fresh temporary folder, repeats open, scan and close on it, and prints the median times. Each
// close must come before the next open, since only one archive is open at a time.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string build(size_t n, bool tree) {
    std::string out = "ZQ";
    // The count takes two bytes, low one first: 1000 is stored as E8 03. A larger n than 65535
    // would not fit, which is why main caps it.
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    const std::string data(tree ? 100 : 1, 'x');
    char name[64];
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<char>(0x20));  // version 2, stored
        // Both size fields hold the same value because the data is stored unpacked.
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, 0x12345678u);
        put32(out, 1700000000u);
        if (tree) {
            // Each folder takes 40 entries and each module 100 folders: entry 4123 goes to
            // module01, part003, as 4123 / 4000 is 1 and 103 % 100 is 3.
            std::snprintf(name, sizeof name, "module%02zu\xFFpart%03zu\xFF", i / 4000, i / 40 % 100);
            out += name;
        }
        // Ends the path. In the flat archive it stands alone, which makes the path empty.
        out.push_back('\0');
        std::snprintf(name, sizeof name, tree ? "source_file_%05zu.c" : "f%05zu.txt", i);
        out += name;
        out.push_back('\0');
        out += std::string("\x02\x01\x20", 3);
        out += data;
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t entries = 65535;
    int repeat = 20;
    // Arguments are read as pairs of name and value; an unknown pair is skipped, as is a last name
    // without a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) entries = std::min<size_t>(65535, std::strtoul(argv[i + 1], nullptr, 10));
        if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    char dir[] = "/tmp/zq_index_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::printf("| archive | entries | bytes | open, read index (ns/entry) | scan names (ns/entry) |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: |\n");
    for (bool tree : {false, true}) {
        const std::string path = std::string(dir) + (tree ? "/tree.zq" : "/flat.zq");
        const std::string bytes = build(entries, tree);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::vector<double> open_ns, scan_ns;
        for (int r = 0; r < repeat; ++r) {
            try {
                auto start = std::chrono::steady_clock::now();
                // Opened for writing, because then archive_open reads every header into the index;
                // a read-only open would leave that work to the scan and shift its cost to the
                // other column.
                archive_open(path, false, {.exclude_paths = false, .announce = false});
                open_ns.push_back(seconds_since(start) * 1e9 / static_cast<double>(entries));
                start = std::chrono::steady_clock::now();
                // No generated name matches the pattern, so the scan has to visit all entries; a
                // match means the archive is not as built.
                if (archive_find("", "absent.*", FIND_FIRST)) return 1;
                scan_ns.push_back(seconds_since(start) * 1e9 / static_cast<double>(entries));
                // Outside both timed spans. Nothing was added or deleted, so the close writes
                // nothing and the next repetition meets the same file.
                archive_close();
            } catch (const FatalError&) {
                return 1;
            }
        }
        // Sorted for the median, which a few slow runs hardly move; of 20 values, index 10 is the
        // upper of the two middle ones.
        std::sort(open_ns.begin(), open_ns.end());
        std::sort(scan_ns.begin(), scan_ns.end());
        std::printf("| %s | %zu | %zu | %.1f | %.1f |\n", tree ? "tree" : "flat", entries, bytes.size(),
                    open_ns[open_ns.size() / 2], scan_ns[scan_ns.size() / 2]);
        ::unlink(path.c_str());
    }
    ::rmdir(dir);
    return 0;
}
