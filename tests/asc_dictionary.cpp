// The sliding dictionary: what one search finds at a chosen position, with
// the nearest-first order, the 1024-candidate limit, the 31200-byte reach,
// and strings that straddle the ring's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asc/dictionary.h"
#include "asc_support.h"

namespace {

using namespace zq;

struct Found {
    int length;
    int distance;
};

// A dictionary over input, read in pieces of `piece` bytes.
struct Fresh {
    Fresh(const std::string& input, int piece) : in(asctest::bytes_of(input), input.size(), piece) {
        dict_start(dict, in, ASC_LOOKAHEAD, ASC_DICT_SIZE);
    }
    MemorySource in;
    DictState dict;
};

// Moves a fresh dictionary over input to position p and searches there.
Found search_at(const std::string& input, size_t p) {
    Fresh f(input, 1000);
    for (size_t i = 0; i < p; ++i) dict_advance(f.dict);
    dict_find_match(f.dict);
    return {f.dict.match_length, f.dict.match_length >= MIN_MATCH ? f.dict.match_distance : -1};
}

// Bytes 0x00..0x7F only, so a marker of high bytes occurs nowhere else.
std::string filler(size_t n, uint32_t seed) {
    std::string s = asctest::random_bytes(n, seed);
    for (char& c : s) c = static_cast<char>(c & 0x7F);
    return s;
}

TEST(Dictionary, EmptyInputPeeksEndAtOnce) {
    Fresh f("", 1000);
    EXPECT_EQ(dict_peek(f.dict), -1);
}

TEST(Dictionary, FillsTheLookaheadAndPeeksTheCurrentByte) {
    const std::string input = filler(2000, 1);
    Fresh f(input, 100);
    EXPECT_EQ(f.dict.avail, ASC_LOOKAHEAD);
    for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(dict_peek(f.dict), static_cast<uint8_t>(input[i])) << i;
        dict_advance(f.dict);
    }
    EXPECT_EQ(dict_peek(f.dict), -1);
}

TEST(Dictionary, NoMatchWithFewerThanThreeBytesLeft) {
    EXPECT_EQ(search_at("abcabcab", 6).length, 2);  // "ab" left, "ab" seen before
    EXPECT_EQ(search_at("abcabca", 6).length, 2);
    EXPECT_EQ(search_at("abcabc", 3).length, 3);
}

TEST(Dictionary, OverlappingRunsMatchAtDistanceZero) {
    Found four = search_at("aaaa", 1);
    EXPECT_EQ(four.length, 3);
    EXPECT_EQ(four.distance, 0);
    Found long_run = search_at(std::string(800, 'a'), 1);
    EXPECT_EQ(long_run.length, 786);
    EXPECT_EQ(long_run.distance, 0);
}

TEST(Dictionary, NearerOfEqualMatchesWinsAndOnlyLongerReplacesIt) {
    Found f = search_at("abcXabcYabcZ", 8);
    EXPECT_EQ(f.length, 3);
    EXPECT_EQ(f.distance, 3);
    // The older candidate is longer: it replaces the nearer one.
    Found g = search_at("abcdXabcYabcd", 9);
    EXPECT_EQ(g.length, 4);
    EXPECT_EQ(g.distance, 8);
}

TEST(Dictionary, OnlyTheLatest1024CandidatesOfABucketAreTried) {
    // "abcd" once, then r times "abcX", then "abcd": the only 4-byte match
    // is behind all the "abc" positions of the bucket.
    for (int r : {1022, 1023, 1024, 1025}) {
        std::string input = "abcd";
        for (int i = 0; i < r; ++i) input += "abcX";
        const size_t p = input.size();
        input += "abcd";
        Found f = search_at(input, p);
        if (r <= 1023) {
            EXPECT_EQ(f.length, 4) << r;
            EXPECT_EQ(f.distance, static_cast<int>(p - 1)) << r;
        } else {
            EXPECT_EQ(f.length, 3) << r;
            EXPECT_EQ(f.distance, 3) << r;
        }
    }
}

TEST(Dictionary, ReachesExactly31200PositionsBack) {
    const std::string marker = "\xF1\xF2\xF3\xF4\xF5";
    for (size_t gap : {31200u, 31201u}) {
        std::string input = marker + filler(gap - marker.size(), 7) + marker + filler(100, 8);
        Found f = search_at(input, gap);
        if (gap == 31200) {
            EXPECT_EQ(f.length, 5);
            EXPECT_EQ(f.distance, 31199);
        } else {
            EXPECT_EQ(f.length, 2) << f.distance;
        }
    }
}

TEST(Dictionary, StringsAcrossTheRingsEndAreFoundWhole) {
    const size_t n = ASC_LOOKAHEAD + ASC_DICT_SIZE;  // 31986, the ring's period
    std::string marker;
    for (int i = 0; i < 60; ++i) marker += static_cast<char>(0x80 + i);
    // First copy well before the ring's end; the second straddles it in the
    // lookahead; the third is searched with the second as a candidate that
    // straddles the ring's end.
    const size_t first = n - 20 - 10000, second = n - 20, third = n - 20 + 12000;
    std::string input = filler(first, 3);
    input += marker + filler(second - first - marker.size(), 4);
    input += marker + filler(third - second - marker.size(), 5);
    input += marker + filler(1000, 6);
    Found at_second = search_at(input, second);
    EXPECT_EQ(at_second.length, 60);
    EXPECT_EQ(at_second.distance, static_cast<int>(second - first - 1));
    Found at_third = search_at(input, third);
    EXPECT_EQ(at_third.length, 60);
    EXPECT_EQ(at_third.distance, static_cast<int>(third - second - 1));
    // A string searched just before the ring's end, whose lookahead is read
    // through the mirror tail.
    Found wrap = search_at(input, second + 5);
    EXPECT_EQ(wrap.length, 55);
    EXPECT_EQ(wrap.distance, static_cast<int>(second - first - 1));
}

