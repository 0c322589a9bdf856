// Entry headers written and read back byte for byte through the archive's
// own operations.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/header_scan.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "os/attributes.h"
#include "support/archive_builder.h"
#include "support/run_zq.h"

using namespace zq;

namespace {

// The archive of one file a.txt holding abc, stored with CPY from the
// current directory with attribute 0x20; bytes 19..22 are the time.
const unsigned char kOneFileArchive[34] = {
    'Z', 'Q', 0x01, 0x00,                            // magic, count
    0x20,                                            // version 2, CPY
    0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // compressed, original size
    0xC2, 0x41, 0x24, 0x35,                          // CRC-32 0x352441C2
    0x00, 0x00, 0x00, 0x00,                          // time (filled in by the test)
    0x00,                                            // empty path
    'a', '.', 't', 'x', 't', 0x00,                   // name
    0x02, 0x01, 0x20,                                // machine block {1, 0x20}
    'a', 'b', 'c',                                   // data
};

// archive and entry_header are shared by the whole process, so the fixture clears both sides of a
// test: one that fails halfway must not leave an open archive or a filled header to the next.
class ArchiveFormat : public testing::Test {
protected:
    void SetUp() override {
        run_state_reset();
        entry_header = EntryHeader{};
    }
    // Also runs after tests that closed the archive themselves, so archive_close is called a
    // second time there. A FatalError from it is swallowed, because otherwise the reset below
    // would be skipped.
    void TearDown() override {
        try {
            archive_close();
        } catch (const FatalError&) {
        }
        run_state_reset();
    }

