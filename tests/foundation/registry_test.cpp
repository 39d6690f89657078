/*
 * Tests the settings store, which keeps registry-style hives as text files in the config folder.
 * The format tests build a RegistryTree, write it with FormatRegistryText and read it back with
 * ParseRegistryText. They check lookups that ignore case, refusal of damaged text, and that random
 * damage causes no crash. The store tests use the RegistryStore fixture to point QV_CONFIG_DIR at
 * a fresh folder. They then call RegistryWrite, RegistryRead and the delete calls, and inspect
 * user.reg, machine.reg, the .bad copy of damaged text, and what two forked writers leave. The
 * first test checks that every reader resolves the settings folder from QV_CONFIG_DIR,
 * XDG_CONFIG_HOME and HOME in the same way.
 */
#include "foundation/registry.h"
#include "foundation/registry_format.h"
#include "platform/desktop_entry.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace foundation;

namespace {

// Every test gets its own store folder.
class RegistryStore : public ::testing::Test {
protected:
    // SetUp overwrites any inherited QV_CONFIG_DIR, so the hive files land in this test's own
    // folder. TearDown unsets it, so a later plain TEST resolves the folder from XDG_CONFIG_HOME
    // and HOME again.
    void SetUp() override { setenv("QV_CONFIG_DIR", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("QV_CONFIG_DIR"); }
    // As a member, the folder already exists when SetUp reads its path.
    qvtest::TempDir dir;
};

// A missing value becomes "<missing>", so a failing EXPECT_EQ shows an absent value apart from an
// empty one.
std::u16string Text(const std::optional<RegistryValue>& v) { return v ? v->text : u"<missing>"; }

}  // namespace

// The settings store, the settings folder and the desktop entries' XDG folder
// follow one rule, in its edge cases too: a relative XDG_CONFIG_HOME or HOME
// is not a folder to use.
TEST(SettingsFolder, EveryReaderFollowsOneRule) {
    qvtest::TempDir dir;
    const std::string home = dir / "home";
    const std::string xdg = dir / "xdg";
    // The rows show the order. A non-empty QV_CONFIG_DIR is used as it is. Otherwise an absolute
    // XDG_CONFIG_HOME gets the program folder appended. Otherwise HOME gets "/.config/" plus that
    // folder. A nullopt field stands for a variable that is not set.
    const struct {
        const char* what;
        std::optional<std::string> config, xdgConfig, homeVar;
        std::string expected;
    } rows[] = {
        {"the test folder first", dir / "given", xdg, home, dir / "given"},
        {"the XDG folder", std::nullopt, xdg, home, xdg + "/quendravine"},
        {"a relative XDG folder is ignored", std::nullopt, std::string("rel/xdg"), home, home + "/.config/quendravine"},
        {"an empty XDG folder is ignored", std::nullopt, std::string(""), home, home + "/.config/quendravine"},
        {"an empty test folder is none", std::string(""), xdg, home, xdg + "/quendravine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::ScopedEnv config("QV_CONFIG_DIR", row.config);
        qvtest::ScopedEnv xdgConfig("XDG_CONFIG_HOME", row.xdgConfig);
        qvtest::ScopedEnv homeVar("HOME", row.homeVar);
        // Four readers are compared against the same row: the platform path, RegistryConfigDir,
        // GetConfigFolder converted back from UTF-16, and, below, XdgConfigHome.
        EXPECT_EQ(platform::ConfigFolderPathUtf8(), row.expected);
        EXPECT_EQ(RegistryConfigDir(), row.expected);
        std::u16string made;
        ASSERT_TRUE(platform::GetConfigFolder(made));
        EXPECT_EQ(platform::Utf16ToUtf8(made), row.expected);
        // XdgConfigHome decides the result only when QV_CONFIG_DIR is absent or empty, so it is
        // compared only in those rows.
        if (!row.config || row.config->empty()) {
            EXPECT_EQ(platform::XdgConfigHome() + "/quendravine", row.expected);
        }
    }
    // A relative HOME is no home: the password database's is used, as for
    // every other reader.
    qvtest::ScopedEnv config("QV_CONFIG_DIR", std::nullopt);
    qvtest::ScopedEnv xdgConfig("XDG_CONFIG_HOME", std::nullopt);
    qvtest::ScopedEnv homeVar("HOME", "relative/home");
    EXPECT_EQ(platform::HomeFolderUtf8().front(), '/');
    // With XDG_CONFIG_HOME unset too, the store must fall back to the same absolute home that
    // HomeFolderUtf8 gives.
    EXPECT_EQ(RegistryConfigDir(), platform::HomeFolderUtf8() + "/.config/quendravine");
}

TEST(RegistryFormat, ValuesSurviveARoundTrip) {
    struct Row {
        const char* name;
        RegistryValue value;
    };
    const uint8_t bytes[] = {0x00, 0xff, 0x10, 0x7f};
    std::vector<uint8_t> big(300);
    // Each byte is i * 7 cut to 8 bits, so for example i = 40 gives 280, which is stored as 24;
    // the 300 bytes are therefore not a plain count.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    const Row rows[] = {
        {"plain", RegistryValue::String(u"C:\\Program Files\\Quendravine")},
        {"quotes", RegistryValue::String(u"say \"hi\" \\ there\\")},
        {"unicode", RegistryValue::String(u"\u00e9\u4e2d\U0001F600")},
        {"line ends", RegistryValue::String(u"one\r\ntwo\tthree")},
        {"lone surrogate", RegistryValue::String(std::u16string(u"a") + char16_t(0xD800) + u"b")},
        {"empty", RegistryValue::String(u"")},
        {"dword", RegistryValue::Dword(0xFEDCBA98)},
        {"dword zero", RegistryValue::Dword(0)},
        {"binary", RegistryValue::Binary(bytes)},
        {"binary empty", RegistryValue::Binary({})},
        {"binary big", RegistryValue::Binary(big)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RegistryTree tree;
        // The value is written under one casing and looked up below under others
        // ("software\\QUENDRAVINE", "VALUE"), so the round trip also checks that key and value
        // lookups ignore case.
        SetRegistryValue(tree.FindOrAddKey(u"Software\\Quendravine"), u"Value", row.value);
        std::string text = FormatRegistryText(tree);
        RegistryTree back;
        // On failure the formatted text is printed, showing exactly what the writer produced.
        ASSERT_TRUE(ParseRegistryText(text, back)) << text;
        const RegistryKey* key = back.FindKey(u"software\\QUENDRAVINE");
        ASSERT_NE(key, nullptr);
        const RegistryNamedValue* v = FindRegistryValue(*key, u"VALUE");
        ASSERT_NE(v, nullptr);
        // All four fields are compared, not only the one the type uses, so stray data left in
        // another field also fails.
        EXPECT_EQ(v->value.type, row.value.type);
        EXPECT_EQ(v->value.text, row.value.text);
        EXPECT_EQ(v->value.dword, row.value.dword);
        EXPECT_EQ(v->value.bytes, row.value.bytes);
    }
}

TEST(RegistryFormat, ReadsRegeditStyleText) {
    // The sample has a byte order mark, CRLF line ends, a comment line, a hex list continued by a
    // trailing backslash, "@" for the unnamed value, and a key written with forward slashes and a
    // trailing separator.
    const char* text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; a comment\r\n"
        "[Software\\Quendravine]\r\n"
        "\"Status\"=dword:00000005\r\n"
        "\"MainWindow\"=hex:01,02,03,\\\r\n"
        "  04,05\r\n"
        "@=\"default\"\r\n"
        "[Software/Quendravine Virtual Drive/]\r\n"
        "\"DriveLetter\"=\"DEF\"\r\n";
    RegistryTree tree;
    ASSERT_TRUE(ParseRegistryText(text, tree));
    const RegistryKey* key = tree.FindKey(u"Software\\Quendravine");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(FindRegistryValue(*key, u"status")->value.dword, 5u);
    EXPECT_EQ(FindRegistryValue(*key, u"MainWindow")->value.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // "@" is read as the value whose name is empty.
    EXPECT_EQ(FindRegistryValue(*key, u"")->value.text, u"default");
    // The slash-written key is found under backslashes, without its trailing separator and in
    // other case.
    ASSERT_NE(tree.FindKey(u"software\\quendravine virtual drive"), nullptr);
}

// A quoted string holds no U+0000 on its way back: the hex(1) form the writer
// gives such a string ends at its first terminator, so reading stops there too.
TEST(RegistryFormat, QuotedStringEndsAtItsFirstNul) {
    struct Row {
        const char* name;
        std::string_view line;
        std::u16string text;
    };
    using namespace std::string_view_literals;
    // The sv literals keep the embedded NUL; a plain const char* would end at it. In the third row
    // the escaped backslash before the NUL survives, while the escaped quote after it is dropped.
    const Row rows[] = {
        {"nul inside", "\"Text\"=\"ab\0cd\""sv, u"ab"},
        {"nul first", "\"Text\"=\"\0cd\""sv, u""},
        {"nul after escape", "\"Text\"=\"a\\\\\0\\\"\""sv, u"a\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RegistryTree tree;
        ASSERT_TRUE(ParseRegistryText(std::string("[Software]\n") + std::string(row.line) + "\n", tree));
        EXPECT_EQ(FindRegistryValue(*tree.FindKey(u"Software"), u"Text")->value.text, row.text);
        RegistryTree back;
        // The text is read twice, once from the hand-written line and once from what the writer
        // gives back for it, so both sides cut at the same NUL.
        ASSERT_TRUE(ParseRegistryText(FormatRegistryText(tree), back));
        EXPECT_EQ(FindRegistryValue(*back.FindKey(u"Software"), u"Text")->value.text, row.text);
    }
}

TEST(RegistryFormat, RefusesDamagedText) {
    const char* rows[] = {
        "\"Status\"=dword:5\n",                               // value before any key
        "[Software]\n\"Status\"=dword:123456789\n",           // nine digits
        "[Software]\n\"Status\"=dword:xyz\n",
        "[Software]\n\"Data\"=hex:0g\n",
        "[Software]\n\"Data\"=hex:01,,02\n",
        "[Software]\n\"Text\"=\"unterminated\n",
        "[Software]\n\"Text\"=\"bad \\q escape\"\n",
        "[Software]\n\"Text\"=hex(1):41\n",                   // odd UTF-16 length
        "[Software\n",
        "[-Software]\n",
        "[\\-Software]\n",                                  // "[-Software]" once its separator is dropped
        "[/-]\n",
        "[]\n",
        "[Software]\nrandom garbage\n",
        "[Software]\n\"Name\"\n",
        "\x01\x02\x03 binary junk",
    };
    for (const char* text : rows) {
        RegistryTree tree;
        EXPECT_FALSE(ParseRegistryText(text, tree)) << text;
    }
    // Empty input is no error: it parses to a tree with no keys.
    RegistryTree empty;
    EXPECT_TRUE(ParseRegistryText("", empty));
    EXPECT_TRUE(empty.keys.empty());
}

TEST_F(RegistryStore, WritesReadBackCaseInsensitively) {
    ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Quendravine", u"TempFolder",
                              RegistryValue::String(u"/tmp/x")));
    // Other casings of the key and value name replace the first value rather than add a second
    // one, so a read in a third casing gets "/tmp/y".
    ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"SOFTWARE\\quendravine", u"TEMPFOLDER",
                              RegistryValue::String(u"/tmp/y")));
    EXPECT_EQ(Text(RegistryRead(RegistryHive::CurrentUser, u"software\\Quendravine", u"tempfolder")), u"/tmp/y");
    // The same key in the other hive is absent, so writes to one hive do not show in the other.
    EXPECT_FALSE(RegistryRead(RegistryHive::LocalMachine, u"Software\\Quendravine", u"TempFolder"));

