// Reading and writing single keys of a settings file the way existing settings files expect.
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in this array, so afterwards the array holds the
        // name of the directory it created. If mkdtemp fails, the ASSERT stops the test before any
        // file work starts.
        char pattern[] = "/tmp/velloran-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Every test gets a new directory with a single settings file, so no test can see a file
        // left by another one.
        path_ = (dir_ / "VelloranCenter.ini").string();
    }
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing when the directory is already gone.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& text) const {
        // Binary mode writes "\r\n" and BOM bytes exactly as given. The temporary stream closes at
        // the end of the statement, so the file is complete before the function under test reads
        // it.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string get() const {
        std::ifstream in(path_, std::ios::binary);
        // Reads the whole file byte for byte. A missing file gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A write must leave no temporary file behind, whether it succeeded or not.
    void expectOnlySettingsFile() const {
        // Every entry found has to be the settings file itself. No entries at all also passes,
        // which covers the case where no file was created.
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir_)) {
            EXPECT_EQ(e.path().string(), path_);
            ++entries;
        }
        EXPECT_LE(entries, 1u);
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(ProfileTest, ReadsValueTextLikeThePlatformIntegerReader) {
    struct Case {
        const char* value;
        unsigned expected;
    };
    // Worked cases. Parsing stops at the first non-digit, so "12abc" gives 12. "010" is read as
    // decimal 10. The prefixes 0x, 0o and 0b choose the base. Results wrap modulo 2^32, so "-1"
    // gives 4294967295, "-5" gives 4294967291, and "4294967296" gives 0. Matched quotes are
    // stripped, mismatched quotes give 0, and an empty or "" value gives the default 1234.
    const Case cases[] = {
        {"55000", 55000},       {"70000", 70000},          {"  42  ", 42},
        {"12abc", 12},          {"abc", 0},                {"-1", 4294967295u},
        {"-5", 4294967291u},    {"0x10", 16},              {"0XfF", 255},
        {"0o17", 15},           {"0b101", 5},              {"+7", 7},
        {"4294967296", 0},      {"4294967297", 1},         {"010", 10},
        {"0x", 0},              {"- 5", 0},                {"\"8080\"", 8080},
        {"'9'", 9},             {"\"9'", 0},               {"", 1234},
        {"\"\"", 1234},         {"\t 3", 3},
    };
    for (const Case& c : cases) {
        // Each case rewrites the whole file as one section holding one key.
        put(std::string("[SYSTEM]\nLISTENPORT=") + c.value + "\n");
        EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", 1234, path_), c.expected)
            << "value text: [" << c.value << "]";
    }
}

TEST_F(ProfileTest, FindsKeyOnlyInsideItsSection) {
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        unsigned expected;
    };
    // Section and key names match regardless of case and surrounding spaces. CRLF and a UTF-8 BOM
    // are accepted. The first of two duplicate keys wins, and lines starting with ';' are skipped.
    // A key has to match in full, and keys before the first section or in another section are not
    // seen. An empty value gives the default 99.
    const Case cases[] = {
        {"[SYSTEM]\nLISTENPORT=5\n", "system", "ListenPort", 5},
        {"  [ System ]  \n  ListenPort  =  6\n", "SYSTEM", "LISTENPORT", 6},
        {"[SYSTEM]\r\nLISTENPORT=7\r\n", "SYSTEM", "LISTENPORT", 7},
        {"\xEF\xBB\xBF[SYSTEM]\nLISTENPORT=8", "SYSTEM", "LISTENPORT", 8},
        {"[SYSTEM]\nLISTENPORT=1\nLISTENPORT=2\n", "SYSTEM", "LISTENPORT", 1},
        {"[SYSTEM]\n;LISTENPORT=1\nLISTENPORT=2\n", "SYSTEM", "LISTENPORT", 2},
        {"[SYSTEM]\nLISTENPORTX=1\n", "SYSTEM", "LISTENPORT", 99},
        {"[OTHER]\nLISTENPORT=1\n[SYSTEM]\nX=2\n", "SYSTEM", "LISTENPORT", 99},
        {"[SYSTEM]\nX=2\n[OTHER]\nLISTENPORT=1\n", "SYSTEM", "LISTENPORT", 99},
        {"LISTENPORT=1\n[SYSTEM]\n", "SYSTEM", "LISTENPORT", 99},
        {"[OTHER]\nLISTENPORT=1\n", "SYSTEM", "LISTENPORT", 99},
        {"[SYSTEM]\nLISTENPORT=\n", "SYSTEM", "LISTENPORT", 99},
        {"", "SYSTEM", "LISTENPORT", 99},
    };
    for (const Case& c : cases) {
        put(c.file);
        EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, 99, path_), c.expected) << "file: " << c.file;
    }
}