    // Appends one finished entry through the placeholder protocol.
    void add_entry(const std::string& path, const std::string& name, const std::string& data, uint32_t crc,
                   uint32_t time, uint8_t attribute) {
        // Starts from a blank header, so that nothing left by the entry before or by a search ends
        // up in this one.
        entry_header = EntryHeader{};
        entry_header.path = path;
        entry_header.name = name;
        // Path and name are all that is set at this point; sizes, CRC and time follow once the
        // data is written. The rewind right after it has no output to discard and leaves the file
        // at the start of the data.
        archive_begin_entry();
        archive_rewind_entry();
        // Data goes straight to the descriptor, at the position the archive functions left it. A
        // failed ASSERT here returns from add_entry but not from the calling test, which goes on.
        ASSERT_EQ(write(archive.file, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        // Version and method share the type byte of the stored header: version 2 in the high half
        // and method 0 in the low half give 0x20.
        entry_header.version = FORMAT_VERSION;
        entry_header.method = 0;
        entry_header.compressed_size = static_cast<uint32_t>(data.size());
        entry_header.original_size = static_cast<uint32_t>(data.size());
        entry_header.crc = crc;
        entry_header.time = time;
        entry_header.attributes = attribute;
        // Comes last, as the finished header takes its sizes, CRC, time and attribute from the
        // fields set above.
        archive_end_entry();
    }

    // gtest builds a new fixture object for each test, so tests do not see each other's files. The
    // member is destroyed after TearDown, when the archive is already closed.
    zqtest::TempDir dir;
};

TEST_F(ArchiveFormat, OneFileArchiveIsThe34BytesOfTheFormat) {
    const uint32_t time = 0x2BF7A31Eu;
    testing::internal::CaptureStdout();
    // The name is given without an extension; the message and the file read below show that .zq is
    // added.
    archive_open(dir / "one", false);
    add_entry("", "a.txt", "abc", 0x352441C2u, time, 0x20);
    archive_close();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nNew archive : " + dir / "one.zq");

    std::string expected(reinterpret_cast<const char*>(kOneFileArchive), sizeof kOneFileArchive);
    // The time starts at offset 17: 4 bytes of magic and count, 1 type byte, 8 bytes of sizes and
    // 4 of CRC come before it. The lowest byte goes first, so 0x2BF7A31E is stored as 1E A3 F7 2B.
    for (int i = 0; i < 4; ++i) expected[17 + i] = static_cast<char>((time >> (8 * i)) & 0xFF);
    EXPECT_EQ(zqtest::read_file(dir / "one.zq"), expected);

    // and read back
    testing::internal::CaptureStdout();
    archive_open(dir / "one.zq", true);
    // add_entry left these same values in entry_header. Without clearing it, the checks below
    // would pass even if the search read nothing.
    entry_header = EntryHeader{};
    ASSERT_TRUE(archive_find("", "*.*", FIND_FIRST));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nArchive : " + dir / "one.zq" + " (1 files)");
    EXPECT_EQ(entry_header.version, 2);
    EXPECT_EQ(entry_header.method, 0);
    EXPECT_EQ(entry_header.compressed_size, 3u);
    EXPECT_EQ(entry_header.original_size, 3u);
    EXPECT_EQ(entry_header.crc, 0x352441C2u);
    EXPECT_EQ(entry_header.time, time);
    EXPECT_EQ(entry_header.path, "");
    EXPECT_EQ(entry_header.name, "a.txt");
    // 17 fixed bytes (type, sizes, CRC, time), 1 for the empty path, 6 for the name with its NUL
    // and 3 for the machine block. The 4 bytes at the start of the archive do not count.
    EXPECT_EQ(entry_header.header_size, 27);
    EXPECT_EQ(entry_header.attributes, 0x20);
    char data[3];
    ASSERT_EQ(read(archive.file, data, 3), 3);  // positioned at the packed data
    EXPECT_EQ(std::string(data, 3), "abc");
    // Running out of entries is an ordinary false, not a FatalError.
    EXPECT_FALSE(archive_find("", "*.*", FIND_NEXT));
}

TEST_F(ArchiveFormat, SubdirectoryPathIsStoredWith0xFF) {
    testing::internal::CaptureStdout();
    archive_open(dir / "sub.zq", false);
    add_entry("sub/", "readme.txt", "", 0, 1, 0x21);
    archive_close();
    testing::internal::GetCapturedStdout();
    std::string bytes = zqtest::read_file(dir / "sub.zq");
    // The closing slash is stored as 0xFF and a NUL ends the path. That NUL is added as a char,
    // since a string literal taken without a length would stop at it.
    const std::string tail = std::string("sub\xFF", 4) + '\0' + "readme.txt" + '\0' + "\x02\x01\x21";
    // The path begins at offset 21, after 4 archive bytes and 17 fixed header bytes. The entry has
    // no data, so its 19 bytes of texts and machine block run to the end of the file, 40 bytes in
    // all.
    ASSERT_EQ(bytes.size(), 21 + tail.size());
    EXPECT_EQ(bytes.substr(21), tail);
}

TEST_F(ArchiveFormat, ExcludePathsWritesAnEmptyPath) {
    testing::internal::CaptureStdout();
    archive_open(dir / "e.zq", false, {.exclude_paths = true});
    add_entry("sub/", "x", "", 0, 1, 0x20);
    archive_close();
    testing::internal::GetCapturedStdout();
    std::string bytes = zqtest::read_file(dir / "e.zq");
    // The length 6 is needed because the literal begins with a NUL: empty path, x, NUL, then the
    // machine block 02 01 20. The x cannot become part of the \0 escape, as it is no octal digit.
    EXPECT_EQ(bytes.substr(21), std::string("\0x\0\x02\x01\x20", 6));
}

TEST_F(ArchiveFormat, LongMixedCaseNamesAndPathsSurvive) {
    std::string name;
    // 255 is the longest name that can be read back; NamesAndPathsOverTheLimitsAreDamage shows 256
    // refused.
    for (int i = 0; i < 255; ++i) name.push_back(static_cast<char>("AbCdEfG.hIj"[i % 11]));
    std::string path;
    while (path.size() < 4000) path += "Dir_With_Mixed_CASE_" + std::to_string(path.size()) + "/";
    // The loop adds at most 25 characters to a path shorter than 4000, so it ends at 4024 or less
    // and keeps below the limit of 4095.
    ASSERT_LE(path.size(), 4095u);
    testing::internal::CaptureStdout();
    archive_open(dir / "long.zq", false);
    // 7 is not the CRC of this data. The lookups below read headers and do not check the data
    // against it.
    add_entry(path, name, "data", 7, 9, 0x20);
    add_entry("Short/", "MiXeD.Txt", "x", 8, 10, 0x21);
    archive_close();
    archive_open(dir / "long.zq", true);
    ASSERT_TRUE(archive_find("", "*.*", FIND_FIRST));
    EXPECT_EQ(entry_header.name, name);
    EXPECT_EQ(entry_header.path, path);
    // The header before this one takes more than 4,000 bytes, so finding the second entry shows
    // that a long header and its data are stepped over by the right amount.
    ASSERT_TRUE(archive_find("", "*.*", FIND_NEXT));
    EXPECT_EQ(entry_header.name, "MiXeD.Txt");
    EXPECT_EQ(entry_header.path, "Short/");
    EXPECT_EQ(entry_header.attributes, 0x21);
    // the pattern and the path compare without regard to case
    EXPECT_TRUE(archive_find("short/", "mixed.txt", FIND_FIRST));
    testing::internal::GetCapturedStdout();
}

// Headers another writer could have made, read through a scan.
class HeaderReading : public ArchiveFormat {
protected:
    // Writes the archive and scans it; the entries before the cut must be
    // found; returns entry_header of the last live one.
    void open_built(const std::vector<zqtest::BuiltEntry>& entries) {
        // Every call writes the same h.zq, so a test that calls this again closes the archive
        // first.
        zqtest::write_archive(dir / "h.zq", entries);
        testing::internal::CaptureStdout();
        archive_open(dir / "h.zq", true);
        testing::internal::GetCapturedStdout();
    }
    // Reads all entries and returns 0, or the code of the FatalError that stopped the search; the
    // message is left in stderr_text. Opening happens outside the try, so the error has to come
    // from reading a header, not from archive_open.
    int fatal_code(const std::vector<zqtest::BuiltEntry>& entries) {
        open_built(entries);
        testing::internal::CaptureStderr();
        // Doubles as the loop's state: 0 asks for FIND_FIRST, and the -1 set after a hit asks for
        // FIND_NEXT. It is set back to 0 when the search ends without an error, so -1 is not
        // returned.
        int code = 0;
        try {
            while (archive_find("", "*.*", code == 0 ? FIND_FIRST : FIND_NEXT)) code = -1;
            code = 0;
        } catch (const FatalError& e) {
            code = e.code;
        }
        // Reached with and without an error, because gtest allows a single stderr capture at a
        // time and the next call starts another.
        stderr_text = testing::internal::GetCapturedStderr();
        return code;
    }
    std::string stderr_text;
};

TEST_F(HeaderReading, MachineBlockKinds) {
    zqtest::BuiltEntry first = zqtest::cpy_entry("a", "1", "", 0x23);
    zqtest::BuiltEntry none = zqtest::cpy_entry("b", "2");
    none.machine = "";  // L = 0: the attribute byte of the entry before
    zqtest::BuiltEntry other = zqtest::cpy_entry("c", "3");
    // machine holds the block without its length byte: kind 7 followed by three bytes.
    other.machine = std::string("\x07\x01\x02\x03", 4);
    zqtest::BuiltEntry shortdos = zqtest::cpy_entry("d", "4");
    shortdos.machine = std::string("\x01", 1);
    open_built({first, none, other, shortdos});
    // An empty block takes over 0x23 from the entry before. A block of another kind does not: the
    // third entry gets 0x20 although 0x23 came before it. A block of kind 1 that ends before its
    // attribute also gives 0x20.
    const uint8_t expected[] = {0x23, 0x23, 0x20, 0x20};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(archive_find("", "*", i == 0 ? FIND_FIRST : FIND_NEXT));
        EXPECT_EQ(entry_header.attributes, expected[i]) << i;
    }
    ASSERT_TRUE(archive_find("", "c", FIND_FIRST));
    // The unknown block is not interpreted but still counts in full: 17 fixed bytes, 1 for the
    // empty path, 2 for the name, 1 length byte and 4 block bytes make 25. A shorter count would
    // put the data at the wrong place.
    EXPECT_EQ(entry_header.header_size, 17 + 1 + 2 + 1 + 4);
}

TEST_F(HeaderReading, VersionAndMethodChecks) {
    struct Case {
        uint8_t type;
        int code;
        const char* message;
    };
    // The high half of the type byte is the version and the low half the method: 0x10 is version
    // 1, 0x30 version 3, and 0x2F is version 2 with method 15.
    const Case cases[] = {
        {0x10, MSG_TEST_VERSION, "\nFile archived with unsupported test version\n"},
        {0x30, MSG_NEWER_VERSION, "\nArchive needs newer version of ZQ\n"},
        {0x23, MSG_UNKNOWN_METHOD, "\nUnknown method for file Odd.bin\n"},
        {0x2F, MSG_UNKNOWN_METHOD, "\nUnknown method for file Odd.bin\n"},
    };
    for (const Case& c : cases) {
        zqtest::BuiltEntry e = zqtest::cpy_entry("Odd.bin", "xyz");
        e.type = c.type;
        EXPECT_EQ(fatal_code({e}), c.code) << int(c.type);
        EXPECT_EQ(stderr_text, c.message);
        // Once a header could not be accepted, the archive is no longer marked as one that may be
        // rewritten.
        EXPECT_FALSE(archive.updatable);
        archive_close();
    }
}

TEST_F(HeaderReading, DeletedEntriesAreSkippedByTheirFullSize) {
    zqtest::BuiltEntry dead = zqtest::cpy_entry("dead.txt", std::string(300, 'd'), "x\xFF");
    // Type 0xFF marks a deleted entry; its sizes and texts stay valid, and the reader needs them
    // to get past it: 32 header bytes and 300 of data, 332 in all.
    dead.type = 0xFF;
    open_built({zqtest::cpy_entry("a", "1"), dead, zqtest::cpy_entry("b", "22")});
    // Three entries are in the file, but the count leaves out the deleted one.
    EXPECT_EQ(archive.count, 2);
    ASSERT_TRUE(archive_find("", "*", FIND_FIRST));
    EXPECT_EQ(entry_header.name, "a");
    ASSERT_TRUE(archive_find("", "*", FIND_NEXT));
    EXPECT_EQ(entry_header.name, "b");
    EXPECT_FALSE(archive_find("", "*", FIND_NEXT));
    EXPECT_FALSE(archive_find("", "dead.txt", FIND_FIRST));
}

TEST_F(HeaderReading, StoredPathForms) {
    struct Case {
        std::string stored;
        const char* local;
    };
    // A part between two 0xFE bytes is dropped, as are a leading separator and a leading "..",
    // while ".." further in is kept. The literals are split because a hex escape would otherwise
    // swallow a following a, b or e as another digit.
    const Case cases[] = {
        {"a\xFE" "x\xFE" "b\xFF", "ab/"},
        {"..\xFFx\xFF", "x/"},
        {"\xFF" "etc\xFF", "etc/"},
        {"a\xFF..\xFF" "b\xFF", "a/../b/"},
        {"abc", "abc/"},  // another writer without the closing separator
    };
    for (const Case& c : cases) {
        open_built({zqtest::cpy_entry("f", "1", c.stored)});
        ASSERT_TRUE(archive_find("", "f", FIND_FIRST));
        EXPECT_EQ(entry_header.path, c.local);
        archive_close();
    }
}

TEST_F(HeaderReading, UnclosedSkipPartWarnsAndReadingGoesOn) {
    open_built({zqtest::cpy_entry("f", "1", "ab\xFE" "cd\xFF"), zqtest::cpy_entry("g", "2", "ok\xFF")});
    testing::internal::CaptureStderr();
    // A missing second 0xFE is a warning, not a FatalError. The whole path is given up, including
    // the ab before the mark, but name and data stay readable and the next entry is found.
    ASSERT_TRUE(archive_find("", "*", FIND_FIRST));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nStored path is corrupted\n");
    EXPECT_EQ(entry_header.path, "");
    EXPECT_EQ(entry_header.name, "f");
    ASSERT_TRUE(archive_find("", "*", FIND_NEXT));
    EXPECT_EQ(entry_header.path, "ok/");
}

TEST_F(HeaderReading, UnsafeNamesAreFlagged) {
    struct Case {
        std::string name;
        bool safe;
    };
    // An empty name, ".", ".." and names with a slash are flagged. A backslash, a 0xFF byte and
    // other names starting with a dot are not.
    const Case cases[] = {
        {"a/b", false}, {".", false}, {"..", false}, {"/", false}, {"../x", false},
        {"", false},    {"ok", true}, {"...", true}, {".hidden", true}, {"a\\b", true}, {"x\xFFy", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stored_name_safe(c.name), c.safe) << c.name;
        open_built({zqtest::cpy_entry(c.name, "1")});
        // A flagged entry is still found, with its name unchanged, so acting on name_safe is left
        // to the caller. "*.*" also matches names without a dot, even the empty one.
        ASSERT_TRUE(archive_find("", "*.*", FIND_FIRST | FIND_PATH)) << c.name;
        EXPECT_EQ(entry_header.name, c.name);
        EXPECT_EQ(entry_header.name_safe, c.safe) << c.name;
        archive_close();
    }
}

TEST_F(HeaderReading, NamesAndPathsOverTheLimitsAreDamage) {
    const std::string name255(255, 'n'), name256(256, 'n');
    // The limit counts the closing 0xFF, which is added in the calls below: 4094 letters and 0xFF
    // make the 4095 that pass, and one letter more is damage.
    const std::string path4095(4094, 'p'), path4096(4095, 'p');
    EXPECT_EQ(fatal_code({zqtest::cpy_entry(name255, "1", path4095 + "\xFF")}), 0);
    archive_close();
    EXPECT_EQ(fatal_code({zqtest::cpy_entry(name256, "1")}), MSG_CORRUPTED);
    EXPECT_EQ(stderr_text, "\nCorrupted file\n");
    EXPECT_FALSE(archive.updatable);
    archive_close();
    EXPECT_EQ(fatal_code({zqtest::cpy_entry("f", "1", path4096 + "\xFF")}), MSG_CORRUPTED);
    archive_close();
}

TEST_F(HeaderReading, EntriesOfOneFolderEachGetTheirOwnPath) {
    // Neighbours stored alike share their path; a change back and forth,
    // and an unclosed part met twice in a row, still read as each says.
    open_built({zqtest::cpy_entry("1", "1", "a\xFF"), zqtest::cpy_entry("2", "2", "a\xFF"),
                zqtest::cpy_entry("3", "3", "b\xFF"), zqtest::cpy_entry("4", "4", "a\xFF"),
                zqtest::cpy_entry("5", "5"), zqtest::cpy_entry("6", "6", "u\xFE" "v\xFF"),
                zqtest::cpy_entry("7", "7", "u\xFE" "v\xFF"), zqtest::cpy_entry("8", "8", "a\xFF")});
    // The fifth entry has no path and must not inherit a/ from the fourth. The sixth and seventh
    // have an unclosed part, which leaves the path empty.
    const char* paths[] = {"a/", "a/", "b/", "a/", "", "", "", "a/"};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(archive_find("", "*", i == 0 ? FIND_FIRST : FIND_NEXT)) << i;
        EXPECT_EQ(entry_header.name, std::to_string(i + 1));
        EXPECT_EQ(entry_header.path, paths[i]) << i;
    }
    // Two warnings for two entries: the seventh repeats the path of the sixth, and reusing the
    // earlier result must not silence it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nStored path is corrupted\n\nStored path is corrupted\n");
}

// The header parser on its own, over bytes in memory: every field, the end
// of each text found at any length and alignment, and a header cut short
// anywhere.
TEST(HeaderScan, TextsOfEveryLengthAndAlignment) {
    // The path moves the name along: without one it starts at offset 18, and with 7 letters and
    // their 0xFF at offset 26.
    for (size_t lead = 0; lead < 8; ++lead) {
        for (size_t length = 1; length <= 40; ++length) {
            for (size_t slash = 0; slash <= length; ++slash) {  // slash == length: none
                std::string name(length, 'n');
                if (slash < length) name[slash] = '/';
                zqtest::BuiltEntry e = zqtest::cpy_entry(name, "xyz", std::string(lead, 'p') + (lead ? "\xFF" : ""), 0x21);
                // The 64 zero bytes keep the end of the buffer away from the texts, so a scan
                // taking several bytes at a time has room. The name must still end at its own NUL.
                const std::string bytes = zqtest::entry_bytes(e) + std::string(64, '\0');
                HeaderView v;
                ASSERT_EQ(header_scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), v), MSG_NONE);
                EXPECT_EQ(v.name, name);
                EXPECT_EQ(v.stored_path, e.path);
                EXPECT_EQ(v.name_safe, slash == length) << name;
                // With a lead of 3 and a length of 10 this is 17 + 4 + 1 + 10 + 1 + 3 = 36. The 3
                // includes the block's length byte, which v.block leaves out.
                EXPECT_EQ(v.size, 17 + e.path.size() + 1 + length + 1 + 3);
                EXPECT_EQ(v.block, std::string("\x01\x21", 2));
            }
        }
    }
}