    // The file is the .reg syntax, one key, the name as first written.
    std::string text = qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "user.reg"));
    // The file keeps the key and value name spelled as first written, although the last write used
    // other casing.
    EXPECT_NE(text.find("[Software\\Quendravine]\n\"TempFolder\"=\"/tmp/y\""), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat((dir / "user.reg").c_str(), &st), 0);
    // Only the owner may read and write the hive file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, NamesTheSyntaxCannotHoldAreRefused) {
    // "Kept" is written first, so the last check shows that the refused writes left the existing
    // hive as it was.
    ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Q", u"Kept", RegistryValue::Dword(1)));
    // A line break in a name would start a new text line; in the key below it would even start a
    // key header "[x]".
    EXPECT_FALSE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Q", u"two\nlines", RegistryValue::Dword(2)));
    EXPECT_FALSE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Q\n[x]", u"v", RegistryValue::Dword(2)));
    // A key made of one separator has no name left, like the "[]" header the parser refuses.
    EXPECT_FALSE(RegistryWrite(RegistryHive::CurrentUser, u"\\", u"v", RegistryValue::Dword(2)));
    // "[-key]" is the syntax's delete line: written, it would damage the hive.
    EXPECT_FALSE(RegistryWrite(RegistryHive::CurrentUser, u"-Software", u"v", RegistryValue::Dword(2)));
    // Once its leading separator is dropped, this key begins "-Software", which is the delete form
    // again.
    EXPECT_FALSE(RegistryWrite(RegistryHive::CurrentUser, u"\\-Software\\Q", u"v", RegistryValue::Dword(2)));
    // A dash at the start of a later part is allowed, because the header still begins "[Software"
    // and not "[-".
    ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\-Q", u"v", RegistryValue::Dword(3)));
    EXPECT_EQ(RegistryRead(RegistryHive::CurrentUser, u"Software\\-Q", u"v")->dword, 3u);
    EXPECT_EQ(RegistryRead(RegistryHive::CurrentUser, u"Software\\Q", u"Kept")->dword, 1u);
}