// The home-page address is text: an empty value is kept, only a missing key falls back.
TEST_F(ProfileTest, ReadsTextValuesWithTheSameMatchingRules) {
    struct Case {
        const char* file;
        std::string expected;
    };
    // Text values are trimmed and their quotes removed, while spaces inside the quotes are kept.
    // Unlike the integer reader, an empty value is returned as "" instead of the default.
    const Case cases[] = {
        {"[System]\r\n  homepage =  https://example.org/a?b=c  \r\n", "https://example.org/a?b=c"},
        {"[SYSTEM]\nHOMEPAGE=\"http://x/ y\"\n", "http://x/ y"},
        {"[SYSTEM]\nHOMEPAGE=\n", ""},
        {"[SYSTEM]\n;HOMEPAGE=x\n", "none"},
        {"[OTHER]\nHOMEPAGE=x\n[SYSTEM]\n", "none"},
        {"", "none"},
    };
    for (const Case& c : cases) {
        put(c.file);
        EXPECT_EQ(GetPrivateProfileStringW("SYSTEM", "HOMEPAGE", "none", path_), c.expected) << "file: " << c.file;
    }
    // With the file removed entirely, the default is returned.
    fs::remove(path_);
    EXPECT_EQ(GetPrivateProfileStringW("SYSTEM", "HOMEPAGE", "none", path_), "none");
}

TEST_F(ProfileTest, MissingFileGivesDefault) {
    EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", 99, path_), 99u);
    // A default of -1 goes through the same unsigned wrap as the parsed values and comes back as
    // 4294967295.
    EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", -1, path_), 4294967295u);
    // A directory path is handled like a missing file.
    EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", 99, dir_.string()), 99u);  // a folder
}