TEST(HeaderScan, FieldsAndEveryCutShort) {
    zqtest::BuiltEntry e = zqtest::cpy_entry("name.txt", "data", "dir\xFF", 0x20, 0x01020304u);
    // Differs from the compressed size of 4, so mixing up the two fields shows, and has four
    // different bytes, so a wrong byte order does too.
    e.original_size = 0xA1B2C3D4u;
    const std::string whole = zqtest::entry_bytes(e);
    // The header without its data: 17 fixed bytes, 5 for the path, 9 for the name and 3 for the
    // machine block, 34 in all. entry_bytes starts at the type byte, with no archive magic before
    // it.
    const size_t size = whole.size() - e.data.size();
    HeaderView v;
    ASSERT_EQ(header_scan(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), v), MSG_NONE);
    EXPECT_EQ(v.type, 0x20);
    EXPECT_EQ(v.compressed_size, 4u);
    EXPECT_EQ(v.original_size, 0xA1B2C3D4u);
    EXPECT_EQ(v.crc, e.crc);
    EXPECT_EQ(v.time, 0x01020304u);
    EXPECT_EQ(v.size, size);
    // All lengths from 0 to 33 are one short or more and must give MSG_CORRUPTED, the empty input
    // included.
    for (size_t n = 0; n < size; ++n) {
        EXPECT_EQ(header_scan(reinterpret_cast<const uint8_t*>(whole.data()), n, v), MSG_CORRUPTED) << n;
    }
    // The version is judged on the type byte alone; an unknown method only
    // once the whole header is read.
    struct Case {
        uint8_t type;
        size_t n;
        Message code;
    } cases[] = {
        {0x10, 1, MSG_TEST_VERSION}, {0x30, 1, MSG_NEWER_VERSION}, {0x23, size, MSG_UNKNOWN_METHOD},
        {0x23, size - 1, MSG_CORRUPTED}, {0xFF, size, MSG_NONE},
    };
    // The cases differ in the type byte alone. 0xFF passes although its high half is above 2, so
    // the deleted mark is recognised before the version is judged. A cut header with an unknown
    // method counts as cut.
    for (const Case& c : cases) {
        std::string bytes = whole;
        bytes[0] = static_cast<char>(c.type);
        EXPECT_EQ(header_scan(reinterpret_cast<const uint8_t*>(bytes.data()), c.n, v), c.code) << int(c.type) << " " << c.n;
        if (c.code == MSG_UNKNOWN_METHOD) {
            // The name must be filled in despite the error, since the message for an unknown
            // method shows it.
            EXPECT_EQ(v.name, "name.txt");
        }
    }
}