TEST_F(RegistryStore, DeletesKeysWithTheirSubkeys) {
    RegistryWrite(RegistryHive::CurrentUser, u"Software\\A", u"v", RegistryValue::Dword(1));
    RegistryWrite(RegistryHive::CurrentUser, u"Software\\A\\B", u"v", RegistryValue::Dword(2));
    // "Software\\AB" starts with the text "Software\\A"; deleting A must match whole key parts,
    // not a string prefix, and so leave AB in place.
    RegistryWrite(RegistryHive::CurrentUser, u"Software\\AB", u"v", RegistryValue::Dword(3));
    ASSERT_TRUE(RegistryDeleteKey(RegistryHive::CurrentUser, u"software\\a"));
    EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, u"Software\\A"));
    EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, u"Software\\A\\B"));
    EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, u"Software\\AB"));
    // Deleting a key that does not exist counts as success.
    EXPECT_TRUE(RegistryDeleteKey(RegistryHive::CurrentUser, u"Software\\Missing"));
    // The value name is given in other case and still matches "v".
    ASSERT_TRUE(RegistryDeleteValue(RegistryHive::CurrentUser, u"Software\\AB", u"V"));
    EXPECT_FALSE(RegistryRead(RegistryHive::CurrentUser, u"Software\\AB", u"v"));
}

