// Path names: splitting, joining, cleaning, the stored form, the default
// extension, and the archive's wildcard rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/paths.h"

using namespace zq;

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// The rule's table, the host's mend for long names with several dots, and
// the case-insensitive comparison of this host.
const MatchCase kMatchCases[] = {
    {"*.*", "readme.txt", true},
    {"*.*", "readme", true},
    {"*", "readme", true},
    {"*", "readme.txt", false},
    {"*.", "readme", true},
    {"*.", "readme.txt", false},
    {"*.txt", "readme.txt", true},
    {"read*", "readme.txt", false},
    {"read*.txt", "readme.txt", true},
    {"r*e.txt", "readme.txt", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"?????", "abc", true},
    {"abc.???", "abc", true},
    {"abc.x", "abc", false},
    {"*.b.c", "a.b.c", true},
    // the mend: a star after the matched dot runs to the end of the name,
    // and a star before it may reach a later dot
    {"*.*", "a.b.c", true},
    {"*.*", "pkg.tar.gz", true},
    {"*.gz", "pkg.tar.gz", true},
    {"*.tar.gz", "pkg.tar.gz", true},
    {"*.tar", "pkg.tar.gz", false},
    {"*.", "a.b.c", false},
    {"*", "a.b.c", false},
    {"pkg.*", "pkg.tar.gz", true},
    // a pattern without dot or star is the same name without extension
    {"readme", "readme", true},
    {"readme", "readme.txt", false},
    {"abc", "abcd", false},
    // names keep their case; matching ignores it
    {"readme.txt", "README.TXT", true},
    {"*.TXT", "Notes.txt", true},
    {"r?ADME", "ReaDme", true},
    // bytes from 0x80 up are compared as they are
    {"\xc3\x84.txt", "\xc3\xa4.txt", false},
    {"", "", true},
    {"", "a", false},
    {"*", "", true},
};