TEST_F(ArchiveFormat, PlaceholderOfAnUnfinishedEntryIsCompactedAway) {
    zqtest::write_archive(dir / "p.zq", {zqtest::cpy_entry("a", "111"), zqtest::cpy_entry("b", "22")});
    const std::string before = zqtest::read_file(dir / "p.zq");
    testing::internal::CaptureStdout();
    archive_open(dir / "p.zq", false);
    entry_header.path = "d/";
    entry_header.name = "new";
    // Begun but not ended: the close below has to drop both the header and the 7 bytes after it,
    // and leave the count as it was.
    archive_begin_entry();
    ASSERT_EQ(write(archive.file, "partial", 7), 7);
    archive_close();  // as the abort path does
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(zqtest::read_file(dir / "p.zq"), before);
}

TEST_F(ArchiveFormat, EndEntryCutsWhatALongerRunLeft) {
    testing::internal::CaptureStdout();
    archive_open(dir / "t.zq", false);
    entry_header.path = "";
    entry_header.name = "f";
    entry_header.attributes = 0x20;
    archive_begin_entry();
    ASSERT_EQ(write(archive.file, "longer output", 13), 13);
    archive_rewind_entry();
    // Overwrites just the first 3 of the 13 bytes; the other 10 are still in the file until
    // archive_end_entry cuts it at the end of the data.
    ASSERT_EQ(write(archive.file, "abc", 3), 3);
    entry_header.version = 2;
    entry_header.method = 0;
    entry_header.compressed_size = entry_header.original_size = 3;
    entry_header.crc = 0x352441C2u;
    entry_header.time = 0;
    archive_end_entry();
    archive_close();
    testing::internal::GetCapturedStdout();
    std::string bytes = zqtest::read_file(dir / "t.zq");
    EXPECT_EQ(bytes, zqtest::archive_bytes({zqtest::cpy_entry("f", "abc", "", 0x20, 0)}));
}