TEST_F(RegistryStore, DamagedFileReadsEmptyAndIsKeptAside) {
    // The parser refuses "dword:zz", so the whole file counts as damaged.
    const std::string damaged = "[Software\\Quendravine]\n\"Status\"=dword:zz\n";
    qvtest::WriteFileText(dir / "user.reg", damaged);
    // A damaged file reads as empty, and after the read user.reg.bad holds the damaged text byte
    // for byte.
    EXPECT_FALSE(RegistryRead(RegistryHive::CurrentUser, u"Software\\Quendravine", u"Status"));
    EXPECT_EQ(qvtest::RunOk("cat " + qvtest::ShellQuote(dir / "user.reg.bad")), damaged);
    // The next write starts from an empty hive and succeeds.
    ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Quendravine", u"Status",
                              RegistryValue::Dword(7)));
    EXPECT_EQ(RegistryRead(RegistryHive::CurrentUser, u"Software\\Quendravine", u"Status")->dword, 7u);

    // Damage found by a writer: kept aside too, and the write goes through.
    qvtest::WriteFileText(dir / "machine.reg", std::string("\0\0\0garbage", 10));
    ASSERT_TRUE(RegistryWrite(RegistryHive::LocalMachine, u"Software\\Quendravine", u"Install_Dir",
                              RegistryValue::String(u"/opt/q")));
    // A .bad size of 10 shows that the NUL bytes were kept as well.
    EXPECT_EQ(qvtest::ReadFileBytes(dir / "machine.reg.bad").size(), 10u);
    EXPECT_EQ(Text(RegistryRead(RegistryHive::LocalMachine, u"Software\\Quendravine", u"Install_Dir")), u"/opt/q");
}