TEST(NameMatch, Table) {
    for (const MatchCase& c : kMatchCases) {
        EXPECT_EQ(name_match(c.pattern, c.name), c.matches) << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

TEST(NameMatch, ManyStarsAndDotsStayFast) {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "a.";
    name += "z";
    std::string pattern;
    for (int i = 0; i < 60; ++i) pattern += "*?";
    pattern += ".y";
    EXPECT_FALSE(name_match(pattern, name));  // would take ages without memory of failures
    EXPECT_TRUE(name_match("*.z", name));
}

// Every string up to length 4 over alphabet, shortest first.
std::vector<std::string> all_strings(const std::string& alphabet) {
    std::vector<std::string> out = {""};
    for (size_t from = 0, length = 0; length < 4; ++length) {
        const size_t to = out.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

TEST(NameMatch, OnePatternForManyNamesAgreesWithTheRuleEverywhere) {
    const std::vector<std::string> patterns = all_strings("aB.*?");
    const std::vector<std::string> names = all_strings("abA.");
    for (const std::string& pattern : patterns) {
        const NameMatcher matches(pattern);
        for (const std::string& name : names)
            ASSERT_EQ(matches(name), name_match(pattern, name)) << "pattern '" << pattern << "' name '" << name << "'";
    }
    for (const MatchCase& c : kMatchCases) EXPECT_EQ(NameMatcher(c.pattern)(c.name), c.matches) << c.pattern;
}

TEST(Paths, LowerCaseOnlyTouchesAsciiLetters) {
    std::string s = "AbZ@[\xC4\xe4 09";
    lower_case(s);
    EXPECT_EQ(s, "abz@[\xC4\xe4 09");
    EXPECT_TRUE(equal_no_case("Sub/Dir/", "sUB/dIR/"));
    EXPECT_FALSE(equal_no_case("sub/", "sub"));
    EXPECT_FALSE(equal_no_case("\xC4", "\xE4"));
}

TEST(Paths, SplitAndJoin) {
    struct Case {
        const char* path;
        const char* directory;
        const char* rest;
    };
    const Case cases[] = {
        {"sub/x.c", "sub/", "x.c"},   {"*.*", "", "*.*"},          {"a/b/c/", "a/b/c/", ""},
        {"/abs/f", "/abs/", "f"},     {"c:x.c", "", "c:x.c"},      {"back\\slash", "", "back\\slash"},
        {".hidden", "", ".hidden"},   {"d.ir/na.me.x", "d.ir/", "na.me.x"},
    };
    for (const Case& c : cases) {
        std::string p = c.path;
        EXPECT_EQ(split_path(p), c.rest) << c.path;
        EXPECT_EQ(p, c.directory) << c.path;
    }
    EXPECT_EQ(join_path("src/", "a.txt"), "src/a.txt");
    EXPECT_EQ(join_path("", "a.txt"), "a.txt");
    EXPECT_EQ(join_path("src/old.c", "dir/new.h"), "src/new.h");
    EXPECT_EQ(join_path("a/b/", ".hidden"), "a/b/.hidden");

    PathParts parts = path_parts("d/x.tar.gz");
    EXPECT_EQ(parts.drive, "");
    EXPECT_EQ(parts.directory, "d/");
    EXPECT_EQ(parts.name, "x.tar");
    EXPECT_EQ(parts.extension, ".gz");
}

TEST(Paths, StripRoot) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/work/a.txt", "work/a.txt"},
        {"../../src/b.c", "src/b.c"},
        {"./c.c", "c.c"},
        {"a/../b/x", "a/../b/x"},
        {"//./../d/e", "d/e"},
        {"./.hidden", ".hidden"},          // the name is never stripped
        {".git/config", ".git/config"},    // a dot-named directory stays
        {"plain", "plain"},
        {"/", ""},
    };
    for (const Case& c : cases) {
        std::string p = c.in;
        strip_root(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST(Paths, DefaultExtension) {
    EXPECT_EQ(add_archive_ext("arc"), "arc.zq");
    EXPECT_EQ(add_archive_ext("Arc"), "Arc.zq");  // case kept
    EXPECT_EQ(add_archive_ext("arc."), "arc.");
    EXPECT_EQ(add_archive_ext("arc.ZQ"), "arc.ZQ");
    EXPECT_EQ(add_archive_ext("dir.d/arc"), "dir.d/arc.zq");
    EXPECT_EQ(add_archive_ext("x.tar.gz"), "x.tar.gz");
}

TEST(Paths, StoredForm) {
    EXPECT_EQ(path_to_stored("sub/"), "sub\xFF");
    EXPECT_EQ(path_to_stored("a\\b/"), "a\\b\xFF");  // a backslash is a name byte here
    EXPECT_EQ(path_to_stored(""), "");
    EXPECT_EQ(path_from_stored("sub\xFF"), "sub/");
    EXPECT_EQ(path_from_stored("a\xFE" "x\xFE" "b\xFF"), "ab/");
    EXPECT_EQ(path_from_stored("a\\b\xFF"), "a\\b/");
    EXPECT_EQ(path_from_stored("x/y\xFF"), "x/y/");  // a slash another writer stored
}

TEST(Paths, UnclosedSkipPartWarnsAndGivesEmptyPath) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(path_from_stored("ab\xFE" "cd\xFF"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nStored path is corrupted\n");
}

TEST(Paths, ClimbingStoredPathsAreCleaned) {
    struct Case {
        const char* stored;
        const char* local;
    };
    const Case cases[] = {
        {"..\xFFx\xFF", "x/"},
        {"\xFF" "etc\xFF", "etc/"},
        {"/etc/", "etc/"},
        {"a\xFF..\xFF" "b\xFF", "a/../b/"},      // stays below its start: unchanged
        {"a\xFF..\xFF..\xFF" "b\xFF", "a/b/"},   // climbs: every ".." dropped
        {"..\xFF", ""},
        {"..", ""},
        {"\xFF\xFF", ""},
        {"..\xFF\xFFx\xFF", "x/"},
        {".\xFF" "a\xFF", "./a/"},
        {"a\xFF.\xFF..\xFF..\xFF" "b\xFF", "a/./b/"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_from_stored(c.stored), c.local) << c.local;
}

}  // namespace