TEST_F(ArchiveFormat, ReplacingDropsOnlyTheExactlySameEntry) {
    zqtest::write_archive(dir / "r.zq", {zqtest::cpy_entry("README", "1"), zqtest::cpy_entry("readme", "2"),
                                         zqtest::cpy_entry("README", "3", "sub\xFF"),
                                         zqtest::cpy_entry("a*b", "4"), zqtest::cpy_entry("axb", "5")});
    testing::internal::CaptureStdout();
    archive_open(dir / "r.zq", false);
    add_entry("", "README", "new", 0, 0, 0x20);
    // The star is an ordinary character here. Taken as a wildcard it would remove axb too.
    add_entry("", "a*b", "new", 0, 0, 0x20);
    archive_close();
    testing::internal::GetCapturedStdout();
    std::vector<zqtest::BuiltEntry> entries;
    uint16_t count = 0;
    ASSERT_TRUE(zqtest::parse_archive(zqtest::read_file(dir / "r.zq"), entries, count));
    ASSERT_EQ(count, 5);
    // Entries that stay keep their order and new ones go to the end. Two of five were dropped and
    // two added, so the count is 5 again. readme differs by case and the other README by path, so
    // both stay.
    const char* names[] = {"readme", "README", "axb", "README", "a*b"};
    const char* data[] = {"2", "3", "5", "new", "new"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].name, names[i]) << i;
        EXPECT_EQ(entries[i].data, data[i]) << i;
    }
    EXPECT_EQ(entries[1].path, "sub\xFF");
}