TEST_F(RegistryStore, ValueWrittenIsReadAtOnceEvenWithinOneClockTick) {
    // The reader's cache must not hand back an older file that had the same
    // size and time stamp.
    for (uint32_t i = 0; i < 50; ++i) {
        // Each write changes only a dword, so files written one after another can share their size
        // and time stamp; reading straight after each write catches a cache keyed on those two
        // alone.
        ASSERT_TRUE(RegistryWrite(RegistryHive::CurrentUser, u"Software\\Quendravine", u"Status",
                                  RegistryValue::Dword(i)));
        ASSERT_EQ(RegistryRead(RegistryHive::CurrentUser, u"Software\\Quendravine", u"Status")->dword, i);
    }
}

TEST_F(RegistryStore, TwoProcessesWritingLoseNothing) {
    // Each process writes 1,000 values over a rolling set of its own names and,
    // after every write, checks the whole hive: it must parse (never torn) and
    // hold every value this process wrote last. A writer that replaced the
    // file from a stale copy would turn some of them back.
    constexpr int kPerProcess = 1000;
    // 1,000 writes over 25 names write each name 40 times; the last write to name k is i = 975 +
    // k.
    constexpr int kNames = 25;
    // On a memory file system when there is one: the test is about the lock,
    // not about how fast the disk syncs 2,000 files.
    std::string shm = "/dev/shm/qvtest-XXXXXX";
    std::string folder = dir.path();
    // mkdtemp replaces the XXXXXX in place and returns null on failure, in which case the test
    // stays in the fixture's folder.
    if (mkdtemp(shm.data())) folder = shm;
    // Only a folder made on the memory file system is removed here; the fixture's own folder is
    // left to TempDir.
    struct RemoveAtEnd {
        std::string path;
        bool active;
        ~RemoveAtEnd() {
            if (active) qvtest::Run("rm -rf " + qvtest::ShellQuote(path));
        }
    } cleanup{folder, folder != dir.path()};
    // Set before fork, so both children inherit it and use the same hive.
    setenv("QV_CONFIG_DIR", folder.c_str(), 1);
    const std::string hive = folder + "/user.reg";
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports failure by exit code, because assertions made in a child do not reach
        // the parent's test result.
        if (pid == 0) {
            std::vector<int> last(kNames, -1);
            auto nameOf = [&](int k) {
                // Process 0 writes "Aa" to "Ay" and process 1 writes "Ba" to "By", so the two
                // never share a name.
                return std::u16string(1, p == 0 ? u'A' : u'B') + char16_t(u'a' + k);
            };
            for (int i = 0; i < kPerProcess; ++i) {
                int k = i % kNames;
                if (!RegistryWrite(RegistryHive::CurrentUser, u"Software\\Quendravine", nameOf(k),
                                   RegistryValue::Dword(static_cast<uint32_t>(i))))
                    _exit(2);
                last[k] = i;
                // The file is read directly rather than through RegistryRead, so a torn file shows
                // up as a parse failure instead of being set aside as damage and read as empty.
                std::vector<uint8_t> bytes = qvtest::ReadFileBytes(hive);
                RegistryTree tree;
                if (!ParseRegistryText(std::string(bytes.begin(), bytes.end()), tree)) _exit(3);
                const RegistryKey* key = tree.FindKey(u"Software\\Quendravine");
                if (!key) _exit(4);
                for (int j = 0; j < kNames; ++j) {
                    // Names this process has not written yet are skipped.
                    if (last[j] < 0) continue;
                    const RegistryNamedValue* v = FindRegistryValue(*key, nameOf(j));
                    if (!v || v->value.dword != static_cast<uint32_t>(last[j])) _exit(5);
                }
            }
            _exit(0);
        }
        children[p] = pid;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2 write failed, 3 torn, 4 key lost, 5 value lost";
    }
    for (char16_t prefix : {u'a', u'b'}) {
        for (int k = 0; k < kNames; ++k) {
            // These names, "aA" to "aY" and "bA" to "bY", are the children's names in swapped
            // case, so the reads also go through case-insensitive lookup. For k = 0 the expected
            // value is 1000 - 25 + 0 = 975.
            std::u16string name = std::u16string(1, prefix) + char16_t(u'A' + k);
            auto v = RegistryRead(RegistryHive::CurrentUser, u"Software\\Quendravine", name);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->dword, static_cast<uint32_t>(kPerProcess - kNames + k));
        }
    }
    // No temporary file left behind.
    EXPECT_EQ(qvtest::RunOk("ls " + qvtest::ShellQuote(folder) + " | grep -v '\\.lock$' | sort"), "user.reg\n");
}

