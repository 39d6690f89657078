// The console's "-method" and "-OO L" choose the level of the DAA it writes:
// level 0 is format 0x100 in 64 KiB chunks, levels 1 and 2 format 0x110 in
// 512 KiB and 4 MiB chunks; the "-OO" letters A and B set the widths of the
// chunk table's fields, M, N and Z the additive mask, the table mask and
// deflate-only chunks, unless a stored "DmFlags" setting decides them. Each
// image is joined by the independent reader of the fixtures and the ISO
// inside is read by 7z.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/settings.h"
#include "tests/containers/chunk_image_fixture.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

TEST(DaaConsoleLevels, MethodAndLevelLetterSetTheLevel) {
    qvtest::TempDir dir;
    qvtest::TempDir settings;
    RunOk("cd " + ShellQuote(dir.path()) +
          " && mkdir -p tree && head -c 700000 /dev/urandom > tree/r.bin && seq 1 200000 > tree/s.txt"
          " && xorriso -as mkisofs -quiet -r -J -o t.iso tree 2>/dev/null");
    const std::string zarn = ShellQuote(std::string(QV_PROGRAM_DIR) + "/zarn");
    struct Row {
        const char* name;
        const char* switches;
        uint8_t level;
        uint32_t format;
        int widths = -1;          // header byte 61: type bits | (length bits - 10) << 3; -1 not checked
        uint32_t flags = 0;       // bits that must be set at offset 36
        uint32_t offsetBits = 0;  // bits that must be set at offset 24
        bool oracle = true;       // false: the fixtures' reader knows no masks; ours reads it back
        int64_t dmFlags = -1;     // the "DmFlags" setting stored for the row; -1 none
        uint32_t clearFlags = 0;       // bits that must be clear at offset 36
        uint32_t clearOffsetBits = 0;  // bits that must be clear at offset 24
    } rows[] = {
        {"plain", "", 0, 0x100},
        {"normal", "-method normal", 0, 0x100},
        {"better", "-method better", 1, 0x110, 1},
        {"best", "-method BEST", 2, 0x110},
        {"letter", "-OO L 2", 1, 0x110},
        {"length bits", "-method better -OO A 24", 1, 0x110, 1 | (24 - 10) << 3},
        {"type bits", "-method better -OO B 3", 1, 0x110, 3},
        {"additive mask", "-method better -OO M", 1, 0x110, 1, 0x8000000, 0, false},
        {"table mask", "-method better -OO N", 1, 0x110, 1, 0x20000, 0, false},
        {"deflate only", "-method best -OO Z", 2, 0x110, 0, 0, 1u << 28},
        // A stored setting replaces the letters it has bits for: the
        // additive mask it asks for, no table mask, chunks not only deflated
        // and the table in front of them, whatever "-OO" says.
        {"the setting before the letters", "-method better -OO N -OO Z -OO E", 1, 0x110, 1, 0x8000000, 0, false,
         1 << 5, 0x20000, (1u << 28) | (1u << 31)},
    };
    for (const Row& row : rows) {
        setenv("QV_CONFIG_DIR", settings.path().c_str(), 1);
        if (row.dmFlags >= 0) {
            ASSERT_TRUE(foundation::WriteSettingDword(u"DmFlags", uint32_t(row.dmFlags)));
        }
        unsetenv("QV_CONFIG_DIR");
        // The row's name, blanks made underscores, names its output in the shell lines below.
        std::string out = std::string(row.name) + ".daa";
        std::replace(out.begin(), out.end(), ' ', '_');
        RunOk("cd " + ShellQuote(dir.path()) + " && QV_CONFIG_DIR=" + ShellQuote(settings.path()) + " " + zarn +
              " convert t.iso -o " + out + " -ot daa " + row.switches + " > log 2>&1 || (cat log; false)");
        const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(dir / out);
        ASSERT_GE(bytes.size(), 72u) << row.name;
        EXPECT_EQ(bytes[56], row.level) << row.name;
        EXPECT_EQ(foundation::ReadLE32(bytes.data() + 20), row.format) << row.name;
        if (row.widths >= 0) {
            EXPECT_EQ(bytes[61], row.widths) << row.name;
        }
        EXPECT_EQ(foundation::ReadLE32(bytes.data() + 36) & row.flags, row.flags) << row.name;
        EXPECT_EQ(foundation::ReadLE32(bytes.data() + 24) & row.offsetBits, row.offsetBits) << row.name;
        EXPECT_EQ(foundation::ReadLE32(bytes.data() + 36) & row.clearFlags, 0u) << row.name;
        EXPECT_EQ(foundation::ReadLE32(bytes.data() + 24) & row.clearOffsetBits, 0u) << row.name;
        const std::string back = row.oracle ? "python3 " + chunktest::FixtureScript() + " daacheck " + out + " c.iso"
                                            : "QV_CONFIG_DIR=" + ShellQuote(settings.path()) + " " + zarn +
                                                  " convert " + out + " -o c.iso > log 2>&1";
        RunOk("cd " + ShellQuote(dir.path()) + " && rm -rf o c.iso && " + back +
              " && 7z x -oo c.iso > /dev/null && cmp o/r.bin tree/r.bin && cmp o/s.txt tree/s.txt");
    }
}

}  // namespace