// The search as plainly described, over the input itself: the candidates
// are the last 31200 positions whose three bytes have the current
// position's 12-bit hash, at most the nearest 1024 of them; the longest
// common length (at most the lookahead) wins, the nearest on a tie. The
// tuned search must agree with it at every position.
class ReferenceSearch {
public:
    explicit ReferenceSearch(const std::string& input) : input_(input) {}

    static uint16_t hash(const uint8_t* r) { return static_cast<uint16_t>((((r[1] ^ (r[2] << 2)) << 2) ^ r[0]) & 0xFFF); }

    // The match at position p; the positions before p must have been
    // inserted, in order.
    Found at(size_t p) const {
        const size_t left = input_.size() - p;
        if (left < 3) return {2, -1};
        const uint8_t* data = asctest::bytes_of(input_);
        const std::vector<size_t>& chain = chains_[hash(data + p)];
        const size_t limit = std::min<size_t>(left, ASC_LOOKAHEAD);
        size_t length = 2, start = 0;
        unsigned tries = 0;
        for (size_t i = chain.size(); i-- > 0 && tries < DICT_MAX_TRIES; ++tries) {
            const size_t q = chain[i];
            if (p - q > ASC_DICT_SIZE) break;
            size_t k = 0;
            while (k < limit && data[q + k] == data[p + k]) ++k;
            if (k > length) {
                length = k;
                start = q;
                if (k == limit) break;
            }
        }
        if (length < 3) return {2, -1};
        return {static_cast<int>(length), static_cast<int>(p - start - 1)};
    }

    // Position p joins its hash's chain (the last two positions have no
    // three bytes: they are never candidates of a search that can match).
    void insert(size_t p) {
        if (p + 3 <= input_.size()) chains_[hash(asctest::bytes_of(input_) + p)].push_back(p);
    }

private:
    const std::string& input_;
    std::vector<size_t> chains_[DICT_BUCKETS];
};

TEST(Dictionary, SearchAgreesWithThePlainWalkEverywhere) {
    std::string small_alphabet = asctest::random_bytes(40000, 21);
    for (char& c : small_alphabet) c = static_cast<char>('a' + (static_cast<uint8_t>(c) % 3));
    std::string runs;
    for (int i = 0; i < 150; ++i) runs += std::string(1 + (i * 37) % 300, static_cast<char>(i % 5));
    // Four letters over more than 2^16 positions: full buckets of real
    // three-byte matches, and the search index's serials wrapping.
    std::string four_letters = asctest::random_bytes(70000, 24);
    for (char& c : four_letters) c = "acgt"[static_cast<uint8_t>(c) % 4];
    // Mostly one byte, so that its bucket holds more than DICT_MAX_TRIES
    // positions and only the nearest of them are candidates; the longest
    // strings repeat from further back than those.
    std::string crowded = asctest::random_bytes(45000, 25);
    for (size_t i = 0; i < crowded.size(); ++i) {
        if (static_cast<uint8_t>(crowded[i]) % 23 != 0 || i % 7000 < 40) crowded[i] = 'z';
    }
    // Runs of one byte, short and longer than the lookahead, between one to
    // three bytes of a small alphabet: a crowded bucket of run positions
    // whose tails decide the match, over a ring that wraps.
    std::string zero_runs;
    const std::string seed = asctest::random_bytes(4000, 26);
    for (size_t i = 0; zero_runs.size() < 40000; i += 3) {
        const auto r = [&](size_t k) { return static_cast<uint8_t>(seed[(i + k) % seed.size()]); };
        const size_t length = r(0) % 4 == 0 ? 700 + r(1) * 2 : 1 + r(1) % 40;
        zero_runs += std::string(length, '\0');
        zero_runs += std::string(1 + r(2) % 3, static_cast<char>(1 + r(2) % 3));
    }
    const std::string inputs[] = {asctest::text_like(40000, 22), small_alphabet, runs,
                                  asctest::random_bytes(40000, 23) + asctest::random_bytes(40000, 23),
                                  four_letters, crowded, zero_runs};
    for (const std::string& input : inputs) {
        Fresh f(input, 777);
        DictState& dict = f.dict;
        ReferenceSearch reference(input);
        for (size_t p = 0; dict_peek(dict) >= 0; ++p) {
            const Found want = reference.at(p);
            dict_find_match(dict);
            const Found got{dict.match_length, dict.match_length >= MIN_MATCH ? dict.match_distance : -1};
            ASSERT_EQ(got.length, want.length) << "position " << p;
            ASSERT_EQ(got.distance, want.distance) << "position " << p;
            // The look-ahead search: the same match when it is longer than
            // n, else nothing longer than n.
            const int floors[] = {want.length - 1, want.length, 3, 4, 6, 7, 11, 12, 40};
            for (int n : floors) {
                if (n < 2) continue;
                dict_find_longer(dict, static_cast<uint16_t>(n));
                if (want.length > n) {
                    ASSERT_EQ(dict.match_length, want.length) << "position " << p << " above " << n;
                    ASSERT_EQ(dict.match_distance, want.distance) << "position " << p << " above " << n;
                } else {
                    ASSERT_LE(dict.match_length, n) << "position " << p << " above " << n;
                }
            }
            dict_advance(dict);
            reference.insert(p);
        }
    }
}

}  // namespace