TEST_F(ArchiveFormat, ReplacingWithExcludePathsLooksOnlyAtEntriesWithoutPath) {
    zqtest::write_archive(dir / "x.zq", {zqtest::cpy_entry("a.txt", "1", "sub\xFF")});
    testing::internal::CaptureStdout();
    archive_open(dir / "x.zq", false, {.exclude_paths = true});
    // With exclude_paths the entry's identity is an empty path and a.txt, so the stored sub entry
    // is no match and stays.
    add_entry("sub/", "a.txt", "new", 0, 0, 0x20);
    // Now matches the entry added just before, which has no path either, and replaces it: two
    // entries remain, not three.
    add_entry("sub/", "a.txt", "newer", 0, 0, 0x20);
    archive_close();
    testing::internal::GetCapturedStdout();
    std::vector<zqtest::BuiltEntry> entries;
    uint16_t count = 0;
    ASSERT_TRUE(zqtest::parse_archive(zqtest::read_file(dir / "x.zq"), entries, count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(entries[0].path, "sub\xFF");
    EXPECT_EQ(entries[1].path, "");
    EXPECT_EQ(entries[1].data, "newer");
}

TEST_F(ArchiveFormat, FindFlags) {
    zqtest::write_archive(dir / "f.zq", {zqtest::cpy_entry("a.txt", "1"), zqtest::cpy_entry("A.TXT", "2", "Sub\xFF"),
                                         zqtest::cpy_entry("a.txt", "3", "sub\xFF" "deeper\xFF"),
                                         zqtest::cpy_entry("b.c", "4", "sub\xFF")});
    testing::internal::CaptureStdout();
    archive_open(dir / "f.zq", false);
    testing::internal::GetCapturedStdout();
    // Runs a whole search and joins the hits. The leading 1 is the compressed size, the same for
    // all four entries, not their data. The flags go with FIND_NEXT as well as FIND_FIRST.
    auto found = [](const std::string& path, const std::string& name, int flags) {
        std::string data;
        for (bool ok = archive_find(path, name, FIND_FIRST | flags); ok; ok = archive_find(path, name, FIND_NEXT | flags)) {
            data += std::to_string(entry_header.compressed_size) + entry_header.path + entry_header.name + ";";
        }
        return data;
    };
    // An empty path means any folder unless FIND_PATH is given; a path that is not empty limits
    // the search even without that flag.
    EXPECT_EQ(found("", "a.txt", 0), "1a.txt;1Sub/A.TXT;1sub/deeper/a.txt;");  // any path
    EXPECT_EQ(found("", "a.txt", FIND_PATH), "1a.txt;");                      // no path only
    EXPECT_EQ(found("sub/", "*.*", 0), "1Sub/A.TXT;1sub/b.c;");               // that directory only
    EXPECT_EQ(found("SUB/DEEPER/", "A.*", 0), "1sub/deeper/a.txt;");
    EXPECT_EQ(found("sub/", "a.txt", FIND_EXACT | FIND_PATH), "");          // identity keeps case
    EXPECT_EQ(found("Sub/", "A.TXT", FIND_EXACT | FIND_PATH), "1Sub/A.TXT;");
    EXPECT_EQ(found("", "*.txt", FIND_EXACT | FIND_PATH), "");              // no wildcards either

    // Deletes the one entry it returns, Sub/A.TXT, although sub/b.c matches as well. The entry
    // moves from count to dead_count, and the search below no longer sees it while the archive is
    // still open.
    ASSERT_TRUE(archive_find("sub/", "*.*", FIND_FIRST | FIND_DELETE));
    EXPECT_EQ(archive.count, 3);
    EXPECT_EQ(archive.dead_count, 1u);
    EXPECT_EQ(found("", "*.*", 0), "1a.txt;1sub/deeper/a.txt;1sub/b.c;");
}

}  // namespace