TEST(RegistryFormat, RandomDamageNeverCrashes) {
    RegistryTree tree;
    RegistryKey& key = tree.FindOrAddKey(u"Software\\Quendravine");
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    SetRegistryValue(key, u"MainWindow", RegistryValue::Binary(bytes));
    SetRegistryValue(key, u"Language", RegistryValue::Dword(1031));
    SetRegistryValue(key, u"TempFolder", RegistryValue::String(u"/tmp/\"q\"\\x"));
    SetRegistryValue(key, u"Odd", RegistryValue::String(u"a\nb"));
    const std::string good = FormatRegistryText(tree);
    // A fixed seed damages the same bytes on every run, so a failure repeats.
    uint32_t seed = 99;
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        for (int flips = 0; flips < 2; ++flips) {
            seed = seed * 1103515245 + 12345;
            text[(seed >> 8) % text.size()] = static_cast<char>(seed >> 24);
        }
        // Every fifth round also cuts the text short, which leaves lines unfinished.
        if (round % 5 == 0) text.resize((seed >> 3) % text.size());
        RegistryTree parsed;
        // Damaged text may be accepted or refused. Only accepted text must survive being written
        // out and parsed again with the same number of keys.
        if (ParseRegistryText(text, parsed)) {
            // Whatever parsed writes back out and parses again the same.
            RegistryTree again;
            ASSERT_TRUE(ParseRegistryText(FormatRegistryText(parsed), again)) << text;
            ASSERT_EQ(again.keys.size(), parsed.keys.size());
        }
    }
}