TEST_F(ProfileTest, WriteChangesOnlyItsOwnLine) {
    struct Case {
        const char* scenario;
        std::optional<std::string> before;  // none: no file yet
        const char* section;
        const char* key;
        std::string after;
    };
    const std::string base = "; settings\n[SYSTEM]\nListenPort=5000\n; ports\nPORTMIN=1\n\n[LOG]\nLEVEL=2\n";
    // Rules shown by these cases. The key is written with the caller's spelling, so LISTENPORT
    // replaces ListenPort. A new key goes after the section's last non-blank line. A new section
    // follows exactly one blank line. The file's own line ending is reused. A missing final line
    // break is added before appending, but kept as it is when a value is replaced.
    const Case cases[] = {
        {"replaces the value, key written as given", base, "system", "LISTENPORT",
         "; settings\n[SYSTEM]\nLISTENPORT=V\n; ports\nPORTMIN=1\n\n[LOG]\nLEVEL=2\n"},
        {"adds a missing key after the section's last line", base, "SYSTEM", "PORTMAX",
         "; settings\n[SYSTEM]\nListenPort=5000\n; ports\nPORTMIN=1\nPORTMAX=V\n\n[LOG]\nLEVEL=2\n"},
        {"adds a missing key to the last section", base, "LOG", "FILE",
         "; settings\n[SYSTEM]\nListenPort=5000\n; ports\nPORTMIN=1\n\n[LOG]\nLEVEL=2\nFILE=V\n"},
        {"adds a missing section after a blank line", base, "NEW", "K", base + "\n[NEW]\nK=V\n"},
        {"adds a key to an empty section", std::string("[A]\n\n[B]\n"), "A", "K", "[A]\nK=V\n\n[B]\n"},
        {"breaks the last line before adding a key", std::string("[A]\nX=1"), "A", "K", "[A]\nX=1\nK=V\n"},
        {"breaks the last line before adding a section", std::string("[A]\nX=1"), "B", "K",
         "[A]\nX=1\n\n[B]\nK=V\n"},
        {"no second blank line before a new section", std::string("[A]\nX=1\n\n"), "B", "K",
         "[A]\nX=1\n\n[B]\nK=V\n"},
        {"replaces a key without a final line break", std::string("[A]\nK=1"), "A", "K", "[A]\nK=V"},
        {"keeps CRLF lines", std::string("[A]\r\nX=1\r\n"), "A", "K", "[A]\r\nX=1\r\nK=V\r\n"},
        {"adds a CRLF section", std::string("[A]\r\nX=1\r\n"), "B", "K", "[A]\r\nX=1\r\n\r\n[B]\r\nK=V\r\n"},
        {"fills an empty file", std::string(), "SYSTEM", "K", "[SYSTEM]\nK=V\n"},
        {"creates a missing file", std::nullopt, "SYSTEM", "LISTENPORT", "[SYSTEM]\nLISTENPORT=V\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Removing the file first makes each case start from its own before text, or from no file
        // at all.
        fs::remove(path_);
        if (c.before) put(*c.before);
        // The constant value V makes each expected text show exactly where the line was placed.
        EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, "V", path_));
        EXPECT_EQ(get(), c.after);
        expectOnlySettingsFile();
    }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
    ASSERT_TRUE(WritePrivateProfileStringW("SYSTEM", "LISTENPORT", "55000", path_));
    ASSERT_TRUE(WritePrivateProfileStringW("SYSTEM", "PORTMIN", "0x20", path_));
    ASSERT_TRUE(WritePrivateProfileStringW("RELAY", "LISTENPORT", "-1", path_));
    // This write differs from the first only in case, so it has to replace LISTENPORT. A second
    // entry would make the reader return the first match, 55000.
    ASSERT_TRUE(WritePrivateProfileStringW("system", "listenport", "55001", path_));
    EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "LISTENPORT", 0, path_), 55001u);
    // The value written as "0x20" is read back through the integer rules as 32, and "-1" is read
    // back as 4294967295.
    EXPECT_EQ(GetPrivateProfileIntW("SYSTEM", "PORTMIN", 0, path_), 32u);
    EXPECT_EQ(GetPrivateProfileIntW("RELAY", "LISTENPORT", 0, path_), 4294967295u);
}

TEST_F(ProfileTest, WriteKeepsFilePermissions) {
    put("[A]\nK=1\n");
    // Mode 0600 differs from the usual default, so the check shows the write keeps the mode the
    // file already had.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WritePrivateProfileStringW("A", "K", "2", path_));
    // Masking with perms::all drops the bits that are not permissions before comparing.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, RefusedWritesLeaveNothingBehind) {
    put("[A]\nK=1\n");
    // The parent directory does not exist, so nothing can be created there.
    EXPECT_FALSE(WritePrivateProfileStringW("A", "K", "2", (dir_ / "missing" / "x.ini").string()));
    // A line break in the value would add a [B] section line, so the write has to refuse it.
    EXPECT_FALSE(WritePrivateProfileStringW("A", "K", "2\n[B]", path_));  // would split the line
    EXPECT_FALSE(WritePrivateProfileStringW("A", "K", "2", dir_.string()));  // a folder, not a file
    // None of the three refused writes may have changed the existing file.
    EXPECT_EQ(get(), "[A]\nK=1\n");
    expectOnlySettingsFile();
}

// A write that runs out of room half way (a full disk) must keep the old file and remove the partial one.
TEST_F(ProfileTest, FailedWriteKeepsOriginalAndRemovesTemporary) {
    const std::string original = "[A]\nK=1\n";
    put(original);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Limits file size to 64 bytes. The new content, "K=" plus 200 digits, cannot fit, while the
    // 8-byte original can still be read.
    small.rlim_cur = 64;
    // SIGXFSZ is ignored because its default action ends the process. With the signal ignored, the
    // oversized write returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = WritePrivateProfileStringW("A", "K", std::string(200, '7'), path_);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(get(), original);
    expectOnlySettingsFile();
}

}  // namespace
