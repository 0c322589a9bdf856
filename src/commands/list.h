// The l command's driver and its pieces.
#pragma once
#include <cstdint>
#include <string>

namespace zq {

constexpr int LIST_FIRST = 1;   // the first pattern of the run
constexpr int LIST_TOTALS = 2;  // print the totals (no pattern)

// The rate of a size pair: compressed as a percentage of original, cut to
// one decimal; 100.0 for an empty original.
struct ListRate {
    int whole;
    int tenth;
};
ListRate list_rate(uint64_t compressed, uint64_t original);

// Lists the entries that match pattern (cut to its directory part); returns
// 1 if it matched any.
int list_pattern(std::string* pattern, int flags);

}  // namespace zq
